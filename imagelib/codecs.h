// codecs.h - the format codecs behind CxImage::Decode / Encode (internal).
//
// Decoders work on the whole encoded file in memory (CxImage::Decode reads
// the stream first, so non-seekable streams work and codecs never touch a
// CxFile). Encoders write through the stream in large Write(buf, 1, n) calls.
// Each decoder fills `out` and returns true, or returns false; CxImage
// empties the image on false. A decoder notes in *why (may be null) what
// it can tell more than "damaged": a limit that the picture passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ximage.h"

namespace ximage {

// Writes all bytes; false when the stream took fewer.
bool WriteAll(CxFile* file, const void* data, size_t size);

bool DecodeBmp(const uint8_t* data, size_t size, CxImage& out, reason::Failure* why = nullptr);
bool EncodeBmp(const CxImage& image, CxFile* file);
bool DecodePng(const uint8_t* data, size_t size, CxImage& out, reason::Failure* why = nullptr);
bool EncodePng(const CxImage& image, CxFile* file);
bool DecodeJpeg(const uint8_t* data, size_t size, CxImage& out, reason::Failure* why = nullptr);
// Writes the image at the source's quality within [90, 95], with its chroma
// sampling and scan layout (see JpegSource); 90, 4:2:0, baseline without them.
bool EncodeJpeg(const CxImage& image, CxFile* file);

// Asks the system to back the whole 2 MiB pages within a block not yet
// written with pages of that size, where it can: the pages of a block of
// megabytes are otherwise taken 4 KiB at a time as it is first written,
// which costs about as much as writing it. Nothing else changes.
void PreferLargePages(void* memory, size_t bytes);

// Decodes frame `frame` of a GIF (composited), and sets the frame count and
// loop count on `out`.
bool DecodeGif(const uint8_t* data, size_t size, long frame, CxImage& out, reason::Failure* why = nullptr);
// What decoding a GIF's first frame tells of the file, found without
// making the frame: true exactly where DecodeGif of frame 0 succeeds (but
// for memory to make the frame), with the same reasons in *why where not.
struct GifShape {
    unsigned long width = 0, height = 0;
    long frames = 0;
    int loops = -1;
    unsigned long delay = 0;  // the first frame's
};
bool ProbeGif(const uint8_t* data, size_t size, GifShape& out, reason::Failure* why = nullptr);
// Writes the image as a one-frame GIF.
bool EncodeGif(const CxImage& image, CxFile* file);

}  // namespace ximage
