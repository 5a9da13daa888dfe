// stubs.cpp - placeholder until the stream adapters land.
#include "utilgif.h"
#include "wfopen.h"
#include "xfsfile.h"
#include "xstdfile.h"

// Gives both stream adapters bodies that do no I/O: opens fail, transfers report zero items and
// seeks are refused. Nothing here sets m_file, so IsOpen() stays false. The same functions are
// defined in xfsfile.cpp, xstdfile.cpp, wfopen.cpp and createxfile.cpp, so a program can link
// either those or these.
CxFSFile::CxFSFile(const wchar_t*, unsigned long) {}
CxFSFile::~CxFSFile() {}
bool CxFSFile::Open(const wchar_t*, unsigned long) { return false; }
bool CxFSFile::SetCompleted(bool) { return false; }
bool CxFSFile::Close() { return true; }
size_t CxFSFile::Read(void*, size_t, size_t) { return 0; }
size_t CxFSFile::Write(const void*, size_t, size_t) { return 0; }
bool CxFSFile::Seek(long, int) { return false; }
long CxFSFile::Tell() { return 0; }
long CxFSFile::Size() { return -1; }
bool CxFSFile::Flush() { return false; }
// Stays false though nothing can be read, so a read loop must end on a zero count or GetC's -1.
bool CxFSFile::Eof() { return false; }
long CxFSFile::Error() { return 0; }
long CxFSFile::GetC() { return -1; }

CxStdFile::CxStdFile(FILE* stream, bool closeFile) : m_stream(stream), m_closeFile(closeFile) {}
CxStdFile::~CxStdFile() {}
bool CxStdFile::Close() { return true; }
size_t CxStdFile::Read(void*, size_t, size_t) { return 0; }
size_t CxStdFile::Write(const void*, size_t, size_t) { return 0; }
bool CxStdFile::Seek(long, int) { return false; }
long CxStdFile::Tell() { return 0; }
long CxStdFile::Size() { return -1; }
bool CxStdFile::Flush() { return false; }
bool CxStdFile::Eof() { return true; }
long CxStdFile::Error() { return -1; }
bool CxStdFile::PutC(unsigned char) { return false; }
long CxStdFile::GetC() { return -1; }

#if !defined(_WIN32)
FILE* _wfopen(const wchar_t*, const wchar_t*) { return nullptr; }
#endif

// Overwrites the caller's pointer, so testing it for null works even if it was uninitialised.
void Util::GIF::CreatexFile(CxFile** file, CQZStringW, unsigned long) { if (file) *file = nullptr; }
