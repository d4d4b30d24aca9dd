// The program's built-in images: the particle shapes, the debug overlay's image
// and the particle system's extra texture, in one table of encoded textures.
//
// Table layout (little-endian): u32 entry count (17), then per entry u32 size
// and u32 offset from the table's start. Entries 0 to 14 are 64 x 64 and entry
// 15 is 256 x 128, in the "RAW " texture format; entry 16 is a PNG image.
// Particle shape k (0..13) takes entry k + 1; entry 0 is not used.
//
// The images are made by the program when the table is first read (soft discs,
// rings, stars and the like): their pixels are the program's own, only sizes and roles are fixed.
// Textures made from them keep their data in the table, which is never freed.
#pragma once
#include <cstdint>

class CTexture;

// Remembers the table (null: the program's own, made when first read) and the sum
// of its entry sizes.
void BuiltinImage_Init(const uint8_t* table = nullptr);
// A device texture around entry index (decoded on first use); null for an index
// outside the table.
CTexture* BuiltinImage_CreateTexture(int32_t index);
// The entry's bytes and size; null outside the table.
const uint8_t* BuiltinImage_Data(int32_t index, uint32_t* size);
int32_t BuiltinImage_Count();
bool BuiltinImage_Contains(const void* p);
