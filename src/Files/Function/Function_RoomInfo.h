// room_get_info, the room builtin that gives a whole room as nested structs
// (registered by InitResourceFunctions), and the tileset builtins
// tileset_get_name and tileset_get_info (registered in the layer family's order
// by InitTilesetInfoFunctions).
#pragma once
#include "Files/Code/Code_Main.h"

class CScriptObject;

void F_RoomGetInfo(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void InitTilesetInfoFunctions();
