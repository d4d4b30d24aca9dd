#include "Files/Object/Object_Main.h"

const char* Object_GetName(int32_t) { return "<undefined>"; }
