#include "Files/Room/Room_Main.h"

const char* Room_GetName(int32_t) { return "<undefined>"; }
