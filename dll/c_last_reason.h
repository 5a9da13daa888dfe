// c_last_reason.h - the calling thread's reason slot of the C interface,
// shared by its files (utilgif_c.cpp keeps it).
#pragma once

#include "failure_reasons.h"

void CSetLastReason(Util::GIF::reason::Reason why);
