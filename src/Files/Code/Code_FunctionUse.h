// Whether a game can reach a builtin: the code's function references and the
// name lookups a game makes at run time (handles, methods by name) all resolve
// through Function_Find, which notes every builtin it finds.
#pragma once

// True once Function_Find has found the builtin of that name (since the builtins
// were last registered).
bool Function_Reached(const char* name);
