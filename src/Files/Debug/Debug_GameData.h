// The game data the authoring tool asks for once it is connected (command 2): the
// code blocks, objects with their event code, scripts with their entry points,
// the builtins and variable names, room and instance creation code, UI-layer
// creation code and time-line moments, with the addresses of the loaded bytecode
// the tool adds offsets to when it sets breakpoints.
#pragma once
#include <cstdint>

class DebugReplyWriter;

void Debug_SendGameData(DebugReplyWriter* writer);
// 100000 plus the variable names the last game data carried (0 before any):
// variables below it are sent by slot, the rest by name.
int32_t Debug_NameThreshold();
void Debug_ResetGameData();
