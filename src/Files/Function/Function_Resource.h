// The resource builtin family: script, object and room builtins, asset lookup and
// asset tags; the texture and font routines are called in their places. Its
// registration, InitResourceFunctions, runs under the "Resource.." label.
#pragma once

void InitResourceFunctions();
