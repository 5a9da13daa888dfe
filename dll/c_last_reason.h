// c_last_reason.h - the calling thread's reason slot of the C interface and
// the two ways its functions leave through it, shared by its files
// (utilgif_c.cpp keeps the slot).
#pragma once

#include <cstdint>

#include "failure_reasons.h"

void CSetLastReason(Util::GIF::reason::Reason why);

// The result of an operation, its reason kept for the thread.
inline int32_t CDone(long result, bool failed, const Util::GIF::reason::Failure& why) {
    using Util::GIF::reason::Reason;
    CSetLastReason(!failed ? Reason::kOk : why ? why.reason : Reason::kEncodeFailed);
    return static_cast<int32_t>(result);
}

// Nothing may leave a C function: an allocation that fails is a reason.
template <class Call>
int32_t CGuarded(int32_t failure, Call call) {
    try {
        return call();
    } catch (...) {
        CSetLastReason(Util::GIF::reason::Reason::kOutOfMemory);
        return failure;
    }
}
