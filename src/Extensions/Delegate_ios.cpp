// The game author's application delegate (see the header).
#include "Extensions/Delegate_ios.h"

#include "Files/IO/LoadSave.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Platform/Console.h"

#include <fstream>
#include <map>
#include <unistd.h>

namespace
{
void Log(const char* text)
{
    g_ReleaseConsoleOutput.Output("Tester_Information:  %s\n", text);
}
void Log(const std::string& text)
{
    Log(text.c_str());
}

// A key file at the root of the bundle: 0 missing, 1 unreadable, 2 read.
int ReadKeyFile(const char* name, std::map<std::string, std::string>* keys)
{
    // A null bundle path is treated as empty, which leaves the bare name relative to the working
    // directory. The name is appended with no separator, so the bundle path has to end in one.
    const char* bundle = iOS_GetBundlePath();
    const std::string path = std::string(bundle ? bundle : "") + name;
    // Existence is tested apart from opening, because the callers log a different line for a
    // missing file than for one that cannot be opened.
    if (access(path.c_str(), F_OK) != 0) return 0;
    std::ifstream in(path);
    if (!in) return 1;
    std::string line;
    while (std::getline(in, line))
    {
        // The split is at the first '=', so a value may hold more of them: "a=b=c" gives key "a"
        // and value "b=c". If a key occurs twice, the later line wins.
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        auto trim = [](std::string s)
        {
            // Stripping '\r' lets files with Windows line ends work. For a text made only of
            // blanks both searches give npos, and the test on a returns an empty string before
            // substr could throw.
            const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        (*keys)[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    // The loop ends both at the end of the file and on a read error; bad() tells the two apart.
    // After an error the map may already hold the lines read so far.
    return in.bad() ? 1 : 2;
}
} // namespace

// Builds the list on the first call and keeps it for the life of the program, so the returned
// reference stays valid.
const std::vector<std::string>& Delegate_ios_Bundles()
{
    static const std::vector<std::string> list = []
    {
        std::vector<std::string> v;
        char id[64];
        for (int i = 1; i <= 50; ++i)
        {
            // %02d pads to two digits, so i = 1 ends in "01" and i = 50 in "50". An id takes 20
            // characters, well within the 64 bytes.
            snprintf(id, sizeof id, "com.ludoforge.game%02d", i);
            v.push_back(id);
        }
        return v;
    }();
    return list;
}

// Looks the class up by name, then scans its methods for the selector; if two methods share a
// selector, the later one is run. The method's own return value is dropped.
bool AppDelegate_SendClassMessage(const char* className, const char* selector)
{
    const ExtClass* cls = ExtensionClass_Find(className);
    const ExtMethod* method = nullptr;
    if (cls)
        for (const ExtMethod& m : cls->methods)
            if (m.selector == selector) method = &m;
    // One test covers both an unknown class and a known class without this selector.
    if (!method)
    {
        g_ReleaseConsoleOutput.Output("Class %s is not linked: %s not sent\n", className, selector);
        return false;
    }
    // The receiver is a bare ExtObject and the argument list is empty, so only methods that use
    // neither their object's state nor arguments may be sent this way. Those of lf_iron_source
    // cast the receiver to their own type and do not qualify.
    ExtObject classObject;
    method->body(classObject, {});
    return true;
}

bool Delegate_ios::DidFinishLaunching()
{
    // 1: the publisher's apps and the glue's version.
    bundles = Delegate_ios_Bundles();
    version = "2.0.29";
    Log("START GAME");
    Log("Delegate version = " + version);
    for (const std::string& b : bundles)
        Log("Delegate bundle exist = " + b);
    // 2
    HostUserDefaults_SetList("delegate_bundles", bundles);
    HostUserDefaults_Synchronize();
    // 3: the app's own config declares why it asks to track.
    Log("Check adult start");
    // Only the presence of the key decides the log line, so a key with an empty value still counts
    // as declared.
    std::map<std::string, std::string> info;
    const int infoState = ReadKeyFile("AppConfig.ini", &info);
    if (infoState == 0)
        Log("IronSource NsUserTrackDescription can not find plist");
    else if (infoState == 1)
        Log("IronSource NsUserTrackDescription can not load");
    else
        Log(info.count("NSUserTrackingUsageDescription") ? "IronSource NsUserTrackDescription declareted = true"
                                                         : "IronSource NsUserTrackDescription declareted = false");
    Log("Check adult end");
    // 4: the analytics configuration against the bundle identifier.
    Log("PLIST VERIFICATION START");
    std::map<std::string, std::string> analytics;
    const int state = ReadKeyFile("GoogleService-Info.ini", &analytics);
    if (state == 0)
        Log("GoogleService-Info.plist not found in bundle");
    else if (state == 1)
        Log("Failed to load GoogleService-Info.plist into a dictionary");
    else
    {
        Log("GoogleService-Info.plist found (its keys are not logged)");
        std::string bundleId;
        HostAppConfig_Get("CFBundleIdentifier", &bundleId);
        // operator[] inserts an empty entry when the key is absent, so the reference is valid in
        // either case and the comparison can go ahead.
        const std::string& plistId = analytics["BUNDLE_ID"];
        Log(plistId == bundleId ? "Firebase plist successful bundle" : "Firebase plist fail bundle");
        Log("Firebase bundle plist = " + plistId);
    }
    Log("PLIST VERIFICATION END");
    // 5: the runner's launch; 6: the second analytics service.
    iPad_RunnerAppDelegate::DidFinishLaunching();
    // The result is ignored: without the class, launch still succeeds and one log line tells of
    // it.
    AppDelegate_SendClassMessage("YM_appDelegate", "didFinish");
    return true;
}

void Delegate_ios::DidBecomeActive()
{
    iPad_RunnerAppDelegate::DidBecomeActive();
    AppDelegate_SendClassMessage("lf_ios_delegate", "didBecome");
    AppDelegate_SendClassMessage("lf_offerwallAppDelegate", "didBecome");
    if (hasUniversalUrl && !universal_url.empty())
    {
        HostGlue_PostMap({{"id", "universal_link"}, {"link", universal_url}});
        g_ReleaseConsoleOutput.Output("link == %s\n", universal_url.c_str());
    }
    // Cleared whether or not a link was posted, so the next activation cannot post the same one
    // again.
    hasUniversalUrl = false;
    universal_url.clear();
}

// Only stores the link; DidBecomeActive posts it. A second link before that replaces the first.
// Other activity types are accepted too, but leave no trace.
bool Delegate_ios::ContinueUserActivity(const std::string& activityType, const std::string& webpageUrl)
{
    if (activityType == kActivityTypeBrowsingWeb)
    {
        universal_url = webpageUrl;
        hasUniversalUrl = true;
    }
    return true;
}

// The application config names this class "Delegate_ios".
static const bool s_delegateRegistered = []
{
    // The bool exists so that this lambda runs during static initialisation. The factory itself
    // runs only when a delegate is asked for, and hands ownership to its caller.
    AppDelegate_RegisterClass("Delegate_ios",
                              []() -> std::unique_ptr<HostAppDelegate>
                              { return std::make_unique<Delegate_ios>(); });
    return true;
}();
