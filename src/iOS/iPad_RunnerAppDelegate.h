// The runner's application delegate: the entries through which the host tells the
// runner of its application's life (launch, activation, resigning, termination, a
// continued user activity such as a universal link). A game's author may replace
// it with a subclass, which the application config names ("VXAppDelegateClass");
// the host installs the one named before the first start (AppDelegate_Install).
#pragma once
#include <memory>
#include <string>

class iPad_RunnerAppDelegate
{
  public:
    virtual ~iPad_RunnerAppDelegate() = default;
    virtual bool WillFinishLaunching() { return true; }
    // The runner's launch: the first start of the runner (Runner_Init).
    virtual bool DidFinishLaunching();
    // The runner's activation: the "onResume" system event, then onResume to every
    // extension object that responds.
    virtual void DidBecomeActive();
    virtual void WillResignActive();
    // Nothing of the runner: the host ends the game and saves the user defaults itself.
    virtual void WillTerminate() {}
    // The platform's activity types: only browsing the web carries a URL here.
    virtual bool ContinueUserActivity(const std::string& activityType, const std::string& webpageUrl);
};

inline constexpr const char* kActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

// The delegate in use (the runner's own until one is installed).
iPad_RunnerAppDelegate& AppDelegate_Current();
void AppDelegate_Install(std::unique_ptr<iPad_RunnerAppDelegate> delegate);
