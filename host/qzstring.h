// qzstring.h - CQZStringW, the host's wide-character string value.
#pragma once

#include <string>

#include "qzdef.h"

class QZCOMMON_API CQZStringW {
public:
    CQZStringW(const wchar_t* text = nullptr);  // null reads as empty
    CQZStringW(const CQZStringW& other);
    CQZStringW& operator=(const CQZStringW& other);
    ~CQZStringW();

    // A new string: this one followed directly by right (null adds nothing).
    CQZStringW operator+(const wchar_t* right) const;
    // Valid while the string lives and is not assigned to.
    operator const wchar_t*() const;

private:
    std::wstring* m_text;  // behind a pointer, so the layout does not depend on the caller's library
};
