// The runner's application delegate (see the header).
#include "iOS/iPad_RunnerAppDelegate.h"

#include "Files/IO/IO_Life.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_ExtensionBridge.h"

namespace
{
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
    Life_DidBecomeActive();
    ExtensionBridge_SendToAll("onResume");
}

void iPad_RunnerAppDelegate::WillResignActive()
{
    Life_WillResignActive();
}

bool iPad_RunnerAppDelegate::ContinueUserActivity(const std::string&, const std::string&)
{
    return true;
}
