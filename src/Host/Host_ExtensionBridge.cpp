// The native extension bridge over our own class registry (see the header).
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_DeviceServices.h"
#include "Host/Host_UrlOpener.h"

#include "Files/Code/Code_Text.h"
#include "Files/Extension/Extension_Main.h"

#include "Files/IO/IniFile.h"
#include "Files/Option/Option_Main.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Shared: an object keeps its class while the registry replaces or drops it.
std::vector<std::shared_ptr<const ExtClass>>& Classes()
{
    static std::vector<std::shared_ptr<const ExtClass>> classes;
    return classes;
}

// The objects of the last start that had a class count; null before any.
std::unique_ptr<std::vector<std::unique_ptr<ExtObject>>> g_objects;
constexpr int32_t kMaxExtensionClasses = 4096;
// What the last call returned as an object: its text stays valid until the next.
std::shared_ptr<const std::string> g_lastObject;

struct Registrar
{
    int32_t order;
    void (*registerClasses)();
};
// Filled before main: function-local, so that no registrar meets it unmade.
std::vector<Registrar>& Registrars()
{
    static std::vector<Registrar> registrars;
    return registrars;
}

ExtValue Invoke(ExtObject& obj, const ExtMethod& m, std::vector<ExtValue> args = {})
{
    return m.body ? m.body(obj, args) : ExtValue{};
}

// True when the selector names the method: the name, then ':' or the end.
bool SelectorNames(const std::string& selector, const char* name)
{
    const size_t n = strlen(name);
    return selector.compare(0, n, name) == 0 && (selector.size() == n || selector[n] == ':');
}

bool FitsKind(char type, int32_t kind)
{
    const bool stringType = type == '*' || type == '@';
    return kind == 1 ? stringType : !stringType;
}

// A call without arguments takes only a method without parameters: one that
// takes some would read arguments the call never gave.
const ExtMethod* FindMethod(const ExtClass& cls, const char* name, int32_t argc, const int32_t* kinds)
{
    for (const ExtMethod& m : cls.methods)
    {
        if (!SelectorNames(m.selector, name)) continue;
        if (m.types.size() != (size_t)argc + 1) continue;
        bool fits = true;
        for (int32_t k = 0; k < argc && fits; ++k)
            fits = FitsKind(m.types[(size_t)k + 1], kinds[k]);
        if (fits) return &m;
    }
    return nullptr;
}

// The argument in the parameter's type; false for a type the bridge does not know.
// An integer parameter takes the number truncated toward zero, NaN as 0 and a
// magnitude past 64 bits as the nearest limit (never a cast out of range); the
// narrower types keep its low bits.
bool Convert(char type, const char* text, double number, ExtValue* out)
{
    const int64_t t = Real_ToInt64(number);
    switch (type)
    {
    case 'd': out->d = number; return true;
    case '*': out->text = text ? text : ""; return true;
    case '@': out->object = std::make_shared<const std::string>(text ? text : ""); return true;
    case 'I': out->u = (uint32_t)t; return true;
    case 'i': out->i = (int32_t)t; return true;
    case 'f': out->f = (float)number; return true;
    case 'l': out->i = (long)t; return true;
    case 'L': out->u = (unsigned long)t; return true;
    case 's': out->i = (int16_t)t; return true;
    case 'S': out->u = (uint16_t)t; return true;
    case 'c': out->i = (int8_t)t; return true;
    case 'C': out->u = (uint8_t)t; return true;
    default: return false;
    }
}
} // namespace

void ExtensionBridge_AddRegistrar(int32_t order, void (*registerClasses)())
{
    if (!registerClasses) return;
    auto& v = Registrars();
    // Kept sorted; equal orders keep the order they came in.
    auto at = std::upper_bound(v.begin(), v.end(), order,
                               [](int32_t o, const Registrar& r) { return o < r.order; });
    v.insert(at, {order, registerClasses});
}

void ExtensionClass_Register(ExtClass cls)
{
    auto made = std::make_shared<const ExtClass>(std::move(cls));
    for (auto& c : Classes())
        if (c->name == made->name)
        {
            c = std::move(made);
            return;
        }
    Classes().push_back(std::move(made));
}

void ExtensionClass_Unregister(const char* name)
{
    auto& v = Classes();
    for (auto it = v.begin(); it != v.end(); ++it)
        if ((*it)->name == name)
        {
            v.erase(it);
            return;
        }
}

const ExtClass* ExtensionClass_Find(const char* name)
{
    if (!name) return nullptr;
    for (const auto& c : Classes())
        if (c->name == name) return c.get();
    return nullptr;
}

bool ExtensionClass_IsKindOf(const ExtObject& obj, const char* className)
{
    // A chain of unknown or looping superclasses ends after as many steps as
    // there are classes.
    const ExtClass* c = obj.cls.get();
    for (size_t steps = 0; c && steps <= Classes().size(); ++steps)
    {
        // A superclass the registry does not hold (the runner's own application
        // delegate) is still known by its name.
        if (c->name == className || c->superclass == className) return true;
        c = c->superclass.empty() ? nullptr : ExtensionClass_Find(c->superclass.c_str());
    }
    return false;
}

const ExtMethod* ExtensionClass_RespondsTo(const ExtObject& obj, const char* selector)
{
    const ExtClass* c = obj.cls.get();
    for (size_t steps = 0; c && steps <= Classes().size(); ++steps)
    {
        for (const ExtMethod& m : c->methods)
            if (m.selector == selector) return &m;
        c = c->superclass.empty() ? nullptr : ExtensionClass_Find(c->superclass.c_str());
    }
    return nullptr;
}

void SetupExtensions(const ExtOptionReader& option, const std::string& launchOptions)
{
    std::string value;
    const bool given = option && option("VXNumExtensionClasses", &value);
    const int32_t n = given ? (int32_t)strtol(value.c_str(), nullptr, 10) : 0;
    g_ReleaseConsoleOutput.Output("Expecting %d extensions\n", n);
    // Without a positive count the objects of an earlier start are launched again.
    if (given && n >= 1)
    {
        auto objects = std::make_unique<std::vector<std::unique_ptr<ExtObject>>>();
        // A damaged count must not stall the start: no configuration names more
        // classes than this.
        const int32_t scanned = std::min(n, kMaxExtensionClasses);
        objects->reserve((size_t)std::min(scanned, 64));
        for (int32_t i = 0; i < scanned; ++i)
        {
            char key[512];
            snprintf(key, sizeof key, "VXExtensionClass%d", i);
            std::string name;
            if (!option(key, &name) || name.empty()) continue;
            std::shared_ptr<const ExtClass> cls;
            for (const auto& c : Classes())
                if (c->name == name) cls = c;
            if (!cls || !cls->make)
            {
                g_ReleaseConsoleOutput.Output("Unable to create extension class %s\n", name.c_str());
                continue;
            }
            g_ReleaseConsoleOutput.Output("Attempting to create extension class %s\n", name.c_str());
            std::unique_ptr<ExtObject> obj = cls->make();
            if (!obj) continue;
            obj->cls = cls;
            objects->push_back(std::move(obj));
        }
        g_objects = std::move(objects);
    }
    if (!g_objects) return;
    g_ReleaseConsoleOutput.Output("Created %d classes \n", (int)g_objects->size());
    for (size_t i = 0; i < g_objects->size(); ++i)
    {
        ExtObject& obj = *(*g_objects)[i];
        if (const ExtMethod* m = ExtensionClass_RespondsTo(obj, "onLaunch:"))
        {
            g_ReleaseConsoleOutput.Output("Calling onLaunch for extension %d \n", (int)i);
            ExtValue options;
            options.object = std::make_shared<const std::string>(launchOptions);
            Invoke(obj, *m, {options});
        }
        if (const ExtMethod* m = ExtensionClass_RespondsTo(obj, "Init"))
        {
            g_ReleaseConsoleOutput.Output("Calling Init for extension %d \n", (int)i);
            Invoke(obj, *m);
        }
    }
    g_ReleaseConsoleOutput.Output("End SetupExtensions \n");
}

void ExtensionBridge_SetupFromOptions()
{
    // The host's own device service classes are there for every start.
    HostDeviceServices_Register();
    for (const Registrar& r : Registrars())
        r.registerClasses();
    SetupExtensions(
        [](const char* key, std::string* value)
        {
            IniKey* k = g_pOptionsFile ? g_pOptionsFile->FindKey("iOS", key) : nullptr;
            if (!k || !k->value) return false;
            *value = k->value;
            return true;
        },
        "");
    // The glue asks which of the declared schemes the desktop can open; the
    // answers are gathered now, off the main thread, while the game loads.
    HostUrlOpener_Prefetch();
}

void ExtensionBridge_SendToAll(const char* selector, const std::vector<std::string>& arguments,
                               const char* skipKindOf)
{
    if (!g_objects || !selector) return;
    std::vector<ExtValue> args(arguments.size());
    for (size_t k = 0; k < arguments.size(); ++k)
        args[k].object = std::make_shared<const std::string>(arguments[k]);
    // By index, the count read afresh after every call: a call may add or drop objects.
    for (size_t i = 0; g_objects && i < g_objects->size(); ++i)
    {
        ExtObject& obj = *(*g_objects)[i];
        if (skipKindOf && ExtensionClass_IsKindOf(obj, skipKindOf)) continue;
        if (const ExtMethod* m = ExtensionClass_RespondsTo(obj, selector))
            // A method takes its own parameters' worth, never more than were given.
            if (m->types.size() == args.size() + 1) Invoke(obj, *m, args);
    }
}

int32_t ExtensionBridge_ObjectCount() { return g_objects ? (int32_t)g_objects->size() : 0; }

ExtObject* ExtensionBridge_Object(int32_t index)
{
    return index >= 0 && index < ExtensionBridge_ObjectCount() ? (*g_objects)[(size_t)index].get() : nullptr;
}

void ExtensionBridge_Reset()
{
    g_objects.reset();
    g_lastObject.reset();
}

void ExtensionBridge_Call(const char* className, const char* method, int32_t, int32_t argc,
                          const char* const* strings, const double* numbers, const int32_t* argKinds,
                          double* outNumber, const char** outString)
{
    if (!g_objects)
    {
        g_ReleaseConsoleOutput.Output("Attempting to call extension function without any extensions\n");
        return;
    }
    const ExtClass* cls = ExtensionClass_Find(className);
    ExtObject* target = nullptr;
    for (auto& obj : *g_objects)
        if (cls && ExtensionClass_IsKindOf(*obj, className))
        {
            target = obj.get();
            break;
        }
    if (!target)
    {
        g_ReleaseConsoleOutput.Output("Unable to find extension class for %s\n", className ? className : "");
        return;
    }
    const ExtMethod* m = argc < 0 ? nullptr : FindMethod(*cls, method ? method : "", argc, argKinds);
    if (!m)
    {
        g_ReleaseConsoleOutput.Output("Unable to find extension method %s on class %s\n", method ? method : "", className);
        return;
    }
    std::vector<ExtValue> args((size_t)argc);
    for (int32_t k = 0; k < argc && (size_t)k + 1 < m->types.size(); ++k)
    {
        const char type = m->types[(size_t)k + 1];
        if (!Convert(type, strings ? strings[k] : nullptr, numbers ? numbers[k] : 0.0, &args[(size_t)k]))
            g_ReleaseConsoleOutput.Output("Unknown argument type %c\n", type);
    }
    ExtValue r = Invoke(*target, *m, std::move(args));
    const char type = m->types.empty() ? 'v' : m->types[0];
    switch (type)
    {
    case 'd': *outNumber = r.d; break;
    case '*': *outString = r.text; break;
    case '@':
        g_lastObject = r.object;
        *outString = g_lastObject ? g_lastObject->c_str() : nullptr;
        break;
    case 'c':
    case 'i':
    case 's':
    case 'l': *outNumber = (double)r.i; break;
    case 'C':
    case 'I':
    case 'S':
    case 'L': *outNumber = (double)r.u; break;
    case 'f': *outNumber = (double)r.f; break;
    case 'v': break;
    default: g_ReleaseConsoleOutput.Output("Extension function returning unknown type %c\n", type);
    }
}

static const bool s_extensionHostOpsFilled = []
{
    g_ExtensionHostOps = {ExtensionBridge_SetupFromOptions, ExtensionBridge_Call};
    return true;
}();
