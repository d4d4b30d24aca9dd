// The current room and the pending room change (see the header).
#include "Files/Room/Room_Current.h"

CRoom* g_CurrentRoom = nullptr;
int32_t g_PendingRoomCode = ROOM_CODE_NONE;
