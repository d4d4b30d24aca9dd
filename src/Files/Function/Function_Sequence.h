// The sequence and animation-curve builtins: the tables' get, create, check and
// destroy, the constructors of tracks, keyframes, keyframe data, curve channels
// and points, curve-channel lookup and evaluation, a sequence's objects and a
// running sequence's object override. Registered by InitResourceFunctions.
#pragma once
#include "Files/Code/Code_Main.h"

class Sequence;

void InitSequenceFunctions();

// A sequence argument: a string names the sequence, a struct must be a sequence,
// anything else is a sequence handle (a handle of another kind is reported). Null
// when there is no such sequence.
Sequence* Sequence_ResolveArg(const RValue* args, int32_t index);
