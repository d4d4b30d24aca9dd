// The Misc family's external-call builtins (external_define, external_call,
// external_free), the clipboard builtins over the host's pasteboard, and the
// extension package queries (extension_exists .. extension_get_option_value).
#include "Files/Function/Function_MiscBuiltins.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Args.h"
#include "Files/IO/IO_Clipboard.h"

#include <string>

namespace
{
// ---- external calls ----------------------------------------------------------------------

void F_ExternalDefine(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Misc_SetUndefined(result);
    // Set before the checks, so each error return below hands the script -1, which external_call
    // in turn accepts without calling anything.
    RValue_SetReal(result, -1);
    // The arguments are library, name, family, result type and parameter count, then one type per
    // parameter; two parameters make 7 arguments. The first test keeps args[4] from being read
    // when it is absent, and together they ensure n is not negative.
    if (argc <= 4 || argc != VXGI32(args, 4) + 5)
    {
        VM_Error("Wrong number of arguments to external_define()");
        return;
    }
    const int32_t n = argc - 5;
    // Must come before the loop, which fills flags without a bound of its own.
    if (n > EXTENSION_MAX_ARGS)
    {
        VM_Error("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t flags[EXTENSION_MAX_ARGS] = {};
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t type = VXGI32(args, 5 + i);
        // Up to four parameters may mix strings and numbers. From five on, any type other than 0
        // is refused, not just 1.
        if (n > 4 && type != 0)
        {
            VM_Error("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        // Only type 1 marks a string; with four parameters or fewer, any other value is treated as
        // a number.
        flags[i] = type == 1 ? 1 : 0;
    }
    const char* library = VXGS(args, 0);
    const char* name = VXGS(args, 1);
    const int32_t family = VXGI32(args, 2);
    const bool resultIsString = VXGI32(args, 3) == 1;
    const int32_t index = Extension_DefineExternal(library, name, family, n, flags, resultIsString);
    if (index < 0)
    {
        VM_Error("Error defining an external function.");
        return;
    }
    // This index is the handle a script passes as the first argument of external_call.
    RValue_SetReal(result, index);
}

void F_ExternalCall(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // A call without arguments is treated like one with a negative index: the result is -1 and no
    // error is raised, so the -1 of a failed external_define can be passed in.
    const int32_t index = argc >= 1 ? VXGI32(args, 0) : -1;
    if (index < 0)
    {
        Misc_SetUndefined(result);
        RValue_SetReal(result, -1);
        return;
    }
    // The index is stripped before the call: external_call(index, a, b) has argc 3 and passes on 2
    // arguments starting at a. The result is not reset on this path but handed over as it came in.
    Extension_CallNative(self, other, index, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // Takes the library's name as given to external_define, not the index that call returned.
    Extension_FreeLibrary(VXGS(args, 0));
}

// ---- the clipboard --------------------------------------------------------------------------

void F_ClipboardHasText(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Misc_SetUndefined(result);
    RValue_SetBool(result, Clipboard_HasText());
}

void F_ClipboardSetText(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // A string value is used directly, and one with a null pStr leaves the clipboard alone. Other
    // kinds go through VXGS to get their text. The result is 0 in each case.
    if (RValue_Kind(args[0]) == RVK_String && args[0].pStr) Clipboard_SetText(RValue_StringText(args[0]));
    else if (RValue_Kind(args[0]) != RVK_String) Clipboard_SetText(VXGS(args, 0));
    RValue_SetReal(result, 0);
}

void F_ClipboardGetText(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    std::string text;
    // Returns before result is touched, so without clipboard text it keeps whatever it held on
    // entry.
    if (!Clipboard_GetText(&text)) return;
    Misc_SetUndefined(result);
    RValue_SetString(&result, text.c_str());
}

// ---- extension packages -----------------------------------------------------------------------

// The package named by the first argument; false (result undefined, message
// raised) when the argument count is not the builtin's own.
bool Package(RValue& result, int32_t argc, RValue* args, int32_t wanted, const char* message, int32_t* package)
{
    Misc_SetUndefined(result);
    // The count is checked before the name is read, so args[0] is not touched in a call without
    // arguments.
    if (argc != wanted)
    {
        VM_Error("%s", message);
        return false;
    }
    *package = Extension_FindPackage(VXGS(args, 0));
    // True says only that the argument count was right. An unknown name also gets here, with the
    // negative index that F_ExtensionExists tests for.
    return true;
}

void F_ExtensionExists(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Left without a value because Package writes it whenever it returns true, and it is read only
    // then.
    int32_t p;
    // An unknown package is an ordinary answer of 0 here, not an error.
    if (Package(result, argc, args, 1, "extension_exists() - requires one argument to be passed in", &p))
        RValue_SetReal(result, p >= 0 ? 1 : 0);
}

void F_ExtensionGetVersion(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t p;
    // The index is passed on without a test for an unknown package, here and in the option
    // builtins below, so the Extension functions receive a negative one as it is.
    if (Package(result, argc, args, 1, "extension_get_version() - requires one argument to be passed in", &p))
        Extension_GetVersion(p, &result);
}

void F_ExtensionGetOptions(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t p;
    if (Package(result, argc, args, 1, "extension_get_options() - requires one argument to be passed in", &p))
        Extension_GetOptions(p, &result);
}

void F_ExtensionGetOptionCount(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t p;
    if (Package(result, argc, args, 1, "extension_get_option_count() - requires one argument to be passed in", &p))
        Extension_GetOptionCount(p, &result);
}

void F_ExtensionGetOptionNames(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t p;
    if (Package(result, argc, args, 1, "extension_get_option_names() - requires one argument to be passed in", &p))
        Extension_GetOptionNames(p, &result);
}

void F_ExtensionGetOptionValue(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t p;
    // The option name in args[1] is read only after Package has confirmed that there are two
    // arguments.
    if (Package(result, argc, args, 2, "extension_get_option_value() - requires two arguments to be passed in", &p))
        Extension_GetOptionValue(p, VXGS(args, 1), &result);
}
} // namespace

void Misc_AddExternalFunctions()
{
    // The two rows with -1 take a variable number of arguments and check argc in their own code.
    static const BuiltinEntry kExternal[] = {
        {"external_define", F_ExternalDefine, -1},
        {"external_call", F_ExternalCall, -1},
        {"external_free", F_ExternalFree, 1},
    };
    Function_AddTable(kExternal);
}

void Misc_AddClipboardFunctions()
{
    static const BuiltinEntry kClipboard[] = {
        {"clipboard_has_text", F_ClipboardHasText, 0},
        {"clipboard_set_text", F_ClipboardSetText, 1},
        {"clipboard_get_text", F_ClipboardGetText, 0},
    };
    Function_AddTable(kClipboard);
}

void Misc_AddExtensionFunctions()
{
    // Each count here is repeated as the wanted argument of the builtin's Package call, and in its
    // message; change them together.
    static const BuiltinEntry kExtension[] = {
        {"extension_exists", F_ExtensionExists, 1},
        {"extension_get_version", F_ExtensionGetVersion, 1},
        {"extension_get_options", F_ExtensionGetOptions, 1},
        {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
        {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
        {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
    };
    Function_AddTable(kExtension);
}
