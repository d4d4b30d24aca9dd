// Registers nothing: the random-number, maths, conversion, string and vector builtins are built on another
// branch, whose file replaces this one.
#include "Files/Function/Function_Math.h"

void InitMathNumberStringFunctions() {}
