// The table of open hooks and their installation (see the header).
#include "Files/Runner/Runner_Hooks.h"

#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Services.h"

#include <cstring>
#include <type_traits>

namespace
{
// The rows: a hook that is a function pointer, with its default; a table of them
// (no default: its subsystem fills the whole table).
template <auto* Hook, auto Default = nullptr> RunnerHook FnHook(const char* name, const char* subsystem)
{
    return {name, subsystem, [] { return *Hook == nullptr; },
            []
            {
                if (!*Hook) *Hook = Default;
            }};
}
template <auto* Table> RunnerHook TableHook(const char* name, const char* subsystem)
{
    // Empty while every member is null.
    return {name, subsystem,
            []
            {
                static const auto none = std::remove_reference_t<decltype(*Table)>{};
                return memcmp(Table, &none, sizeof none) == 0;
            },
            [] {}};
}
// After a fatal error the device stops before the game ends; a start that never
// reached the audio start-up has nothing to stop.
void ShutdownAudioAfterError()
{
    if (g_AudioState == 1) Audio_Quit();
}
} // namespace

const std::vector<RunnerHook>& Runner_Hooks()
{
    // A row with a null default waits for its subsystem.
    static const std::vector<RunnerHook> table = {
        FnHook<&g_pfnVariableAudioBusMain, &Audio_BusGetMainObject>("g_pfnVariableAudioBusMain", "audio: the main bus"),
        {"g_ErrorHooks.shutdownAudio", "audio: its shutdown after a fatal error",
         [] { return g_ErrorHooks.shutdownAudio == nullptr; },
         []
         {
             if (!g_ErrorHooks.shutdownAudio) g_ErrorHooks.shutdownAudio = &ShutdownAudioAfterError;
         }},
    };
    return table;
}

void Runner_InstallHooks()
{
    for (const RunnerHook& hook : Runner_Hooks())
    {
        hook.install();
        if (hook.isEmpty())
            g_ReleaseConsoleOutput.Output("Not in this runner yet: %s (%s)\n", hook.waitsFor, hook.name);
    }
}
