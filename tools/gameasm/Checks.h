// The assembler's checks against the runner's own code: its bytecode verifier
// (VM_Verify, in its strict form that also refuses a ret or exit leaving items on
// the stack) over every code entry, and its table of builtins for the names of
// calls. Nothing here is a second copy of a runner rule: the
// verdicts are the runner's.
//
// Depends on: ArchiveWriter (CBytecode), the runner library (VM_Verify,
// Runner_RegisterBuiltins, the builtin registry).
//
// A builtin call's argument count is checked against the count the builtin is
// registered with (any count for -1); the builtins that take other counts than
// the registered one (optional arguments the registry does not record) are
// listed here with the counts they take.
#pragma once
#include "ArchiveWriter.h"

#include <string>
#include <vector>

namespace gameasm
{

// A builtin of the runner by name: its position and its registered argument count
// (-1 for any count). False when no builtin has the name.
bool Check_FindBuiltin(const std::string& name, int* position, int* argc);

// Whether a call of the builtin with argc arguments is one it takes; when not,
// *takes says what it takes ("1 argument", "2 to 3 arguments").
bool Check_BuiltinArgumentCount(const std::string& name, int argc, std::string* takes);

// Runs the runner's verifier over code from the given start offsets (the code
// entries over it). Empty when accepted; otherwise "where: message", where is the
// location of the refused instruction.
std::string Check_Verify(const CBytecode& code, const std::vector<uint32_t>& starts);
// The verifier's reason with each "offset N" of an instruction of code named by
// its line instead ("line L", or "FILE:L" in another file than where's).
std::string Check_NameLines(const CBytecode& code, const std::string& reason, const std::string& where);

} // namespace gameasm
