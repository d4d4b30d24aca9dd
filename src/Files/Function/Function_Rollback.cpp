// The rollback-multiplayer variables (see the header).
#include "Files/Function/Function_Rollback.h"

#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Function/Function_RollbackGame.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Rollback/Rollback_Session.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Helpers.h"

#include <string>

using namespace variable_detail;

// Exposes the rollback game state, the session's frame and the service host to scripts as
// read-only variables. Each getter writes its value into out and takes no setter at registration.
// The registration function is stored in a row of g_BuiltinVariableRows by a static initialiser.
// The host table starts out empty and is filled on the first read that finds no default API host.
RollbackHosts g_RollbackHosts;

namespace
{
bool G_rollback_current_frame(CScriptObject*, int32_t, RValue* out)
{
    return PutInt64(out, (int64_t)g_RollbackGame.currentFrame);
}
bool G_rollback_confirmed_frame(CScriptObject*, int32_t, RValue* out)
{
    // The session is null outside a game, so -1 stands in for its frame.
    return PutInt64(out, g_RollbackSession ? (int64_t)g_RollbackSession->CurrentFrame() : -1);
}
bool G_rollback_event_id(CScriptObject*, int32_t, RValue* out)
{
    return PutInt64(out, (int64_t)g_RollbackGame.eventId);
}
bool G_rollback_event_param(CScriptObject*, int32_t, RValue* out)
{
    // No event yet: undefined rather than a struct value without a struct.
    if (!g_RollbackGame.eventParam) return PutUndefined(out);
    return PutValue(out, Struct_Value(g_RollbackGame.eventParam));
}
bool G_rollback_game_running(CScriptObject*, int32_t, RValue* out)
{
    // RValue_Real makes a number; changing the kind turns the same 1 or 0 into a bool.
    RValue v = RValue_Real(g_RollbackGame.running ? 1 : 0);
    v.kind = RVK_Bool;
    return PutValue(out, v);
}
bool G_rollback_api_server(CScriptObject*, int32_t, RValue* out)
{
    // A default that rollback_create_game took from the command line is not null, so it is kept.
    if (!g_RollbackHosts.defaultApi) Rollback_InitHosts();
    const char* env = Parameter_GetValue("api_env");
    std::string host = std::string("https://") + (env && *env ? env : g_RollbackHosts.defaultApi);
    return PutText(out, host.c_str());
}
} // namespace

void Rollback_InitHosts()
{
    g_RollbackHosts = RollbackHosts{{"api-test.ludoforge.org", "api-staging.ludoforge.org", "api.ludoforge.org"},
                                    {"play-test.ludoforge.org", "play-staging.ludoforge.org", "play.ludoforge.org"},
                                    nullptr,
                                    nullptr};
    // Set after the assignment above, which nulls both defaults; they point at string literals, so
    // nothing frees them.
    g_RollbackHosts.defaultApi = g_RollbackHosts.api[2];
    g_RollbackHosts.defaultGameServer = g_RollbackHosts.gameServer[2];
}

void Rollback_RegisterVariables()
{
    Variable_BuiltIn_Add("rollback_current_frame", G_rollback_current_frame, nullptr);
    Variable_BuiltIn_Add("rollback_confirmed_frame", G_rollback_confirmed_frame, nullptr);
    Variable_BuiltIn_Add("rollback_event_id", G_rollback_event_id, nullptr);
    Variable_BuiltIn_Add("rollback_event_param", G_rollback_event_param, nullptr);
    Variable_BuiltIn_Add("rollback_game_running", G_rollback_game_running, nullptr);
    Variable_BuiltIn_Add("rollback_api_server", G_rollback_api_server, nullptr);
}

// The comma expression stores the function pointer and yields true.
static const bool s_rollbackRowsFilled = (g_BuiltinVariableRows.rollback = Rollback_RegisterVariables, true);
