// xmemfile.cpp - CxMemFile, a stream over memory.
#include <algorithm>
#include <climits>
#include <cstring>

#include "xfile.h"

// Serves a stream from memory in one of two forms: a read-only view of the caller's bytes, which
// are not copied and must outlive it, or a growing buffer of its own. A non-null m_view marks the
// view form. Reads and writes share the position m_pos.
CxMemFile::CxMemFile() = default;

CxMemFile::CxMemFile(const void* data, size_t size)
    : m_view(static_cast<const uint8_t*>(data)), m_viewSize(data ? size : 0) {
    // Null data still makes a view, of length zero, so Write refuses it too.
    if (!m_view) m_view = reinterpret_cast<const uint8_t*>("");
}

CxMemFile::~CxMemFile() = default;

bool CxMemFile::Close() { return true; }

size_t CxMemFile::Read(void* buffer, size_t size, size_t count) {
    if (size == 0 || count == 0 || !buffer) return 0;
    const size_t length = Length();
    const size_t left = m_pos < length ? length - m_pos : 0;
    // Only whole items count: with 10 bytes left and items of 4, two are read and 2 bytes remain.
    const size_t items = std::min(count, left / size);
    if (items < count) m_eof = true;
    if (items == 0) return 0;  // Data() may be null, and m_pos past the end
    std::memcpy(buffer, Data() + m_pos, items * size);
    m_pos += items * size;
    return items;
}

size_t CxMemFile::Write(const void* buffer, size_t size, size_t count) {
    if (m_view || size == 0 || count == 0 || !buffer) return 0;
    // Checked by division, since the product itself could wrap.
    if (count > (size_t(-1) / size)) return 0;
    const size_t bytes = size * count;
    if (bytes > m_buffer.max_size() - std::min(m_pos, m_buffer.max_size())) return 0;
    // After a seek past the end the gap fills with zeros: 3 bytes written at 10 into a 4-byte
    // buffer make 13.
    if (m_pos + bytes > m_buffer.size()) m_buffer.resize(m_pos + bytes);
    std::memcpy(m_buffer.data() + m_pos, buffer, bytes);
    m_pos += bytes;
    return count;
}

bool CxMemFile::Seek(long offset, int origin) {
    long base = 0;
    if (origin == 1) base = static_cast<long>(m_pos);
    else if (origin == 2) base = static_cast<long>(Length());
    else if (origin != 0) return false;
    if (offset > 0 && base > LONG_MAX - offset) return false;
    const long target = base + offset;
    if (target < 0) return false;
    // A target past the end is accepted; Read then returns 0.
    m_pos = static_cast<size_t>(target);
    m_eof = false;
    return true;
}

long CxMemFile::Tell() { return static_cast<long>(m_pos); }
long CxMemFile::Size() { return static_cast<long>(Length()); }
bool CxMemFile::Flush() { return true; }
// True as soon as the position reaches the end, even before a read falls short.
bool CxMemFile::Eof() { return m_eof || m_pos >= Length(); }
long CxMemFile::Error() { return 0; }

long CxMemFile::GetC() {
    if (m_pos >= Length()) {
        m_eof = true;
        return -1;
    }
    return Data()[m_pos++];
}

std::vector<uint8_t> CxMemFile::Release() {
    std::vector<uint8_t> out;
    out.swap(m_buffer);
    m_pos = 0;
    return out;
}
