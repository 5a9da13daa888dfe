// hostfile.h - the host library's file objects (internal).
#pragma once

#include "iqzfile.h"
#include "os.h"

namespace qzhost {

// A file object reading the existing regular file resolved; null when it
// cannot be opened. name is what GetName reports.
IQZFile* OpenReadFile(const wchar_t* name, const qzhost::Resolved& file);
// A file object writing a temporary file that Commit or its last Release
// puts in destination's place (see the open modes in iqzfile.h); null when
// none can be made. Takes over destination's directory handle on success.
IQZFile* OpenWriteFile(const wchar_t* name, qzhost::Resolved* destination);

}  // namespace qzhost
