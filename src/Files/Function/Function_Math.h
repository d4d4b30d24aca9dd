// The language-core builtins: type tests, typeof and instanceof, the method
// builtins, the array builtins (Function_Array) and weak references, and
// InitMathFunctions, which registers them together with the random-number,
// maths, conversion, string and vector builtins in one fixed order (the
// registry indices are visible to scripts).
#pragma once

// Registers the 180 names of the language core in their fixed order.
void InitMathFunctions();
