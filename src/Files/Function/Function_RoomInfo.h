// room_get_info, the room builtin that gives a whole room as nested structs;
// registered by InitResourceFunctions.
#pragma once
#include "Files/Code/Code_Main.h"

class CScriptObject;

void F_RoomGetInfo(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
