// DDS header checks and payload copy.
#include "Files/Graphics/DDS_Main.h"

bool DDS_ParseHeader(const void*, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) { return false; }
uint8_t* DDS_CopyPayload(const void*, int32_t, int32_t*) { return nullptr; }
void DDS_FreePayload(void*) {}
