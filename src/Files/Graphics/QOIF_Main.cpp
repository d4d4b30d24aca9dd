// QOIF and bzip2-packed QOIF decoding.
#include "Files/Graphics/QOIF_Main.h"

uint8_t* ReadQOIF(const void*, int32_t, int32_t*, int32_t*, bool) { return nullptr; }
bool QOIF_GetSize(const void*, int32_t, int32_t*, int32_t*) { return false; }
bool ReadQOIF_Async(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t) { return false; }
void FreeQOIF(void*) {}
