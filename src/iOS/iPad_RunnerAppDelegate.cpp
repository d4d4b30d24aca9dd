// The runner's application delegate (see the header).
#include "iOS/iPad_RunnerAppDelegate.h"

#include "Files/IO/IO_Life.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_ExtensionBridge.h"

namespace
{
std::unique_ptr<iPad_RunnerAppDelegate> s_delegate;
}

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

iPad_RunnerAppDelegate& AppDelegate_Current()
{
    if (!s_delegate) s_delegate = std::make_unique<iPad_RunnerAppDelegate>();
    return *s_delegate;
}

void AppDelegate_Install(std::unique_ptr<iPad_RunnerAppDelegate> delegate)
{
    s_delegate = std::move(delegate);
}
