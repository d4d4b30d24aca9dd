// The Log window's command line, apart from its drawing: splitting a line into
// tokens, the tokens as values, running a command and the completion names.
#pragma once
#include "Files/Code/Code_Main.h"

#include <string>
#include <vector>

// White space inside double quotes does not end a token; the quotes stay in it.
std::vector<std::string> Console_SplitCommandLine(const char* line);
// "text" a string without its quotes, global, an asset's name, true, false, a
// number, else the token as a string.
RValue Console_ParseArgument(const char* token);
// The text the command prints (its result, or "ERROR : ...").
std::string Console_ExecuteCommand(const std::vector<std::string>& tokens);
// Every builtin, built-in variable, script and game string containing the
// pattern, those that begin with it first, then the shorter, then by bytes.
std::vector<std::string> Console_FindCandidates(const char* pattern);
