// The random-number, maths, conversion and vector builtins, and the registration
// of the run of the language-core builtins from `random` to `angle_difference`
// (the string builtins of Function_String among them) in their fixed order.
//
// Random draws come from the runner's one WELL512 generator (Code_Random), so
// every user of it sees one sequence. The maths epsilon is the interpreter's
// comparison epsilon (Math_Epsilon, VM_SetEpsilon).
//
// irandom and irandom_range count their spans in unsigned 64-bit arithmetic, so
// the widest int64 range (a span of 2^64) draws from all of it.
//
// The vector builtins marked float in their rows read floats and compute in
// single precision; their results differ from double arithmetic in the last
// digits, as games expect.
#pragma once
#include <cstdint>

// Set while a rollback session owns the generator: the seed builtins then refuse
// with "The random number seed is set to be read-only".
extern bool g_RandomSeedReadOnly;

// Registers random .. bool, string .. string_foreach, and point_distance ..
// angle_difference, in that order.
void InitMathNumberStringFunctions();
