// The resource builtin family: script, object and room builtins, asset lookup and
// asset tags; the texture and font routines are called in their places. Its
// registration, InitResourceFunctions, runs under the "Resource.." label.
#pragma once

#include <cstdint>

struct RValue;

void InitResourceFunctions();
// A sprite argument resolved strictly (a wrong kind, an index out of range or
// naming an empty slot is reported); -1 when args has no argument i.
int32_t Resource_StrictSpriteIndex(const RValue* args, int32_t argc, int32_t i);
