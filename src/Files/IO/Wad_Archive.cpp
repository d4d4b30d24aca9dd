// The loaded archive's block and facts (see the header).
#include "Files/IO/Wad_Archive.h"

#include <cstring>

WadHeaderInfo g_WadHeader;
WadLanguageInfo g_Language;
WadIndexList g_GameEndScripts;
char** g_FeatureNames = nullptr;
int32_t g_FeatureCount = 0;
WadBlock g_WadBlock;
GameOptions g_Options;

bool Wad_Contains(const void* p)
{
    const uint8_t* b = g_WadBlock.block;
    return b && (const uint8_t*)p >= b && (const uint8_t*)p <= b + g_WadBlock.size;
}

// offset points at the text; its u32 length sits in front.
const char* Wad_TextAt(uint32_t offset)
{
    if (offset == 0 || offset >= g_WadBlock.size) return nullptr;
    const char* s = (const char*)g_WadBlock.block + offset;
    return memchr(s, 0, g_WadBlock.size - offset) ? s : nullptr;
}

uint8_t* Wad_Block()
{
    return g_WadBlock.block;
}

uint32_t Wad_Size()
{
    return g_WadBlock.size;
}
