// The native extension bridge: the game's native extensions are classes compiled
// into the application. A class registry of our own stands in for the platform's
// class runtime: each class has a name, a superclass, a factory and its instance
// methods, each method a selector and a type string in the runtime's encoding
// (the return type, then one character per parameter: 'd' double, '*' C string,
// '@' object (a string here), 'i' 'I' int, 'f' float, 'l' 'L' long, 's' 'S' 16-bit,
// 'c' 'C' 8-bit, upper case unsigned; 'v' returns nothing).
//
// At every start of the runner (Runner_ReadOptions, once the runner has read the
// game's options) SetupExtensions makes one object of each class the
// configuration names ("VXNumExtensionClasses", "VXExtensionClass0", ...) and
// gives it onLaunch: and Init; ExtensionBridge_Call then calls a method of such an
// object by class and method name, converting the script's arguments to the
// method's parameter types and its result back to a number or a string. Failures
// are lines of the runner's log; the outputs stay untouched.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One argument or result. Numbers travel in the field of their type; '*' in text
// (a pointer the caller owns), '@' in object (a string object).
struct ExtValue
{
    double d = 0;
    int64_t i = 0;
    uint64_t u = 0;
    float f = 0;
    const char* text = nullptr;
    std::shared_ptr<const std::string> object;
};

class ExtObject;
struct ExtMethod
{
    std::string selector; // "show", "show:Arg2:"
    std::string types;    // return type then parameter types: "v", "d@i"
    std::function<ExtValue(ExtObject& self, const std::vector<ExtValue>& args)> body;
};

struct ExtClass
{
    std::string name;
    std::string superclass; // "" for a root class
    std::function<std::unique_ptr<ExtObject>()> make;
    std::vector<ExtMethod> methods; // in their declaration order
};

class ExtObject
{
  public:
    virtual ~ExtObject() = default;
    std::shared_ptr<const ExtClass> cls; // set by SetupExtensions
};

// The registry: a later class of the same name replaces the earlier one.
void ExtensionClass_Register(ExtClass cls);
void ExtensionClass_Unregister(const char* name);
const ExtClass* ExtensionClass_Find(const char* name);
// True when obj's class is the class of that name or descends from it.
bool ExtensionClass_IsKindOf(const ExtObject& obj, const char* className);
// The method of obj's class (or a superclass) with exactly this selector.
const ExtMethod* ExtensionClass_RespondsTo(const ExtObject& obj, const char* selector);

// The glue classes compiled into the application (the Extensions folder above the
// host) register themselves: each glue file adds its registration here before
// main, and every setup from the options runs them, lowest order first, after the
// host's own classes, so that a class dropped since the last start is there again.
void ExtensionBridge_AddRegistrar(int32_t order, void (*registerClasses)());

// The configuration reader: the value of a key, false when absent.
using ExtOptionReader = std::function<bool(const char* key, std::string* value)>;
// The launch options handed to onLaunch: (a text, "" when none).
void SetupExtensions(const ExtOptionReader& option, const std::string& launchOptions);
// SetupExtensions over section "iOS" of the game's options.ini (this platform has
// no application configuration besides it); no launch options.
void ExtensionBridge_SetupFromOptions();
// Sends selector to every object of the last setup that responds to it, in their
// order, with the arguments as string objects (each activation sends "onResume";
// the application's life sends the rest, iOS/iPad_RunnerAppDelegate). skipKindOf:
// an object that is a kind of this class is passed over.
void ExtensionBridge_SendToAll(const char* selector, const std::vector<std::string>& arguments = {},
                               const char* skipKindOf = nullptr);
// The objects of the last setup (their order is the configuration's).
int32_t ExtensionBridge_ObjectCount();
ExtObject* ExtensionBridge_Object(int32_t index);
// Forgets the objects (process end; tests).
void ExtensionBridge_Reset();

// Calls method of the first object that is a kind of className. argKinds: 1 a
// string argument (strings[k]), anything else a number (numbers[k]). The result
// goes to *outNumber or *outString (the text stays owned by the bridge until the
// next call).
void ExtensionBridge_Call(const char* className, const char* method, int32_t returnKind, int32_t argc,
                          const char* const* strings, const double* numbers, const int32_t* argKinds,
                          double* outNumber, const char** outString);
