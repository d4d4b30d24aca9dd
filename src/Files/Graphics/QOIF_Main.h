// The engine's own QOI-family images: "fioq" (magic 0x716F6966) with a chunk
// stream, and "2zoq" (0x716F7A32), a bzip2 stream that unpacks to a complete
// "fioq" image. Little-endian header: magic, u16 width, u16 height, u32 (the
// unpacked size of a packed image), stream from byte 12.
//
// A stream that ends before the last pixel fails the decode ("ReadQOIF :: a
// QOIF error occured\n"); a run that would pass the last pixel stops there. A
// packed image's stated size must be one a plain image of its width and height
// can have, is checked before anything is allocated, and must be exactly what
// bzip2 produces; the unpacked image must have the same width and height.
#pragma once
#include "Files/Graphics/Image_Codec.h"

#include <cstdint>

constexpr uint32_t QOIF_Magic = 0x716F6966;       // "fioq"
constexpr uint32_t QOIF_PackedMagic = 0x716F7A32; // "2zoq"

// The scale flag is ignored. Null on failure.
uint8_t* ReadQOIF(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale);
// Width and height from bytes 4 and 6; false only when fewer than 8 bytes exist.
bool QOIF_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height);
bool ReadQOIF_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData,
                    int32_t jobArgument, int32_t flag);
void FreeQOIF(void* pixels);
