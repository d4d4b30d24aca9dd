// The LF_Firebase extension class and its fatal-message replacement (see the header).
#include "Extensions/LF_Firebase.h"

#include "Extensions/Analytics.h"
#include "Files/Code/Code_Error.h"
#include "Host/Host_ExtensionBridge.h"
#include "Platform/Console.h"

#include <cstring>
#include <map>

namespace
{
const char* const kPlayerText = "\nInternal application error! :(\n";

// ---- the dialog exit's hook -------------------------------------------------

void (*s_original)(const char*) = nullptr; // the exit the hook stands in front of
const void* s_owner = nullptr;             // the object that put the hook in

void ReplacementDialog(const char* text);

// The runner's own dialog for the guard's life; the exit as it was after it.
struct OwnDialogGuard
{
    void (*saved)(const char*);
    OwnDialogGuard() : saved(g_ErrorExits.showMessageDialog) { g_ErrorExits.showMessageDialog = s_original; }
    ~OwnDialogGuard() { g_ErrorExits.showMessageDialog = saved; }
};

void ReplacementDialog(const char* text)
{
    OwnDialogGuard guard;
    if (!s_owner)
    {
        if (s_original) s_original(text);
        return;
    }
    const std::string cleaned = LF_Firebase_CleanMessage(text ? text : "");
    std::string log = cleaned;
    for (size_t at; (at = log.find("#STK#")) != std::string::npos;)
        log.erase(at, 5);
    Analytics_CrashLog(log);
    const std::string name = LF_Firebase_ErrorName(cleaned);
    g_ReleaseConsoleOutput.Output("%s\n", name.c_str());
    Analytics_RecordError(name, -1001);
    if (s_original) s_original(kPlayerText);
}

void InstallHook(const void* owner)
{
    if (g_ErrorExits.showMessageDialog != ReplacementDialog) s_original = g_ErrorExits.showMessageDialog;
    g_ErrorExits.showMessageDialog = ReplacementDialog;
    s_owner = owner;
}

void RemoveHook(const void* owner)
{
    if (s_owner != owner) return;
    s_owner = nullptr;
    if (g_ErrorExits.showMessageDialog == ReplacementDialog) g_ErrorExits.showMessageDialog = s_original;
}

// ---- the class ----------------------------------------------------------------

struct FirebaseObject : ExtObject
{
    FirebaseObject()
    {
        InstallHook(this);
        // What an earlier run left in the spool (a fatal error's reports among it)
        // goes now, not only once this run reports something.
        Analytics_FlushSoon();
    }
    ~FirebaseObject() override { RemoveHook(this); }
    bool remoteConfig = false;
    std::string lastData; // nothing fills it
};

std::string Text(const ExtValue& v)
{
    return v.object ? *v.object : std::string(v.text ? v.text : "");
}

// key, value, key, value...; a lone last part is ignored, a later key replaces.
AnalyticsParams Pairs(const std::string& list, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t at = list.find(separator, start);
        parts.push_back(list.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    AnalyticsParams out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
    {
        bool replaced = false;
        for (auto& [k, v] : out)
            if (k == parts[i]) v = parts[i + 1], replaced = true;
        if (!replaced) out.emplace_back(parts[i], parts[i + 1]);
    }
    return out;
}

void PostFetch(int fetched)
{
    Analytics_PostMap({Analytics_Text("id", "remote_config"), Analytics_Number("fetch", fetched)});
}

void RemoteConfigInit(FirebaseObject& self, const std::string& list, double development)
{
    std::map<std::string, std::string> defaults;
    for (auto& [k, v] : Pairs(list, ';'))
        defaults[k] = v;
    self.remoteConfig = true;
    const int64_t interval = development == 0 ? 43200 : 0;
    Analytics_ConfigSetMinimumInterval(interval);
    Analytics_ConfigSetDefaults(defaults);
    Analytics_ConfigFetch(interval,
                          [](bool ok, const std::string& error)
                          {
                              if (!ok)
                              {
                                  g_ReleaseConsoleOutput.Output("Config not fetched\n");
                                  g_ReleaseConsoleOutput.Output("Error %s\n", error.c_str());
                                  PostFetch(0);
                                  return;
                              }
                              g_ReleaseConsoleOutput.Output("Config fetched!\n");
                              Analytics_ConfigActivate([] { PostFetch(1); });
                          });
}

ExtValue Real(double d)
{
    ExtValue v;
    v.d = d;
    return v;
}

ExtMethod M(const char* selector, const char* types,
            std::function<ExtValue(FirebaseObject&, const std::vector<ExtValue>&)> body)
{
    const size_t argc = strlen(types) - 1;
    return {selector, types,
            [body, argc](ExtObject& self, const std::vector<ExtValue>& a)
            {
                std::vector<ExtValue> padded = a;
                padded.resize(std::max(argc, a.size()));
                return body(static_cast<FirebaseObject&>(self), padded);
            }};
}
} // namespace

std::string LF_Firebase_CleanMessage(const std::string& text)
{
    std::string s = text;
    const std::string underscores(43, '_'), hashes(92, '#'), dashes(92, '-');
    for (size_t at; (at = s.find(underscores)) != std::string::npos;)
        s.erase(at, underscores.size());
    for (size_t at = 0; (at = s.find(hashes, at)) != std::string::npos; at += 5)
        s.replace(at, hashes.size(), "#STK#");
    for (size_t at; (at = s.find(dashes)) != std::string::npos;)
        s.erase(at, dashes.size());
    return s;
}

namespace
{
// The text before the end, each line break (CR LF, CR or LF) one space, without
// the white space at either end.
std::string OneLine(const std::string& s, size_t end)
{
    std::string out;
    for (size_t i = 0; i < end; ++i)
    {
        if (s[i] == '\r' || s[i] == '\n')
        {
            out += ' ';
            if (s[i] == '\r' && i + 1 < end && s[i + 1] == '\n') ++i;
        }
        else
            out += s[i];
    }
    const size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}
} // namespace

// The runner's report ends its heading's lines with CR LF, so "two characters
// after the colon" leaves the LF: the name is trimmed. A report whose heading has
// no colon (a room's creation code: "FATAL ERROR in Room Creation Code for room
// A") finds its banner first, with nothing before it: the name is then the report's
// message, the text after its first line up to the closing banner.
std::string LF_Firebase_ErrorName(const std::string& cleaned)
{
    auto from = [](const std::string& s, size_t at) { return at >= s.size() ? std::string() : s.substr(at); };
    const size_t colon = cleaned.find(':');
    std::string s = from(cleaned, colon == std::string::npos ? 1 : colon + 2);
    if (const size_t next = s.find(':'); next != std::string::npos) s = from(s, next + 2);
    const size_t stack = s.find("#STK#");
    if (stack == std::string::npos) return "LFL_COMMON";
    std::string name = OneLine(s, stack);
    if (name.empty())
    {
        std::string report = from(s, stack + 5);
        const size_t heading = report.find_first_not_of("\r\n");
        const size_t body = heading == std::string::npos ? std::string::npos : report.find_first_of("\r\n", heading);
        report = body == std::string::npos ? std::string() : report.substr(body);
        const size_t end = report.find("#STK#");
        if (end != std::string::npos) name = OneLine(report, end);
    }
    return name.empty() ? "LFL_COMMON" : name;
}

void LF_Firebase_Register()
{
    ExtClass c;
    c.name = "LF_Firebase";
    c.superclass = "NSObject";
    c.make = [] { return std::make_unique<FirebaseObject>(); };
    c.methods = {
        M("FireBase_AnalyticsEvent:", "v*",
          [](FirebaseObject&, const std::vector<ExtValue>& a)
          {
              Analytics_LogEvent(Text(a[0]), {});
              return ExtValue{};
          }),
        M("FireBase_AnalyticsEvent_ext:Arg:", "v**",
          [](FirebaseObject&, const std::vector<ExtValue>& a)
          {
              Analytics_LogEvent(Text(a[0]), Pairs(Text(a[1]), ','));
              return ExtValue{};
          }),
        M("FireBase_SetUserProperty:Arg:", "v**",
          [](FirebaseObject&, const std::vector<ExtValue>& a)
          {
              Analytics_SetUserProperty(Text(a[0]), Text(a[1]));
              return ExtValue{};
          }),
        M("CrashReport_log:", "v*",
          [](FirebaseObject&, const std::vector<ExtValue>& a)
          {
              Analytics_CrashLog(Text(a[0]));
              return ExtValue{};
          }),
        M("RemoteConfig_init:Arg2:", "v*d",
          [](FirebaseObject& self, const std::vector<ExtValue>& a)
          {
              RemoteConfigInit(self, Text(a[0]), a[1].d);
              return ExtValue{};
          }),
        M("RemoteConfig_getString:", "@*",
          [](FirebaseObject&, const std::vector<ExtValue>& a)
          {
              ExtValue v;
              v.object = std::make_shared<const std::string>(Analytics_ConfigString(Text(a[0])));
              return v;
          }),
        M("RemoteConfig_getDouble:", "d*",
          [](FirebaseObject&, const std::vector<ExtValue>& a)
          { return Real(Analytics_ConfigNumber(Text(a[0]))); }),
        // The last data is never filled: no object, so the script receives real 0.
        M("Firestore_getLastData", "@",
          [](FirebaseObject&, const std::vector<ExtValue>&) { return ExtValue{}; }),
    };
    ExtensionClass_Register(std::move(c));
}

// Registered at every setup of the bridge, after the text renderer.
static const bool s_registered = (ExtensionBridge_AddRegistrar(20, LF_Firebase_Register), true);
