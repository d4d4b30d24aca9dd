// The assembler's checks against the runner's own code: its bytecode verifier
// (VM_Verify, in its strict form that also refuses a ret or exit leaving items on
// the stack) over every code entry, and its table of builtins for the names of
// calls. Nothing here is a second copy of a runner rule: the
// verdicts are the runner's.
//
// Depends on: ArchiveWriter (CBytecode), the runner library (VM_Verify,
// Runner_RegisterBuiltins, the builtin registry).
//
// Not checked: a builtin call's argument count. The registered count is not a
// fixed one for every builtin (some take optional arguments), and the table does
// not say which.
#pragma once
#include "ArchiveWriter.h"

#include <string>
#include <vector>

namespace gameasm
{

// A builtin of the runner by name: its position and its registered argument count
// (-1 for any count). False when no builtin has the name.
bool Check_FindBuiltin(const std::string& name, int* position, int* argc);

// Runs the runner's verifier over code from the given start offsets (the code
// entries over it). Empty when accepted; otherwise "where: message", where is the
// location of the refused instruction.
std::string Check_Verify(const CBytecode& code, const std::vector<uint32_t>& starts);

} // namespace gameasm
