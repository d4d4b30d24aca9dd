// The device service extension classes (see the header).
#include "Host/Host_DeviceServices.h"

#include "Files/Base/Base64.h"
#include "Files/Base/Utf8.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Host/Host_UrlOpener.h"
#include "Host/Host_Window.h"
#include "Platform/Console.h"

#include <cstring>

namespace
{
// The last lf_ios whose init ran. Only compared with the bridge's live objects,
// never followed on its own, so a relaunch that freed it reaches nothing.
const ExtObject* s_sharedLfIos = nullptr;
std::string s_audioCategory;
// A double is in force while s_screenScale is above zero; the native scale is read only then.
double s_screenScale = 0, s_screenNativeScale = 0;

ExtValue Real(double d)
{
    ExtValue v;
    v.d = d;
    return v;
}

ExtValue Object(std::string text)
{
    ExtValue v;
    v.object = std::make_shared<const std::string>(std::move(text));
    return v;
}

// Divides the native scale by the nominal one: a double of 2 and 3 gives 1.5. Without a double the
// nominal scale is 1, so the answer is the window's own pixel scale.
double ScreenScale()
{
    const double scale = s_screenScale > 0 ? s_screenScale : 1.0;
    const double native = s_screenScale > 0 ? s_screenNativeScale : HostWindow_PixelScale();
    g_ReleaseConsoleOutput.Output("Debug: Screen scale = %f, nativeScale = %f\n", scale, native);
    return native / scale;
}

void OpenUrl(const std::string& url)
{
    // A URL the desktop cannot open is passed over without a word to the game.
    if (!HostUrlOpener_CanOpen(url.c_str())) return;
    g_ReleaseConsoleOutput.Output(HostUrlOpener_Open(url.c_str()) ? "lf_advance: Url open success\n"
                                                                   : "lf_advance: Url open fail\n");
}

// Serves lf_ios and rate_us alike, so both accept and refuse the same input.
ExtValue Decode(const char* text)
{
    std::string decoded;
    if (!HostDeviceServices_DecodeBase64(text, &decoded)) return {}; // no object: real 0
    return Object(std::move(decoded));
}

// The object comes first, then the plain text, then an empty string, so an argument that M padded
// reads as "".
std::string Text(const ExtValue& v)
{
    return v.object ? *v.object : std::string(v.text ? v.text : "");
}

ExtValue PostResume()
{
    HostGlue_PostMap({{"id", "afterResume"}, {"status", "onPause"}});
    return {};
}

// The first letter of types is the result and each further one an argument: "v@" gives an argc of
// 1, "d" gives 0. This count holds because each type here is a single character. A body may index
// its arguments up to argc without looking at the size.
ExtMethod M(const char* selector, const char* types, std::function<ExtValue(const std::vector<ExtValue>&)> body)
{
    // A call by name alone may reach a method with fewer arguments than it takes:
    // the missing ones are empty.
    const size_t argc = strlen(types) - 1;
    return {selector, types,
            [body, argc](ExtObject&, const std::vector<ExtValue>& a)
            {
                if (a.size() >= argc) return body(a);
                // The caller's list is const, so a copy is padded. A call of lf_open_url: without
                // arguments thus still has an a[0], and OpenUrl gets "".
                std::vector<ExtValue> padded = a;
                padded.resize(argc);
                return body(padded);
            }};
}
} // namespace

// Writes to out only on success; after a refusal it holds what it held before.
bool HostDeviceServices_DecodeBase64(const char* text, std::string* out)
{
    // Strict: whole quads, padding only at the end, nothing outside the alphabet.
    if (!text || !base64_is_valid(text)) return false;
    const int32_t length = base64_decoded_length(text);
    std::string bytes(length > 0 ? (size_t)length : 0, '\0');
    // An empty result skips the decoder, as there is no buffer to fill.
    if (!bytes.empty()) base64_decode(text, bytes.size(), (uint8_t*)bytes.data(), false);
    // Well-formed base64 can still stand for bytes that are not text: "/w==" is the single byte
    // 0xFF, which UTF-8 does not allow.
    if (!Utf8_IsValid(bytes.data(), bytes.size())) return false;
    *out = std::move(bytes);
    return true;
}

void HostDeviceServices_OnResumeExt()
{
    if (!s_sharedLfIos) return;
    // The pointer must be found among the bridge's objects before it is used; when it is not
    // there, the loop ends and nothing is called.
    for (int32_t i = 0; i < ExtensionBridge_ObjectCount(); ++i)
        if (ExtObject* o = ExtensionBridge_Object(i); o == s_sharedLfIos)
        {
            // Looked up by name on the object's class, so the registered onResume runs, and an
            // object without one is passed over.
            if (const ExtMethod* m = ExtensionClass_RespondsTo(*o, "onResume")) m->body(*o, {});
            return;
        }
}

const std::string& HostDeviceServices_AudioCategory()
{
    return s_audioCategory;
}

void HostDeviceServices_UseScreenDouble(double scale, double nativeScale)
{
    s_screenScale = scale;
    s_screenNativeScale = nativeScale;
}

// Builds the four classes one after the other and moves each into the registry. The bodies read
// a[0] unchecked, which relies on the padding M wraps around them.
void HostDeviceServices_Register()
{
    ExtClass lf;
    lf.name = "lf_ios";
    lf.superclass = "NSObject";
    lf.make = []
    {
        auto o = std::make_unique<ExtObject>();
        // The newest instance replaces the one remembered before, so with two of them only the
        // last made hears of a resume.
        s_sharedLfIos = o.get();
        return o;
    };
    lf.methods = {
        M("Rate_new", "d", [](auto&) { return Real(0); }),
        M("ios_get_screen_scale", "d", [](auto&) { return Real(ScreenScale()); }),
        M("lf_open_url:", "v@",
          [](const std::vector<ExtValue>& a)
          {
              OpenUrl(Text(a[0]));
              return ExtValue{};
          }),
        M("ios_set_audio_playback_category", "v",
          [](auto&)
          {
              s_audioCategory = "playback";
              return ExtValue{};
          }),
        M("decode_base64:", "@*", [](const std::vector<ExtValue>& a) { return Decode(a[0].text); }),
        M("bundle_id", "@",
          [](auto&)
          {
              std::string id;
              HostAppConfig_Get("CFBundleIdentifier", &id);
              return Object(id);
          }),
        M("onResume", "v", [](auto&) { return PostResume(); }),
    };
    ExtensionClass_Register(std::move(lf));

    ExtClass delegate;
    delegate.name = "lf_ios_delegate";
    delegate.make = [] { return std::make_unique<ExtObject>(); };
    delegate.methods = {M("didBecome", "v",
                          [](auto&)
                          {
                              HostDeviceServices_OnResumeExt();
                              return ExtValue{};
                          })};
    ExtensionClass_Register(std::move(delegate));

    ExtClass rate;
    rate.name = "rate_us";
    rate.superclass = "NSObject";
    rate.make = [] { return std::make_unique<ExtObject>(); };
    rate.methods = {M("ios_rate_us", "d", [](auto&) { return Real(0); }),
                    M("decode_64:", "@@",
                      [](const std::vector<ExtValue>& a)
                      {
                          // Kept in a local because Decode takes a bare pointer, which must stay
                          // valid through the call.
                          const std::string t = Text(a[0]);
                          return Decode(t.c_str());
                      })};
    ExtensionClass_Register(std::move(rate));

    ExtClass tz;
    tz.name = "tz_class";
    tz.superclass = "NSObject";
    tz.make = [] { return std::make_unique<ExtObject>(); };
    tz.methods = {M("TZ_pack:", "d@",
                    [](const std::vector<ExtValue>& a)
                    {
                        const std::string url = Text(a[0]) + "://";
                        g_ReleaseConsoleOutput.Output("CHECK FOR:\n");
                        g_ReleaseConsoleOutput.Output("%s\n", url.c_str());
                        return Real(HostUrlOpener_CanOpen(url.c_str()) ? 1 : 0);
                    })};
    ExtensionClass_Register(std::move(tz));
}
