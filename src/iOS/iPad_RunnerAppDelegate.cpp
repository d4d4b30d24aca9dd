// The runner's application delegate (see the header).
#include "iOS/iPad_RunnerAppDelegate.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_ScriptSound.h"
#include "Files/IO/IO_Life.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_ExtensionBridge.h"
#include "Platform/Console.h"

namespace
{
// Passes the host's application events on to the runner: launching starts it, and later events go
// to its life cycle, its audio and the extension objects. A factory registered during static
// initialisation lets the host create the delegate by its class name.
const bool s_registered = []
{
    AppDelegate_RegisterClass(
        "iPad_RunnerAppDelegate",
        []() -> std::unique_ptr<HostAppDelegate> { return std::make_unique<iPad_RunnerAppDelegate>(); },
        true);
    return true;
}();
} // namespace

bool iPad_RunnerAppDelegate::DidFinishLaunching()
{
    Runner_Init();
    return true;
}

void iPad_RunnerAppDelegate::DidBecomeActive()
{
    // The runner's own state changes before the extension objects hear of it, here and in
    // WillResignActive.
    Life_DidBecomeActive();
    ExtensionBridge_SendToAll("onResume");
}

void iPad_RunnerAppDelegate::WillResignActive()
{
    Life_WillResignActive();
    ExtensionBridge_SendToAll("onPause");
}

void iPad_RunnerAppDelegate::WillTerminate()
{
    g_ReleaseConsoleOutput.Output("appWillTerminate!\n");
    ExtensionBridge_SendToAll("onStop");
}

void iPad_RunnerAppDelegate::DidEnterBackground()
{
    ExtensionBridge_SendToAll("applicationDidEnterBackground:", {""}, "iPad_RunnerAppDelegate");
    Audio_InputPause();
    Audio_DevicePause();
    Audio_Suspend();
}

void iPad_RunnerAppDelegate::WillEnterForeground()
{
    ExtensionBridge_SendToAll("applicationWillEnterForeground:", {""}, "iPad_RunnerAppDelegate");
    // Undoes the three audio steps of DidEnterBackground, last one first, so a step added there
    // needs its counterpart at the mirrored place here.
    Audio_Unsuspend();
    Audio_DeviceResume();
    Audio_InputResume();
}

bool iPad_RunnerAppDelegate::OpenURL(const std::string& url, const std::string& sourceApplication,
                                     const std::string& annotation)
{
    // The values follow the order of the parts in the selector's name.
    ExtensionBridge_SendToAll("onOpenURL:sourceApplication:annotation:", {url, sourceApplication, annotation});
    return true;
}

bool iPad_RunnerAppDelegate::ContinueUserActivity(const std::string&, const std::string&)
{
    return true;
}
