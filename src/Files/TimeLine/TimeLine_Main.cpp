#include "Files/TimeLine/TimeLine_Main.h"

const char* TimeLine_GetName(int32_t) { return "<undefined>"; }
