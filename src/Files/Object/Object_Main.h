// Object definitions.
//
// Not yet: the object table, OBJT loading, parents and event tables (the
// objects-and-events work). Until then no object exists.
#pragma once
#include <cstdint>

// The object's name, or "<undefined>" when there is no such object.
const char* Object_GetName(int32_t index);
