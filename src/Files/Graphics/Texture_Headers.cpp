// RAW, ASTC and PVR header checks.
#include "Files/Graphics/Texture_Headers.h"

bool RAW_ParseHeader(const void*, int32_t, RAWHeader*) { return false; }
bool ASTC_ParseHeader(const void*, int32_t, ASTCHeader*) { return false; }
uint32_t ASTC_GLFormat(int32_t, int32_t) { return 0; }
bool PVR_ParseHeader(const void*, int32_t, PVRHeader*) { return false; }
