// The second analytics service's glue classes (see the header).
#include "Extensions/YM_lfMetrica.h"

#include "Extensions/Analytics.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Platform/Console.h"

#include <cstring>

namespace
{
// Turns script messages into calls on the analytics layer. YM_lfMetrica_Register builds two class
// tables through M, which pads the arguments so that the bodies can index them, and Text then
// turns each argument into a string. An event goes straight to Analytics_SecondEvent, or first
// through Analytics_ParseObject when it carries JSON. The static at the end hands the registration
// to the bridge before any setup runs it.
std::string Text(const ExtValue& v)
{
    return v.object ? *v.object : std::string(v.text ? v.text : "");
}

// The first letter of types is the return type, so the rest gives the argument count: "v**" has
// length 3 and yields 2. Missing arguments become empty values, and extra ones are kept because
// the larger size wins.
ExtMethod M(const char* selector, const char* types, std::function<void(const std::vector<ExtValue>&)> body)
{
    const size_t argc = strlen(types) - 1;
    return {selector, types,
            [body, argc](ExtObject&, const std::vector<ExtValue>& a)
            {
                std::vector<ExtValue> padded = a;
                padded.resize(std::max(argc, a.size()));
                body(padded);
                return ExtValue{};
            }};
}

// The JSON text as the log shows it: no braces or quotes, ":" as "->".
std::string Readable(const std::string& json)
{
    // For example, {"level":3} comes out as level->3. Colons and quotes inside values are treated
    // the same way, so the result is for reading only.
    std::string out;
    for (char c : json)
        if (c == ':')
            out += "->";
        else if (c != '{' && c != '}' && c != '"')
            out += c;
    return out;
}
} // namespace

void YM_lfMetrica_Register()
{
    Analytics_SetSecondFailureHandler([](const std::string& error)
                                      { g_ReleaseConsoleOutput.Output("error: %s\n", error.c_str()); });

    ExtClass delegate;
    delegate.name = "YM_appDelegate";
    delegate.methods = {M("didFinish", "v",
                          [](const std::vector<ExtValue>&)
                          {
                              std::string key;
                              HostAppConfig_Get("YM_api_key", &key);
                              Analytics_ActivateSecond(key);
                              g_ReleaseConsoleOutput.Output(
                                  "YM_appDelegate: activated with the key ending %s\n",
                                  Analytics_Mask(key).c_str());
                          })};
    ExtensionClass_Register(std::move(delegate));

    ExtClass c;
    c.name = "YM_lfMetrica";
    c.superclass = "NSObject";
    c.make = [] { return std::make_unique<ExtObject>(); };
    c.methods = {
        M("YandexMetrica_init", "v",
          [](const std::vector<ExtValue>&) { g_ReleaseConsoleOutput.Output("yandex init\n"); }),
        M("Yandex_reportEvent_static:", "v*",
          [](const std::vector<ExtValue>& a)
          {
              const std::string name = Text(a[0]);
              g_ReleaseConsoleOutput.Output("$$ %s\n", name.c_str());
              Analytics_SecondEvent(name, {});
          }),
        M("Yandex_reportEvent_ext:Arg2:", "v**",
          [](const std::vector<ExtValue>& a)
          {
              const std::string name = Text(a[0]), json = Text(a[1]);
              AnalyticsParams params;
              // Parameters that do not parse end the call here, so the event is not sent without
              // them.
              if (!Analytics_ParseObject(json, &params))
              {
                  g_ReleaseConsoleOutput.Output("YMM Yandex_reportEvent_ext: Invalid parameters\n");
                  return;
              }
              Analytics_SecondEvent(name, params);
              g_ReleaseConsoleOutput.Output("$$ %s -> %s\n", name.c_str(), Readable(json).c_str());
          }),
    };
    ExtensionClass_Register(std::move(c));
}

// Registered at every setup of the bridge, after the first analytics service.
static const bool s_registered = (ExtensionBridge_AddRegistrar(30, YM_lfMetrica_Register), true);
