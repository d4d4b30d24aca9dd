// Watches and breakpoint conditions: an expression the tool compiled into the
// interpreter's bytecode, with its fix-ups (variable slots, function indices, stop
// words) and its string constants, loaded from a request and run in a frame of
// its own. Nothing runs before the verifier has accepted the code; a variable or
// function the runner does not know makes a watch unevaluable, and so does an
// error while it runs: its answer is then the string "Unable to evaluate".
#pragma once
#include "Files/Debug/Debug_Request.h"

#include <cstdint>
#include <string>
#include <vector>

struct RValue;

struct DebugExpression
{
    std::vector<uint32_t> code; // the words, fixed up
    int32_t size = 0;           // bytes
    std::vector<std::string> strings;
    bool evaluable = true;
};

// Reads one expression at the request's position (forWatch: an unknown variable
// makes it unevaluable; for a condition its slot becomes all ones). False when the
// request ended early.
bool Debug_LoadExpression(DebugRequest& in, bool forWatch, DebugExpression* out);
// Runs the expression; result (released by the caller) is its value, or the string
// "Unable to evaluate". False when it could not be evaluated.
bool Debug_EvaluateCode(const DebugExpression& e, RValue* result);
// A breakpoint condition's bytes: false when it could not be evaluated.
bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, double* value);
// The watch instance goes with the debugger (shutdown, relaunch).
void Debug_FreeWatchInstance();
