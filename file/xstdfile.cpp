// xstdfile.cpp - CxStdFile: the image library's stream over a stdio FILE.
#include "xstdfile.h"

// Forwards stream calls to stdio on m_stream, after a null check that answers with a fixed value
// instead. closeFile decides ownership: closing an owned stream nulls m_stream, so later calls
// take the null path, while a borrowed one stays usable.
CxStdFile::CxStdFile(FILE* stream, bool closeFile) : m_stream(stream), m_closeFile(closeFile) {}

CxStdFile::~CxStdFile() { CxStdFile::Close(); }

// An owned stream is forgotten even when fclose fails; a borrowed one stays.
bool CxStdFile::Close() {
    if (m_stream == nullptr || !m_closeFile) return true;
    FILE* stream = m_stream;
    // Cleared before fclose, since the pointer is invalid afterwards even on failure; the
    // destructor's Close() then finds nothing to close twice.
    m_stream = nullptr;
    return std::fclose(stream) == 0;
}

size_t CxStdFile::Read(void* buffer, size_t size, size_t count) {
    if (m_stream == nullptr) return 0;
    return std::fread(buffer, size, count, m_stream);
}

size_t CxStdFile::Write(const void* buffer, size_t size, size_t count) {
    if (m_stream == nullptr) return 0;
    return std::fwrite(buffer, size, count, m_stream);
}

bool CxStdFile::Seek(long offset, int origin) {
    if (m_stream == nullptr) return false;
    return std::fseek(m_stream, offset, origin) == 0;
}

long CxStdFile::Tell() {
    if (m_stream == nullptr) return 0;
    return std::ftell(m_stream);
}

// The length, with the position put back where it was.
long CxStdFile::Size() {
    if (m_stream == nullptr) return -1;
    const long position = std::ftell(m_stream);
    std::fseek(m_stream, 0, SEEK_END);
    const long size = std::ftell(m_stream);
    // A successful fseek also clears the end-of-file flag, so Eof() can turn false after Size().
    std::fseek(m_stream, position, SEEK_SET);
    return size;
}

bool CxStdFile::Flush() {
    if (m_stream == nullptr) return false;
    return std::fflush(m_stream) == 0;
}

bool CxStdFile::Eof() {
    if (m_stream == nullptr) return true;
    return std::feof(m_stream) != 0;
}

long CxStdFile::Error() {
    if (m_stream == nullptr) return -1;
    return std::ferror(m_stream);
}

bool CxStdFile::PutC(unsigned char c) {
    if (m_stream == nullptr) return false;
    // fputc returns the byte as 0 to 255, so writing 0xFF compares 255 with 255 and cannot be
    // mistaken for EOF.
    return std::fputc(c, m_stream) == c;
}

long CxStdFile::GetC() {
    if (m_stream == nullptr) return -1;
    return std::getc(m_stream);
}
