// Time lines.
//
// Not yet: the time-line table and TMLN loading (the sequences-and-timelines work).
#pragma once
#include <cstdint>

const char* TimeLine_GetName(int32_t index); // "<undefined>" when there is no such time line
