// The flex panel builtins (registered by InitMiscFunctions) and the debugger's
// export of a node by id.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

void InitFlexPanelFunctions();
// Unset, then the node's flex panel data when the id names a live node.
void FlexPanel_ExportById(int32_t id, RValue* out);
