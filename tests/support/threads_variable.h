// threads_variable.h - UTILGIF_THREADS set for one scope.
#pragma once

#include <cstdlib>
#include <string>

#include "posix_compat.h"

// Sets UTILGIF_THREADS for one scope (null: unset), restoring it after, also
// when a test leaves the scope by a failed assertion.
class ThreadsVariable {
public:
    explicit ThreadsVariable(const char* value) {
        if (const char* old = std::getenv("UTILGIF_THREADS")) m_old = old, m_had = true;
        Set(value);
    }
    ~ThreadsVariable() { Set(m_had ? m_old.c_str() : nullptr); }
    ThreadsVariable(const ThreadsVariable&) = delete;
    ThreadsVariable& operator=(const ThreadsVariable&) = delete;

private:
    static void Set(const char* value) {
        if (value) setenv("UTILGIF_THREADS", value, 1);
        else unsetenv("UTILGIF_THREADS");
    }
    std::string m_old;
    bool m_had = false;
};
