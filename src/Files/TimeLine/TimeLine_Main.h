// Time lines.
#pragma once
#include <cstdint>

const char* TimeLine_GetName(int32_t index); // "<undefined>" when there is no such time line
