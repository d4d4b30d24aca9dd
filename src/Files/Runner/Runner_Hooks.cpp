// The table of open hooks and their installation (see the header).
#include "Files/Runner/Runner_Hooks.h"

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Services.h"

#include <cstring>

namespace
{
// A table of function pointers is empty while every member is null.
template <typename T> bool TableEmpty(const T& table)
{
    static const T none{};
    return memcmp(&table, &none, sizeof(T)) == 0;
}

// One row: a hook that is a function pointer, or a table of them, with its default.
#define HOOK_FN(hook, value, subsystem)                                                                    \
    RunnerHook                                                                                             \
    {                                                                                                      \
        #hook, subsystem, [] { return hook == nullptr; }, [] { if (!hook) hook = value; }                   \
    }
#define HOOK_TABLE(hook, subsystem)                                                                        \
    RunnerHook                                                                                             \
    {                                                                                                      \
        #hook, subsystem, [] { return TableEmpty(hook); }, [] {}                                           \
    }
#define HOOK_MEMBER(hook, member, value, subsystem)                                                        \
    RunnerHook                                                                                             \
    {                                                                                                      \
        #hook "." #member, subsystem, [] { return hook.member == nullptr; },                                \
            [] { if (!hook.member) hook.member = value; }                                                   \
    }
} // namespace

const std::vector<RunnerHook>& Runner_Hooks()
{
    // Every default is null today: each row waits for its subsystem.
    static const std::vector<RunnerHook> table = {
        HOOK_TABLE(g_InstanceSpriteHooks, "sprites: their bounds and nine-slice extents"),
        HOOK_FN(g_pfnSpriteFrameCount, nullptr, "sprites: their frame counts"),
        HOOK_TABLE(g_VariableSpriteHooks, "sprites: their size and origin"),
        HOOK_TABLE(g_InstancePathHooks, "paths"),
        HOOK_TABLE(g_RunTimelineHooks, "timelines"),
        HOOK_TABLE(g_VariablePhysicsHooks, "physics"),
        HOOK_FN(g_pfnVariableAudioBusMain, nullptr, "audio: the main bus"),
        HOOK_MEMBER(g_ErrorHooks, shutdownAudio, nullptr, "audio: its shutdown after a fatal error"),
        HOOK_MEMBER(g_ErrorHooks, clearInput, nullptr, "input"),
        HOOK_MEMBER(g_ErrorHooks, debuggerError, nullptr, "the remote debugger"),
        HOOK_FN(g_pfnRunViewInvViewProj, nullptr, "cameras and views"),
        HOOK_FN(g_pfnRunExtensionInit, nullptr, "extensions: their initialisation"),
        HOOK_FN(g_pfnRunExtensionFinal, nullptr, "extensions: their finalisation"),
        HOOK_FN(g_pfnRunnerExtraBuiltins, nullptr, "extensions: their builtins"),
        HOOK_FN(g_pfnRunParseJson, nullptr, "JSON"),
        HOOK_FN(g_pfnRunnerShowMessage, nullptr, "the window host's message dialog"),
    };
    return table;
}

void Runner_InstallHooks()
{
    for (const RunnerHook& hook : Runner_Hooks())
    {
        hook.install();
        if (hook.isEmpty()) g_ConsoleOutput.Output("Not in this runner yet: %s (%s)\n", hook.waitsFor, hook.name);
    }
}
