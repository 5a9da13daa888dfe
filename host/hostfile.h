// hostfile.h - the host library's file objects (internal).
#pragma once

#include "iqzfile.h"
#include "os.h"

namespace qzhost {

// A file object reading the existing regular file at path; null when it
// cannot be opened. name is what GetName reports.
IQZFile* OpenReadFile(const wchar_t* name, const qzos::NativeString& path);
// A file object writing a temporary file that its last Release commits to
// destination (see the open modes in iqzfile.h); null when none can be made.
IQZFile* OpenWriteFile(const wchar_t* name, const qzos::NativeString& destination);

}  // namespace qzhost
