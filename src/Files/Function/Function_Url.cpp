// The URL, rating and cloud builtins (see the header).
#include "Files/Function/Function_Url.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_Device.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace
{
constexpr const char* kNoProtocol = "Protocol missing from URL. Should start with http, https, mailto etc or reference "
                                    "a saved or included file.";
constexpr const char* kNotSupported = "Requested URI protocol is not supported.";
// Applied to the finished file URL, so the encoding counts: an escaped byte takes three characters
// of the limit.
constexpr size_t kMaxUrl = 1024;

// A letter, then letters, digits, "+", "-" or "." up to the colon at `colon`.
bool IsScheme(const char* text, size_t colon)
{
    // A colon at the very start leaves no scheme, so ":x" fails before any letter is looked at.
    // The cast is needed because isalpha is undefined for negative char values.
    if (colon == 0 || !isalpha((unsigned char)text[0])) return false;
    for (size_t i = 1; i < colon; ++i)
    {
        const unsigned char c = (unsigned char)text[i];
        if (!isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The full path of a file of the save area, else of the bundle; "" when neither has it.
std::string LocalPath(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    // The save area is asked first, so a saved file hides a bundled one of the same name. A path
    // that cannot be built, or comes out empty, falls through to the next place.
    if (LoadSave_SaveFileExists(name) && LoadSave_GetSavePath(path, name) == 0 && path[0]) return path;
    if (LoadSave_BundleFileExists(name) && LoadSave_GetBundlePath(path, name) == 0 && path[0]) return path;
    return std::string();
}

// "file://" and the absolute path, every byte but the unreserved ones and "/"
// percent-encoded (a bare "file:/" before an absolute path would name its first
// folder as a host).
std::string FileUrl(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path)
        if (isalnum(c) || strchr("-._~/", c))
            url += (char)c;
        else
        {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    return url;
}

// Resolves first and opens only when no message came back, so a rejected text does not reach the
// host.
void Open(const char* text)
{
    std::string message;
    const std::string url = Url_Resolve(text, &message);
    if (!message.empty())
    {
        VM_Error("%s", message.c_str());
        return;
    }
    // The host hook may be unset, and then nothing opens and no error is raised.
    if (!url.empty() && g_DeviceHostOps.openUrl) g_DeviceHostOps.openUrl(url.c_str());
}

// Shared body of the three url_open builtins, which differ only in the argument count they demand.
// The result is 0 on every path, so a script cannot tell from it whether something opened.
void UrlOpen(RValue& result, int32_t argc, RValue* args, int32_t wanted)
{
    RValue_SetReal(result, 0);
    if (argc != wanted)
    {
        VM_Error("Illegal argument count");
        return;
    }
    // Only the first argument is checked and read. The further ones count towards argc and nothing
    // else.
    if (RValue_Kind(args[0]) != RVK_String)
    {
        VM_Error("Illegal argument type");
        return;
    }
    Open(VXGS(args, 0));
}
void F_UrlOpen(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    UrlOpen(result, argc, args, 1);
}
void F_UrlOpenExt(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    UrlOpen(result, argc, args, 2);
}
void F_UrlOpenFull(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    UrlOpen(result, argc, args, 3);
}

void F_UrlGetDomain(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetString(&result, "localhost");
}

// The rating prompt of older systems only; the supported ones show nothing.
void F_ShopLeaveRating(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

// Raises the error itself, so the callers only have to return, with the 0 they have already put in
// the result.
bool CloudArgs(int32_t argc, RValue* args)
{
    if (argc != 2)
    {
        VM_Error("Illegal argument count");
        return false;
    }
    if (RValue_Kind(args[0]) != RVK_String || RValue_Kind(args[1]) != RVK_String)
    {
        VM_Error("Illegal argument type");
        return false;
    }
    return true;
}

void F_CloudFileSave(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0);
    if (!CloudArgs(argc, args)) return;
    const char* name = VXGS(args, 0);
    // Read whole as the cloud would take it; no service takes it here.
    int32_t length = 0;
    char* data = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &length) : nullptr;
    // The bundle is tried when the save area lacks the file and also when reading it there failed.
    if (!data && LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &length);
    if (!data)
    {
        // An unreadable file is reported on the console and by the result 0, not as a script
        // error.
        g_ConsoleOutput.Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    // The buffer belongs to this routine and is released unused. Only the fact that the file could
    // be read decides the result.
    MemMgr_Free(data);
    RValue_SetReal(result, AsyncEvent_NextId());
}

void F_CloudStringSave(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0);
    if (!CloudArgs(argc, args)) return;
    RValue_SetReal(result, AsyncEvent_NextId());
}

void F_CloudSynchronise(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, AsyncEvent_NextId());
}
} // namespace

std::string Url_Resolve(const char* text, std::string* message)
{
    // Cleared first, so that an empty message on return means no error, whatever the caller's
    // string held before. The pointer itself must not be null.
    message->clear();
    if (!text) return std::string();
    const char* colon = strchr(text, ':');
    // "C:\a.txt" has its colon at offset 1 and is treated as a file name, which also rules out
    // one-letter schemes.
    if (!colon || colon - text == 1)
    {
        // A file name (a drive letter is no scheme).
        const std::string path = LocalPath(text);
        const std::string url = path.empty() ? path : FileUrl(path);
        // A file found in neither place and a URL over the limit end in the same message.
        if (url.empty() || url.size() > kMaxUrl)
        {
            *message = kNoProtocol;
            return std::string();
        }
        return url;
    }
    if (!IsScheme(text, (size_t)(colon - text)))
    {
        *message = kNoProtocol;
        return std::string();
    }
    // The compared lengths include the colon, so only the exact schemes match: "FILE:/x" is
    // refused, while "filex:y" passes on.
    if (strncasecmp(text, "file:", 5) == 0 || strncasecmp(text, "javascript:", 11) == 0)
    {
        *message = kNotSupported;
        return std::string();
    }
    // An accepted URL goes back exactly as given, without any encoding.
    return text;
}

void InitUrlFunctions()
{
    // The counts 1, 2 and 3 match the ones the routines pass to UrlOpen, which checks them again.
    // Change both together.
    Function_Add("url_open", F_UrlOpen, 1, false);
    Function_Add("url_open_ext", F_UrlOpenExt, 2, false);
    Function_Add("url_open_full", F_UrlOpenFull, 3, false);
    Function_Add("url_get_domain", F_UrlGetDomain, 0, false);
    Function_Add("shop_leave_rating", F_ShopLeaveRating, 4, false);
    Function_Add("cloud_file_save", F_CloudFileSave, 2, false);
    Function_Add("cloud_string_save", F_CloudStringSave, 2, false);
    Function_Add("cloud_synchronise", F_CloudSynchronise, 0, false);
}
