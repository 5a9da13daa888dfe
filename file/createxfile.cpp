// createxfile.cpp - Util::GIF::CreatexFile, the factory of host-file streams.
#include "utilgif.h"
#include "utilgif_reasons.h"
#include "xfsfile.h"

// Hands out an open stream or null, never a closed one.
void Util::GIF::CreatexFile(CxFile** file, CQZStringW path, unsigned long mode) {
    CreatexFile(file, path, mode, nullptr);
}

void Util::GIF::CreatexFile(CxFile** file, CQZStringW path, unsigned long mode, Util::GIF::reason::Failure* why) {
    if (file == nullptr) return Util::GIF::reason::Note(why, Util::GIF::reason::Make(Util::GIF::reason::Reason::kInvalidArgument));
    CxFSFile* stream = new CxFSFile(path, mode);
    if (!stream->IsOpen()) {
        const wchar_t* name = path;
        Util::GIF::reason::Note(why, name == nullptr || name[0] == L'\0' ? Util::GIF::reason::Make(Util::GIF::reason::Reason::kInvalidArgument)
                                                              : stream->Failure());
        delete static_cast<CxFile*>(stream);
        stream = nullptr;
    }
    *file = stream;
}
