// stubs.cpp - placeholder until the host library lands.
#include "iqzfile.h"
#include "qzstring.h"

CQZStringW::CQZStringW(const wchar_t* text) : m_text(new std::wstring(text ? text : L"")) {}
CQZStringW::CQZStringW(const CQZStringW& other) : m_text(new std::wstring(*other.m_text)) {}
CQZStringW& CQZStringW::operator=(const CQZStringW& other) { *m_text = *other.m_text; return *this; }
CQZStringW::~CQZStringW() { delete m_text; }
CQZStringW CQZStringW::operator+(const wchar_t* right) const { CQZStringW s(*this); if (right) *s.m_text += right; return s; }
CQZStringW::operator const wchar_t*() const { return m_text->c_str(); }
// Looks only at the first character: "/a" gives 1, while "a", an empty string and null give 0.
int FS::IsFileSystemFile(const wchar_t* path) { return path && path[0] == L'/'; }
// Fails on every call and leaves the caller's out pointer unwritten; -1 is negative, so it reads
// as a failure status.
int FS::CreateFileW(const wchar_t*, unsigned long, IQZFile**) { return -1; }
int Util::Data::CreateQZBuffer(IQZBuffer**) { return -1; }
