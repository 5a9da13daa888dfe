// xstdfile.h - CxStdFile, the image-library stream over a stdio FILE.
#pragma once

#include <cstdio>

#include "xfile.h"

class CxStdFile : public CxFile {
public:
    // With closeFile set the adapter owns the stream and Close() fcloses it.
    CxStdFile(FILE* stream, bool closeFile);
    ~CxStdFile() override;

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(long offset, int origin) override;
    long Tell() override;
    long Size() override;
    bool Flush() override;
    bool Eof() override;
    long Error() override;
    bool PutC(unsigned char c) override;
    long GetC() override;

private:
    FILE* m_stream;
    bool m_closeFile;
};
