// The rollback-multiplayer variables: rollback_current_frame,
// rollback_confirmed_frame, rollback_event_id, rollback_event_param,
// rollback_game_running and rollback_api_server, all read-only.
//
// They read the rollback game state (Function_RollbackGame.h): the frame and
// event id (int64), the session's confirmed frame (-1 without a session), the
// last event's parameter struct, the running flag. rollback_api_server is
// "https://" followed by the command-line parameter "api_env" when it is given and
// not empty, else the production API host.
#pragma once
#include <cstdint>

// The service hosts of the three environments (test, staging, production); the
// production pair is the default.
struct RollbackHosts
{
    const char* api[3];
    const char* gameServer[3];
    const char* defaultApi;
    const char* defaultGameServer;
};
extern RollbackHosts g_RollbackHosts;
void Rollback_InitHosts();
void Rollback_RegisterVariables();
