// wfopen.h - _wfopen: the C runtime's on Windows; elsewhere ours, which
// converts the wide path and mode to UTF-8 and calls fopen.
#pragma once

#include <cstdio>

#if !defined(_WIN32)
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
#endif
