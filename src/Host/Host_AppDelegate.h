// The application's delegate as the host tells it of the application's life:
// launch, activation, resigning, going to the background and coming back,
// termination, a URL of its own scheme that opens it, a continued user activity
// such as a universal link. The runner's own delegate (iOS/iPad_RunnerAppDelegate.h) and a
// game author's subclass of it (which the application config names,
// "VXAppDelegateClass") are above the host: each class registers itself here
// before main, and the host installs the one the config names before the first
// start (AppDelegate_Install(AppDelegate_FromConfig())).
#pragma once
#include <memory>
#include <string>

// The entries the host calls; each one of a class that does not override it
// does nothing (a launch that starts nothing).
class HostAppDelegate
{
  public:
    virtual ~HostAppDelegate() = default;
    virtual bool WillFinishLaunching() { return true; }
    virtual bool DidFinishLaunching() { return true; }
    virtual void DidBecomeActive() {}
    virtual void WillResignActive() {}
    virtual void WillTerminate() {}
    // The application leaves the screen (the window minimised) and comes back.
    virtual void DidEnterBackground() {}
    virtual void WillEnterForeground() {}
    // A URL of the application's own scheme opened it.
    virtual bool OpenURL(const std::string&, const std::string&, const std::string&) { return true; }
    // The platform's activity types: only browsing the web carries a URL here.
    virtual bool ContinueUserActivity(const std::string&, const std::string&) { return true; }
};

inline constexpr const char* kActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

// The delegate classes linked into the application, by their names; the one
// registered as the runner's own serves when the config names none of them.
using AppDelegateFactory = std::unique_ptr<HostAppDelegate> (*)();
void AppDelegate_RegisterClass(const char* name, AppDelegateFactory make, bool runnersOwn = false);
// A new delegate of the class the application config names.
std::unique_ptr<HostAppDelegate> AppDelegate_FromConfig();

// The delegate in use (the runner's own until one is installed; null installs it
// again at the next use).
HostAppDelegate& AppDelegate_Current();
void AppDelegate_Install(std::unique_ptr<HostAppDelegate> delegate);
