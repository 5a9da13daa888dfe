// createxfile.cpp - Util::GIF::CreatexFile, the factory of host-file streams.
#include "utilgif.h"
#include "xfsfile.h"

// Hands out an open stream or null, never a closed one.
void Util::GIF::CreatexFile(CxFile** file, CQZStringW path, unsigned long mode) {
    if (file == nullptr) return;
    CxFSFile* stream = new CxFSFile(path, mode);
    if (!stream->IsOpen()) {
        delete static_cast<CxFile*>(stream);
        stream = nullptr;
    }
    *file = stream;
}
