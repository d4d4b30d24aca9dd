// The native extension bridge: a registered test class made and launched by the
// runner's start-up from options.ini, then called with every argument and result
// type, selector matching and the refusals.
#include "Host/Host_ExtensionBridge.h"
#include "harness/HostGame.h"
#include "Host/Host_Driver.h"
#include "Host/Host_Glue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// What the test class saw: the calls by selector and the converted arguments.
struct Probe : ExtObject
{
    // Grows over the object's whole life, launch calls included, while args below holds just the
    // values of the latest recorded call.
    std::vector<std::string> calls;
    std::vector<ExtValue> args;
    // Shared, so that asObject can hand out this very string; the bytes after the space are one
    // accented letter in UTF-8.
    std::shared_ptr<const std::string> name = std::make_shared<const std::string>("probe \xc3\xa9");
};

// Makes a method that records its call and answers with a fixed result. The first character of
// types is the result's type and the rest are one for each argument: "v@d" gives nothing back and
// takes an object and a double.
ExtMethod Method(const char* selector, const char* types, ExtValue result = {})
{
    // The selector is copied into the closure, as is the result, so the method does not depend on
    // the caller's pointer after this returns.
    return {selector, types,
            [selector = std::string(selector), result](ExtObject& self, const std::vector<ExtValue>& args)
            {
                // Holds because each class that carries these methods has a make that builds a
                // Probe.
                Probe& p = static_cast<Probe&>(self);
                p.calls.push_back(selector);
                p.args = args;
                return result;
            }};
}

ExtValue Real(double d)
{
    ExtValue v;
    v.d = d;
    return v;
}

void RegisterProbe()
{
    // One value for each result type, filled in the member that type is read from: f for "f", i
    // for "i", u for "I" and text for "*".
    ExtValue f, i, u, text;
    f.f = 0.1f;
    i.i = -7;
    // Above 2147483647, so a signed 32-bit reading would show up as -294967296.
    u.u = 4000000000u;
    text.text = "c text";
    ExtClass c;
    c.name = "VXProbe";
    c.make = [] { return std::make_unique<Probe>(); };
    // Start-up sends onLaunch: and Init. The two show selectors share their first word, so the
    // arguments must decide between them, and odd: and oddResult carry type characters that the
    // bridge refuses.
    c.methods = {Method("onLaunch:", "v@"),
                 Method("Init", "v"),
                 Method("show", "v"),
                 Method("show:Arg2:", "v@d"),
                 Method("showAll:", "vd"),
                 Method("twice:", "dd", Real(42)),
                 Method("numbers:i:f:l:L:s:S:c:C:", "viIflLsScC"),
                 Method("texts:obj:", "v*@"),
                 Method("asFloat", "f", f),
                 Method("asInt", "i", i),
                 Method("asUnsigned", "I", u),
                 Method("asText", "*", text),
                 Method("odd:", "v?"),
                 Method("oddResult", "q"),
                 {"asObject", "@", [](ExtObject& self, const std::vector<ExtValue>&)
                  {
                      // Written out rather than made by Method because the result depends on the
                      // object; this call is therefore not added to calls.
                      ExtValue v;
                      v.object = static_cast<Probe&>(self).name;
                      return v;
                  }}};
    ExtensionClass_Register(c);
    // Has no methods of its own and is never named in an options.ini here, so no object of it
    // exists when a test calls it.
    ExtClass sub;
    sub.name = "VXProbeChild";
    sub.superclass = "VXProbe";
    sub.make = [] { return std::make_unique<Probe>(); };
    ExtensionClass_Register(sub);
    // The application's life as the objects hear of it: one that responds to every
    // call, and one that is itself an application delegate.
    ExtClass life;
    life.name = "VXLife";
    life.make = [] { return std::make_unique<Probe>(); };
    life.methods = {Method("onPause", "v"),
                    Method("onResume", "v"),
                    Method("onStop", "v"),
                    Method("onOpenURL:sourceApplication:annotation:", "v@@@"),
                    Method("applicationDidEnterBackground:", "v@"),
                    Method("applicationWillEnterForeground:", "v@")};
    ExtensionClass_Register(life);
    // A copy with the same methods: any difference in the calls the two objects receive comes from
    // the superclass alone.
    ExtClass delegate = life;
    delegate.name = "VXLifeDelegate";
    delegate.superclass = "iPad_RunnerAppDelegate";
    ExtensionClass_Register(delegate);
}

class BridgeGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        RegisterProbe();
        // The bridge writes to the runner's log.
        s_log = &log;
        g_ReleaseConsoleOutput.silent = false;
        g_ReleaseConsoleOutput.SetLogCallback(
            [](const char* t)
            {
                std::string l = t;
                // Trailing newlines go, but trailing spaces stay, which is why expected lines such
                // as "End SetupExtensions " end in one.
                while (!l.empty() && l.back() == '\n')
                    l.pop_back();
                if (s_log) s_log->push_back(l);
            });
    }
    void TearDown() override
    {
        // The callback goes first, then the pointer it writes through, since the log it leads to
        // dies with the fixture. The objects and registered classes outlive a test, so they are
        // cleared here too.
        g_ReleaseConsoleOutput.SetLogCallback(nullptr);
        s_log = nullptr;
        ExtensionBridge_Reset();
        ExtensionClass_Unregister("VXProbe");
        ExtensionClass_Unregister("VXProbeChild");
        ExtensionClass_Unregister("VXLife");
        ExtensionClass_Unregister("VXLifeDelegate");
        // The names that one test registers; in the other tests these classes were never there.
        for (int i = 0; i < 40; ++i)
            ExtensionClass_Unregister(("VXMore" + std::to_string(i)).c_str());
        HostGame::TearDown();
    }
    // Starts an empty game whose options.ini holds the given [iOS] lines, with an
    // input script when one is given.
    void Start(const std::string& ios, const std::string& input = "", long long frames = 1)
    {
        const std::string game = Write(".rooms 0\n.room Start\n.endroom\n");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the driver reads it.
        std::ofstream(dir / "games" / "options.ini") << "[iOS]\n" << ios;
        // Leaves BridgeLines with this start's lines alone when a test starts twice.
        log.clear();
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + game + "\"";
        if (!input.empty())
        {
            std::ofstream(dir / "input.txt") << input;
            o.input = (dir / "input.txt").string();
        }
        EXPECT_EQ(HostDriver_Run(o), 0);
    }
    Lines BridgeLines() const
    {
        // The setup's lines, from its first to its last.
        auto first = std::find_if(log.begin(), log.end(),
                                  [](const std::string& l) { return l.rfind("Expecting ", 0) == 0; });
        // If the closing line is missing, everything up to the end of the log is returned, and if
        // the opening line is missing the result is empty; either way the comparison fails and
        // shows what was logged.
        auto end = std::find(first, log.end(), "End SetupExtensions ");
        return Lines(first, end == log.end() ? end : end + 1);
    }
    Lines log;
    // Static because the log callback is a lambda without captures and has no other way to the
    // fixture.
    static inline Lines* s_log = nullptr;
    // The index counts objects made, not entries in options.ini: in the first test VXProbe is
    // entry 1 but object 0. At least one object must exist.
    Probe& Object() { return *static_cast<Probe*>(ExtensionBridge_Object(0)); }
    // Calls method with the arguments (a string where strings[k] is given).
    void Call(const char* cls, const char* method, std::vector<const char*> strings, std::vector<double> numbers,
              double* number, const char** text)
    {
        std::vector<int32_t> kinds;
        // The strings decide the number of arguments and their kinds: {"s", nullptr} becomes kinds
        // 1 and 0, a string and then a number.
        for (const char* s : strings)
            kinds.push_back(s ? 1 : 0);
        // Pads with zeros so that both arrays have an element for each argument; two strings with
        // no numbers give {0, 0}.
        numbers.resize(strings.size());
        log.clear();
        ExtensionBridge_Call(cls, method, 0, (int32_t)strings.size(), strings.data(), numbers.data(), kinds.data(),
                             number, text);
    }
};
} // namespace

TEST_F(BridgeGame, StartUpMakesTheNamedClassesAndLaunchesThem)
{
    // Three entries but one object: the unknown class is reported and passed over, and the empty
    // name leaves no line at all.
    Start("VXNumExtensionClasses=3\nVXExtensionClass0=NoSuchClass\nVXExtensionClass1=VXProbe\nVXExtensionClass2=\n");
    EXPECT_EQ(BridgeLines(), (Lines{"Expecting 3 extensions", "Unable to create extension class NoSuchClass",
                                    "Attempting to create extension class VXProbe", "Created 1 classes ",
                                    "Calling onLaunch for extension 0 ", "Calling Init for extension 0 ",
                                    "End SetupExtensions "}));
    ASSERT_EQ(ExtensionBridge_ObjectCount(), 1);
    EXPECT_EQ(Object().calls, (Lines{"onLaunch:", "Init"}));
}

// The application's life reaches the objects that respond: resigning (onPause),
// activation (onResume), the window leaving the screen and coming back (the
// delegate's forwarded calls, not to an object that is itself a delegate), a URL
// of the application's own scheme, and the end of the run (onStop); the game
// author's delegate runs no termination of the runner's.
TEST_F(BridgeGame, TheApplicationsLifeReachesTheObjectsThatRespond)
{
    const std::string input = "0 focus lost\n1 focus gained\n2 background\n3 foreground\n"
                              "4 open myapp://open/1 com.example.source\n";
    const struct
    {
        const char* delegate;
        Lines life, delegateLife;
    } cases[] = {
        {"",
         {"onPause", "onResume", "applicationDidEnterBackground:", "applicationWillEnterForeground:",
          "onOpenURL:sourceApplication:annotation:", "onStop"},
         {"onPause", "onResume", "onOpenURL:sourceApplication:annotation:", "onStop"}},
        {"Delegate_ios",
         {"onPause", "onResume", "applicationDidEnterBackground:", "applicationWillEnterForeground:",
          "onOpenURL:sourceApplication:annotation:"},
         {"onPause", "onResume", "onOpenURL:sourceApplication:annotation:"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(*c.delegate ? c.delegate : "the runner's own delegate");
        std::ofstream(dir / "AppConfig.ini") << (*c.delegate ? std::string("VXAppDelegateClass=") + c.delegate : "");
        HostAppConfig_Reload();
        // Both cases run in one process, and each is to begin as a first start.
        g_RunnerFirstStart = true;
        Start("VXNumExtensionClasses=2\nVXExtensionClass0=VXLife\nVXExtensionClass1=VXLifeDelegate\n", input, 6);
        ASSERT_EQ(ExtensionBridge_ObjectCount(), 2);
        auto& life = *static_cast<Probe*>(ExtensionBridge_Object(0));
        auto& delegate = *static_cast<Probe*>(ExtensionBridge_Object(1));
        // The list opens with onPause because these classes have neither onLaunch: nor Init to be
        // called at launch.
        EXPECT_EQ(life.calls, c.life);
        EXPECT_EQ(delegate.calls, c.delegateLife);
        // Checked in this case alone: in the other, onStop comes after the URL and replaces args
        // with an empty list.
        if (*c.delegate)
        {
            // The URL's call is the last: its arguments are the probe's.
            ASSERT_EQ(delegate.args.size(), 3u);
            EXPECT_EQ(*delegate.args[0].object, "myapp://open/1");
            EXPECT_EQ(*delegate.args[1].object, "com.example.source");
            // The annotation arrives as an empty string object, not as a null one.
            EXPECT_EQ(*delegate.args[2].object, "");
        }
        // The next case must count calls on new objects, not on ones whose lists are already
        // filled.
        ExtensionBridge_Reset();
    }
    // The configuration is held for the whole process, so the file is removed and then read again,
    // or later tests would still see the delegate.
    std::filesystem::remove(dir / "AppConfig.ini");
    HostAppConfig_Reload();
}

TEST_F(BridgeGame, WithoutAClassCountAnEarlierSetRunsItsLaunchAgain)
{
    Start("VXNumExtensionClasses=1\nVXExtensionClass0=VXProbe\n");
    Probe* first = &Object();
    // Classes registered or replaced since then leave the objects' classes whole.
    for (int i = 0; i < 40; ++i)
    {
        ExtClass more;
        more.name = "VXMore" + std::to_string(i);
        ExtensionClass_Register(more);
    }
    // Replaces VXProbe while an object of the old registration is still alive.
    RegisterProbe();
    Start("");
    EXPECT_EQ(BridgeLines(), (Lines{"Expecting 0 extensions", "Created 1 classes ",
                                    "Calling onLaunch for extension 0 ", "Calling Init for extension 0 ",
                                    "End SetupExtensions "}));
    EXPECT_EQ(&Object(), first);
    // onLaunch: and Init from each of the two starts, on the same object.
    EXPECT_EQ(first->calls.size(), 4u);
}

TEST_F(BridgeGame, ArgumentsAndResultsConvertByTheMethodsTypes)
{
    Start("VXNumExtensionClasses=1\nVXExtensionClass0=VXProbe\n");
    double number = -1;
    const char* text = nullptr;
    Call("VXProbe", "twice", {nullptr}, {2.5}, &number, &text);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(Object().args[0].d, 2.5);

    // Nine null strings make nine numbers. Fractions are cut toward zero, so -3.7 gives -3 and
    // 255.9 gives 255.
    Call("VXProbe", "numbers", std::vector<const char*>(9, nullptr),
         {-3.7, 7.9, 0.1, -1099511627776.5, 5, 70000, -1, 300, 255.9}, &number, &text);
    const std::vector<ExtValue>& a = Object().args;
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[0].i, -3);
    EXPECT_EQ(a[1].u, 7u);
    EXPECT_EQ(a[2].f, 0.1f);
    // This is -2^40, which only fits if "l" is taken as 64 bits wide.
    EXPECT_EQ(a[3].i, -1099511627776);
    EXPECT_EQ(a[4].u, 5u);
    EXPECT_EQ(a[5].i, 4464); // 70000 as a 16-bit value
    // -1 wraps round in 16 unsigned bits: 65536 - 1.
    EXPECT_EQ(a[6].u, 65535u);
    EXPECT_EQ(a[7].i, 44); // 300 as an 8-bit value
    EXPECT_EQ(a[8].u, 255u);

    Call("VXProbe", "texts", {"a c string", "\xc3\xa9t\xc3\xa9"}, {}, &number, &text);
    EXPECT_STREQ(Object().args[0].text, "a c string");
    ASSERT_TRUE(Object().args[1].object);
    EXPECT_EQ(*Object().args[1].object, "\xc3\xa9t\xc3\xa9");
    Call("VXProbe", "texts", {"", ""}, {}, &number, &text);
    EXPECT_STREQ(Object().args[0].text, "");

    struct Result
    {
        const char* method;
        double number;
    } results[] = {{"asFloat", (double)0.1f}, {"asInt", -7}, {"asUnsigned", 4000000000.0}};
    for (const Result& r : results)
    {
        SCOPED_TRACE(r.method);
        // Cleared before each call so that the previous method's result cannot pass for this
        // one's.
        number = 0;
        Call("VXProbe", r.method, {}, {}, &number, &text);
        EXPECT_EQ(number, r.number);
    }
    Call("VXProbe", "asText", {}, {}, &number, &text);
    EXPECT_STREQ(text, "c text");
    // An object's text is the object's own.
    Call("VXProbe", "asObject", {}, {}, &number, &text);
    // Compares addresses, not characters: the text points into the string the probe holds.
    EXPECT_EQ(text, Object().name->c_str());
}

TEST_F(BridgeGame, SelectorsMatchByNameCountAndKinds)
{
    Start("VXNumExtensionClasses=1\nVXExtensionClass0=VXProbe\n");
    double number = 0;
    const char* text = nullptr;
    Call("VXProbe", "show", {}, {}, &number, &text);
    // The string fits "@" and the 3 fits "d"; the 0 only fills the string's place among the
    // numbers.
    Call("VXProbe", "show", {"s", nullptr}, {0, 3}, &number, &text);
    EXPECT_EQ(Object().calls, (Lines{"onLaunch:", "Init", "show", "show:Arg2:"}));
    // The first three fail on the count or kind of arguments, the next two on the class, and the
    // last two on a type character in a method whose name does match.
    struct Refused
    {
        const char* cls;
        const char* method;
        std::vector<const char*> strings;
        const char* line;
    } refused[] = {
        {"VXProbe", "show", {nullptr}, "Unable to find extension method show on class VXProbe"},
        {"VXProbe", "twice", {"a string"}, "Unable to find extension method twice on class VXProbe"},
        {"VXProbe", "showAll", {}, "Unable to find extension method showAll on class VXProbe"},
        {"VXProbeChild", "twice", {nullptr}, "Unable to find extension class for VXProbeChild"},
        {"Nope", "twice", {nullptr}, "Unable to find extension class for Nope"},
        {"VXProbe", "odd", {nullptr}, "Unknown argument type ?"},
        {"VXProbe", "oddResult", {}, "Extension function returning unknown type q"},
    };
    for (const Refused& r : refused)
    {
        SCOPED_TRACE(r.line);
        // A refused call must leave the caller's number as it was, so 9 has to survive.
        number = 9;
        Call(r.cls, r.method, r.strings, {}, &number, &text);
        EXPECT_NE(std::find(log.begin(), log.end(), r.line), log.end());
        EXPECT_EQ(number, 9);
    }
    ExtensionBridge_Reset();
    // The same call succeeded above; without objects it is turned away before any class or method
    // is looked up, with this one line in the log.
    Call("VXProbe", "show", {}, {}, &number, &text);
    EXPECT_EQ(log, (Lines{"Attempting to call extension function without any extensions"}));
}
