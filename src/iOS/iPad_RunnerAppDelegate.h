// The runner's application delegate: what the runner does when the host tells it
// of its application's life (launch, activation, resigning, termination, a
// continued user activity such as a universal link). A game's author may replace
// it with a subclass, which the application config names ("VXAppDelegateClass");
// the host installs the one named before the first start (Host/Host_AppDelegate.h,
// where this class registers itself as the runner's own).
#pragma once
#include "Host/Host_AppDelegate.h"

#include <string>

class iPad_RunnerAppDelegate : public HostAppDelegate
{
  public:
    // The runner's launch: the first start of the runner (Runner_Init).
    bool DidFinishLaunching() override;
    // The runner's activation: the "onResume" system event, then onResume to every
    // extension object that responds.
    void DidBecomeActive() override;
    // The pause request of os_is_paused, then onPause to the extension objects.
    void WillResignActive() override;
    // "appWillTerminate!", then onStop to the extension objects (the host ends the
    // game and saves the user defaults itself).
    void WillTerminate() override;
    // Forwarded to the extension objects that respond and are not themselves an
    // application delegate; the audio pauses and suspends (going) or comes back in
    // the reverse order (coming back).
    void DidEnterBackground() override;
    void WillEnterForeground() override;
    // onOpenURL:sourceApplication:annotation: to the extension objects.
    bool OpenURL(const std::string& url, const std::string& sourceApplication, const std::string& annotation) override;
    bool ContinueUserActivity(const std::string& activityType, const std::string& webpageUrl) override;
};
