// JPEG decoding through libjpeg(-turbo) and GIF decoding through giflib, both
// to RGBA8 blocks of the memory manager.
//
// JPEG: grey and RGB become opaque RGBA; a four-component (CMYK or YCCK) image
// is converted to RGB from the library's CMYK output (taken as inverted, the way
// Adobe writes it: red = C x K / 255), never copied as RGBA. Data that ends
// before the last row fails rather than giving a partial image. A library error reports its own text through
// VM_Error and the decode fails.
//
// GIF: the first image only, on a screen-sized canvas; indices outside the
// colour table are transparent. "ReadGIF :: a GIF error occured\n" when the file
// opens but cannot be read.
#pragma once
#include "Files/Graphics/Image_Codec.h"

#include <cstdint>

// The scale flag is ignored by this decoder. Null on failure.
uint8_t* ReadJPEG(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale);
// As ReadJPEG, but a damaged file is refused with the library's text as a console
// line, as the PNG and GIF decoders refuse theirs, never a runtime error.
uint8_t* JPEG_ReadPixels(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale);
bool JPEG_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height);
bool ReadJPEG_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                    int32_t flag);
void FreeJPEG(void* pixels);

// The library's data source over one block in memory, installed on every
// decompression object the decoder creates. The block stays the caller's and
// must outlive the object; its end is the end of the data (the refill supplies
// an end-of-image marker, never a suspension), and nothing before its first
// byte or at its end is read. A negative length reads as an empty block.
struct jpeg_decompress_struct;
void JpegMemSource_Install(jpeg_decompress_struct* cinfo, const void* data, int32_t length);
void JpegMemSource_Init(jpeg_decompress_struct* cinfo);
int JpegMemSource_Fill(jpeg_decompress_struct* cinfo);
void JpegMemSource_Skip(jpeg_decompress_struct* cinfo, long count);
void JpegMemSource_Term(jpeg_decompress_struct* cinfo);

// With fixEdges each transparent pixel takes the mean colour of its opaque
// 3 x 3 neighbours (alpha stays 0), so filtered edges do not darken.
uint8_t* ReadGIF(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale, bool fixEdges);
bool GIF_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height);
// The job decodes with edge fixing on.
bool ReadGIF_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                   int32_t flag);
void FreeGIF(void* pixels);
