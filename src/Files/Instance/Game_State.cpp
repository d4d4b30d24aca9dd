// The run-state values (see the header); Run_InitState and Run_FreeState reset them.
#include "Files/Instance/Game_State.h"

constinit RunState g_RunState;
