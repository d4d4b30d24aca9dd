// The game author's application delegate, a subclass of the runner's: at launch it
// logs the configuration checks (the tracking description in the app's config, the
// analytics configuration file against the bundle identifier), stores the
// publisher's other apps in the user defaults ("delegate_bundles"), runs the
// runner's launch, then tells the second analytics service (YM_appDelegate
// didFinish). Each activation runs the runner's, then lf_ios_delegate and
// lf_offerwallAppDelegate didBecome, then posts the last universal link received
// since the previous activation, once, as a kind-70 map ("id" "universal_link").
//
// The analytics configuration is "GoogleService-Info.ini" at the root of the
// bundle (lines "key=value", as AppConfig.ini); it holds keys, so only that it was
// found and the bundle comparison are logged, never its content.
#pragma once
#include "iOS/iPad_RunnerAppDelegate.h"

#include <string>
#include <vector>

class Delegate_ios : public iPad_RunnerAppDelegate
{
  public:
    bool DidFinishLaunching() override;
    void DidBecomeActive() override;
    void WillTerminate() override {}
    bool ContinueUserActivity(const std::string& activityType, const std::string& webpageUrl) override;

    std::string universal_url; // empty: none
    bool hasUniversalUrl = false;
    std::vector<std::string> bundles;
    std::string version;
};

// The publisher's other apps.
const std::vector<std::string>& Delegate_ios_Bundles();
// A class-level message to a registered class: false, with a log line, when the class is not linked.
bool AppDelegate_SendClassMessage(const char* className, const char* selector);
