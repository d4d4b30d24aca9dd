// The extension layer (see the header).
//
// Index of this file
//   [SECTION] The package table and the chunk reader
//   [SECTION] Libraries and the binding table
//   [SECTION] Native dispatch
//   [SECTION] Preparation and calls
//   [SECTION] Initialisation and finalisation
//   [SECTION] Lookups and package queries
#include "Files/Extension/Extension_Main.h"

#include "Files/Base/Base64.h"
#include "Files/Base/Utf8.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Extension.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/Words.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// =============================================================================
// [SECTION] The package table and the chunk reader
// =============================================================================

ExtensionHostOps g_ExtensionHostOps;

namespace
{
// The position in this table is the package number the queries take. The table owns the records
// and g_functions only points into them, so after a chunk is loaded or reset, Extension_Prepare
// has to run again before functions are called by id.
std::vector<std::unique_ptr<CExtensionPackage>> g_packages; // null: an empty slot

// Ids index tables of this many entries at most: a larger id is a damaged chunk.
constexpr int32_t kMaxFunctionId = 1 << 20;

// Reads words and strings at absolute offsets of the archive, each checked against
// its size; the first failure sticks.
struct ChunkReader
{
    const uint8_t* base;
    uint32_t size;
    // Once this is false, U32 gives 0 and Text gives null. The readers can therefore run on
    // through a damaged record without testing each step, as long as they return ok at the end.
    bool ok = true;

    uint32_t U32(uint32_t at)
    {
        // Testing at > size first keeps size - at from wrapping. In an archive of 100 bytes, a
        // word at 96 is read, while one at 98 has just two bytes left and fails.
        if (!ok || at > size || size - at < 4)
        {
            ok = false;
            return 0;
        }
        return Words_ReadU32(base + at);
    }
    // A list of count words from at on must lie inside the archive.
    bool List(uint32_t at, uint32_t count)
    {
        // The room is divided by 4 because count * 4 could overflow 32 bits: 0x40000000 words
        // would come out as 0 bytes. With size 100 and at 20, a count of 20 fits and 21 fails.
        if (ok && (at > size || (size - at) / 4 < count)) ok = false;
        return ok;
    }
    // The text at offset (0: null); a text that runs past the end fails.
    const char* Text(uint32_t offset)
    {
        if (!ok || offset == 0) return nullptr;
        // The terminator has to be found inside the archive, otherwise the string functions that
        // later take this pointer would read beyond the block.
        if (offset >= size || !memchr(base + offset, 0, size - offset))
        {
            ok = false;
            return nullptr;
        }
        // The pointer leads into the archive itself. The records keep their own copies through
        // CExtensionText::Set, so they don't depend on the archive staying loaded.
        return (const char*)base + offset;
    }
};

bool ReadFunction(ChunkReader& r, uint32_t at, CExtensionFunction* f)
{
    f->SetName(r.Text(r.U32(at)));
    const int32_t id = (int32_t)r.U32(at + 4);
    // The id becomes a table index in Extension_Prepare, so this limit caps those tables at
    // 1048577 entries. A stored word of 0x80000000 or more turns negative in the cast and is
    // refused as well.
    if (id < 0 || id > kMaxFunctionId) r.ok = false;
    f->SetId(id);
    f->SetKind((int32_t)r.U32(at + 8));
    f->SetReturnKind((int32_t)r.U32(at + 12));
    f->SetExternalName(r.Text(r.U32(at + 16)));
    const uint32_t argc = r.U32(at + 20);
    if (!r.List(at + 24, argc) || argc > INT32_MAX) return r.ok = false;
    // The declared count is kept whole even though at most 16 kinds are stored. A function
    // declared with 20 arguments stays at 20, which is how Extension_BindFunction recognises and
    // refuses it.
    f->SetArgCount((int32_t)argc);
    for (uint32_t l = 0; l < argc && l < (uint32_t)EXTENSION_MAX_ARGS; ++l)
        f->SetArgKind((int32_t)l, (int32_t)r.U32(at + 24 + 4 * l));
    return r.ok;
}

bool ReadFile(ChunkReader& r, uint32_t at, CExtensionFile* file)
{
    // The words are the file name, finalisation function, initialisation function, kind and
    // function count, followed by one offset per function. Finalisation comes before
    // initialisation, so these reads must not be reordered by habit.
    file->SetFileName(r.Text(r.U32(at)));
    file->SetFinalFunction(r.Text(r.U32(at + 4)));
    file->SetInitFunction(r.Text(r.U32(at + 8)));
    file->SetKind((int32_t)r.U32(at + 12));
    const uint32_t n = r.U32(at + 16);
    if (!r.List(at + 20, n)) return false;
    // List has already shown that n offsets fit in the archive, so a damaged count can't ask for
    // more records than the archive has words.
    file->SetFunctionCount((int32_t)n);
    for (uint32_t k = 0; k < n && r.ok; ++k)
    {
        // A function slot of 0 keeps its default record (no name: never found).
        const uint32_t offset = r.U32(at + 20 + 4 * k);
        if (offset) ReadFunction(r, offset, file->GetFunction((int32_t)k));
    }
    return r.ok;
}

// The file list and the option list are both optional, with an offset of 0 for none. Each starts
// with its count: a list at 200 with three entries has the count at 200 and the offsets at 204,
// 208 and 212. An entry whose offset is 0 keeps its default record, so the entries after it hold
// their positions.
bool ReadPackage(ChunkReader& r, uint32_t at, CExtensionPackage* p)
{
    p->SetFolder(r.Text(r.U32(at)));
    p->SetName(r.Text(r.U32(at + 4)));
    p->SetVersion(r.Text(r.U32(at + 8)));
    p->SetClassName(r.Text(r.U32(at + 12)));
    if (const uint32_t files = r.U32(at + 16))
    {
        const uint32_t n = r.U32(files);
        if (!r.List(files + 4, n)) return false;
        p->SetFileCount((int32_t)n);
        for (uint32_t j = 0; j < n && r.ok; ++j)
            if (const uint32_t offset = r.U32(files + 4 + 4 * j)) ReadFile(r, offset, p->GetFile((int32_t)j));
    }
    if (const uint32_t options = r.U32(at + 20))
    {
        const uint32_t n = r.U32(options);
        if (!r.List(options + 4, n)) return false;
        p->SetOptionCount((int32_t)n);
        for (uint32_t j = 0; j < n && r.ok; ++j)
        {
            const uint32_t offset = r.U32(options + 4 + 4 * j);
            if (!offset) continue;
            CExtensionOption* o = p->GetOption((int32_t)j);
            o->SetName(r.Text(r.U32(offset)));
            o->SetValue(r.Text(r.U32(offset + 4)));
            o->SetKind((int32_t)r.U32(offset + 8));
        }
    }
    return r.ok;
}
} // namespace

void Extension_Reset()
{
    g_packages.clear();
}

bool Extension_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* block, uint32_t blockSize)
{
    Extension_Reset();
    // A chunk of size 0 is a success that leaves no packages. A size of 1 to 3 can't hold the
    // count word and fails.
    if (!payload || !block || payload < block || size < 4) return size == 0;
    ChunkReader r{block, blockSize};
    // Offsets in the chunk count from the start of the block, not of the payload, so the payload's
    // own position is converted too. A payload 1000 bytes into the block has its count at 1000 and
    // its first package offset at 1004.
    const uint32_t at = (uint32_t)(payload - block);
    const uint32_t n = r.U32(at);
    if (!r.List(at + 4, n) || n > size / 4) return false;
    g_packages.resize(n);
    for (uint32_t i = 0; i < n && r.ok; ++i)
    {
        const uint32_t offset = r.U32(at + 4 + 4 * i);
        if (!offset) continue;
        g_packages[i] = std::make_unique<CExtensionPackage>();
        ReadPackage(r, offset, g_packages[i].get());
    }
    // Loading is all or nothing: one bad offset drops the packages read before it too, so later
    // code doesn't meet a half-filled table.
    if (!r.ok) Extension_Reset();
    return r.ok;
}

int32_t Extension_PackageCount() { return (int32_t)g_packages.size(); }

// An index out of range and an empty slot both give null, so a caller looping up to
// Extension_PackageCount still has to test each result.
CExtensionPackage* Extension_GetPackage(int32_t index)
{
    return index >= 0 && index < Extension_PackageCount() ? g_packages[(size_t)index].get() : nullptr;
}

// =============================================================================
// [SECTION] Libraries and the binding table
// =============================================================================

namespace
{
struct ExtensionBinding
{
    std::string library; // the resolved path the library was opened with
    void* handle = nullptr;
    std::string externalName;
    void* entry = nullptr;
    int32_t callKind = 0; // 0 or 1: the native call families
    int32_t argc = 0;
    int32_t stringFlags[EXTENSION_MAX_ARGS] = {};
    bool resultIsString = false;
};
// A position in this vector is the binding number that g_bindingIndex and the callers of
// Extension_DefineExternal hold. Freeing a library clears the entries' pointers but keeps the
// entries, so the other numbers stay valid.
std::vector<std::unique_ptr<ExtensionBinding>> g_bindings;

bool EndsWith(const char* name, const char* suffix)
{
    const size_t n = strlen(name), s = strlen(suffix);
    // The length test comes first, since name + n - s would point before the start of a name
    // shorter than the suffix.
    return n >= s && strcmp(name + n - s, suffix) == 0;
}

// True when a real path lies in the directory root (a real path ending in "/").
bool Inside(const char* path, const char* root)
{
    if (!root || !*root) return false;
    char real[PATH_MAX];
    if (!realpath(root, real)) return false;
    std::string r = real;
    // Without the closing slash the prefix test would also accept a sibling directory:
    // "/data/game2/x.so" begins with "/data/game".
    if (r.empty() || r.back() != '/') r += '/';
    return strncmp(path, r.c_str(), r.size()) == 0;
}

void HandOverCallbacks(ExtensionBinding& b)
{
    // A library takes part by exporting a function whose name contains this text. It is called on
    // each successful bind, including a repeated one, so its code must bear being called more than
    // once.
    if (b.externalName.find("RegisterCallbacks") == std::string::npos) return;
    using Register = void (*)(void*, void*, void*, void*);
    // The library gets four bare pointers in this fixed order: post an event, create a map, add a
    // number, add a string. No types are checked across the call, so changing the order or a
    // signature breaks libraries already built.
    reinterpret_cast<Register>(b.entry)(reinterpret_cast<void*>(&AsyncEvent_Post),
                                        reinterpret_cast<void*>(&AsyncMap_Create),
                                        reinterpret_cast<void*>(&DsMap_AddReal),
                                        reinterpret_cast<void*>(&DsMap_AddString));
}

// Flags from argc on are cleared, so nothing remains of an earlier, longer description. Null flags
// mean that the arguments are all numbers.
void Describe(ExtensionBinding& b, int32_t argc, const int32_t* stringFlags, bool resultIsString)
{
    b.argc = argc;
    for (int32_t i = 0; i < EXTENSION_MAX_ARGS; ++i)
        b.stringFlags[i] = stringFlags && i < argc ? stringFlags[i] : 0;
    b.resultIsString = resultIsString;
}
} // namespace

bool Extension_ResolveLibraryPath(const char* name, char* path, size_t pathSize)
{
    if (!path || pathSize == 0) return false;
    // The caller's buffer is emptied before the checks, so after a refusal it holds an empty
    // string and not an old path.
    path[0] = 0;
    if (!name || !*name || name[0] == '/' || name[0] == '\\') return false;
    const char* bundle = iOS_GetBundlePath();
    if (!bundle || !*bundle) return false;
    char joined[LOADSAVE_PATH_MAX], lexical[LOADSAVE_PATH_MAX];
    // snprintf returns the length it needed, so a result equal to the buffer size already means
    // that the text was cut.
    if (snprintf(joined, sizeof joined, "%s%s", bundle, name) >= (int)sizeof joined) return false;
    if (!LoadSave_StandardisePath(joined, lexical, sizeof lexical - 1) || !LoadSave_IsUnder(lexical, bundle))
        return false;
    // Links are followed before the checks: a link in the bundle that points into
    // the save area (or anywhere else) is refused.
    char real[PATH_MAX];
    // realpath fails for a path that doesn't exist, so a missing library stops here, before dlopen
    // is tried.
    if (!realpath(lexical, real)) return false;
    // Both tests are needed, because the save directory may lie below the bundle directory and
    // would then pass the first one.
    if (!Inside(real, bundle) || Inside(real, iOS_GetSavePath())) return false;
    if (strlen(real) >= pathSize) return false;
    memcpy(path, real, strlen(real) + 1);
    return true;
}

void* Extension_LoadLibrary(const char* fileName, char* path, size_t pathSize)
{
    // The comparison is case-sensitive. A file with another extension gives null without a
    // message, and Extension_Prepare then routes its functions to the class call.
    if (!fileName || !EndsWith(fileName, ".so")) return nullptr;
    char resolved[EXTENSION_PATH_SIZE];
    if (!Extension_ResolveLibraryPath(fileName, resolved, sizeof resolved))
    {
        g_ConsoleOutput.Output("Extension library %s is not a file of the game's bundle\n", fileName);
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at the
    // first call. RTLD_LOCAL keeps this library's symbols out of the lookups of libraries loaded
    // later.
    void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        const char* why = dlerror();
        g_ConsoleOutput.Output("Unable to load extension library %s (%s)\n", fileName, why ? why : "");
        return nullptr;
    }
    if (path && pathSize)
    {
        // The resolved path, not the name passed in, goes back to the caller. Bindings are stored
        // under it, and Extension_FreeLibrary resolves its name again to find them. strncpy leaves
        // a full buffer unterminated, hence the line after it.
        strncpy(path, resolved, pathSize - 1);
        path[pathSize - 1] = 0;
    }
    return handle;
}

// Returns the binding number, or -1. A pair of library path and external name has one entry:
// binding it again updates that entry and returns the same number, so numbers handed out earlier
// stay usable.
int32_t Extension_BindFunction(void* handle, const char* library, const char* externalName, int32_t family,
                               int32_t argc, const int32_t* stringFlags, bool resultIsString)
{
    if (!handle || !library || !externalName) return -1;
    // The argument limits hold for a binding that is described again too: the
    // dispatchers marshal at most 16 arguments and strings only up to 4.
    if (argc > EXTENSION_MAX_ARGS)
    {
        g_ConsoleOutput.Output("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n",
                               externalName, argc);
        return -1;
    }
    // Five numbers pass, while four numbers and one string are refused. Null flags count as all
    // numbers and skip this test.
    if (argc > 4 && stringFlags)
        for (int32_t i = 0; i < argc; ++i)
            if (stringFlags[i])
            {
                g_ConsoleOutput.Output(
                    "ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n",
                    externalName);
                return -1;
            }
    // A record whose count was never set carries -1 and is bound as a function without arguments.
    if (argc < 0) argc = 0;
    for (size_t i = 0; i < g_bindings.size(); ++i)
    {
        ExtensionBinding* b = g_bindings[i].get();
        if (!b || b->library != library || b->externalName != externalName) continue;
        if (!b->handle)
        {
            // Freed since: bound again from the library opened now.
            b->handle = handle;
            b->entry = dlsym(handle, externalName);
            // If the symbol is gone now, the handle is cleared again, so the entry still counts as
            // freed and Extension_CallNative leaves its result at 0.
            if (!b->entry) b->handle = nullptr;
        }
        // The new description replaces the old one for everyone who holds this number, and calls
        // must use the new argument count from here on.
        Describe(*b, argc, stringFlags, resultIsString);
        if (b->entry) HandOverCallbacks(*b);
        return (int32_t)i;
    }
    void* entry = dlsym(handle, externalName);
    if (!entry)
    {
        // A caller that passes no flags gets -1 without a message. With flags, the argument types
        // are listed to help tell which declaration failed.
        if (!stringFlags) return -1;
        std::string list;
        for (int32_t i = 0; i < argc; ++i)
            list += (i ? ", " : "") + std::to_string(stringFlags[i]);
        if (list.size() > 511) list.resize(511);
        g_ConsoleOutput.Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", externalName,
                               library, list.c_str());
        return -1;
    }
    auto b = std::make_unique<ExtensionBinding>();
    b->library = library;
    b->handle = handle;
    b->externalName = externalName;
    b->entry = entry;
    b->callKind = family;
    Describe(*b, argc, stringFlags, resultIsString);
    g_bindings.push_back(std::move(b));
    HandOverCallbacks(*g_bindings.back());
    return (int32_t)g_bindings.size() - 1;
}

void Extension_FreeLibrary(const char* library)
{
    char path[EXTENSION_PATH_SIZE];
    // The name is resolved the same way as on loading, because the bindings are compared by
    // resolved path and not by the name the game uses.
    if (!Extension_ResolveLibraryPath(library, path, sizeof path)) return;
    bool closed = false;
    for (auto& b : g_bindings)
    {
        if (!b || !b->handle || b->library != path) continue;
        // The bindings of one library share its handle, so it is closed at the first match and
        // only cleared in the rest. Closing it again for each function would take away references
        // held elsewhere.
        if (!closed) dlclose(b->handle);
        closed = true;
        b->handle = nullptr;
        b->entry = nullptr;
    }
}

void Extension_FreeBindings()
{
    // Bindings of one library share its handle: each handle is closed once.
    std::vector<void*> handles;
    for (auto& b : g_bindings)
        if (b && b->handle && std::find(handles.begin(), handles.end(), b->handle) == handles.end())
            handles.push_back(b->handle);
    // The entries go before the libraries are closed, so no binding is left pointing into unloaded
    // code. Binding numbers given out earlier are invalid from here on.
    g_bindings.clear();
    for (void* h : handles)
        dlclose(h);
}

// =============================================================================
// [SECTION] Native dispatch
// =============================================================================

namespace
{
// Calls the entry point with argc (0..4) arguments, argument k a C string when bit
// k of strings is set and a double otherwise: the template spells each of the 31
// parameter lists once per result type.
template <typename R, typename... A>
R CallMixed(void* entry, int32_t argc, uint32_t strings, const double* numbers, const char* const* texts, A... a)
{
    // Each level of the recursion adds argument k to the pack and to the function type. With argc
    // 2 and strings 2 (bit 1), level 0 appends numbers[0] as a double, level 1 appends texts[1],
    // and level 2 calls the entry as R(double, const char*).
    constexpr int32_t k = (int32_t)sizeof...(A);
    // This ends the recursion at compile time. The test against argc below happens at run time and
    // wouldn't stop the compiler from instantiating ever longer lists.
    if constexpr (k == 4)
        return reinterpret_cast<R (*)(A...)>(entry)(a...);
    else
    {
        if (k >= argc) return reinterpret_cast<R (*)(A...)>(entry)(a...);
        if ((strings >> k) & 1) return CallMixed<R>(entry, argc, strings, numbers, texts, a..., texts[k]);
        return CallMixed<R>(entry, argc, strings, numbers, texts, a..., numbers[k]);
    }
}

template <typename R, size_t... I> R CallDoubles(void* entry, const double* n, std::index_sequence<I...>)
{
    // The comma expression has type double for each index, so the function type gets exactly as
    // many double parameters as there are values in n[I].
    return reinterpret_cast<R (*)(decltype((void)I, 0.0)...)>(entry)(n[I]...);
}

template <typename R, size_t N> R CallNumbersN(void* entry, const double* n)
{
    return CallDoubles<R>(entry, n, std::make_index_sequence<N>{});
}

template <typename R> R CallNumbers(void* entry, int32_t argc, const double* n)
{
    // Extension_CallNative sends counts of 0 to 4 to CallMixed and refuses more than 16, so 16 is
    // the one count that reaches the default.
    switch (argc)
    {
    case 5: return CallNumbersN<R, 5>(entry, n);
    case 6: return CallNumbersN<R, 6>(entry, n);
    case 7: return CallNumbersN<R, 7>(entry, n);
    case 8: return CallNumbersN<R, 8>(entry, n);
    case 9: return CallNumbersN<R, 9>(entry, n);
    case 10: return CallNumbersN<R, 10>(entry, n);
    case 11: return CallNumbersN<R, 11>(entry, n);
    case 12: return CallNumbersN<R, 12>(entry, n);
    case 13: return CallNumbersN<R, 13>(entry, n);
    case 14: return CallNumbersN<R, 14>(entry, n);
    case 15: return CallNumbersN<R, 15>(entry, n);
    default: return CallNumbersN<R, 16>(entry, n);
    }
}

void SetResult(RValue* result, bool isString, double number, const char* text)
{
    if (RValue_IsCounted(*result)) RValue_Free(result);
    // A library may return a null string, which is stored as an empty one.
    if (isString)
        RValue_SetString(result, text ? text : "");
    else
        *result = RValue_Real(number);
}

// Both native call families share one calling convention on this platform.
void Extension_DispatchMixed(const ExtensionBinding& b, const double* numbers, const char* const* texts,
                             RValue* result)
{
    // With this setting on, no native code is entered and the result stays at the 0 that
    // Extension_CallNative stored before.
    if (g_CommandLineSettings.extensionTrace) return;
    uint32_t strings = 0;
    // Builds the bit mask CallMixed reads, with bit i for argument i: flags 0, 1, 1 give 2 + 4 =
    // 6.
    for (int32_t i = 0; i < b.argc && i < 4; ++i)
        strings |= b.stringFlags[i] ? 1u << i : 0u;
    if (b.resultIsString)
        SetResult(result, true, 0, CallMixed<const char*>(b.entry, b.argc, strings, numbers, texts));
    else
        SetResult(result, false, CallMixed<double>(b.entry, b.argc, strings, numbers, texts), nullptr);
}

// The flags aren't consulted here, since Extension_BindFunction refuses a string argument in any
// function with more than four.
void Extension_DispatchNumbers(const ExtensionBinding& b, const double* numbers, RValue* result)
{
    if (g_CommandLineSettings.extensionTrace) return;
    if (b.resultIsString)
        SetResult(result, true, 0, CallNumbers<const char*>(b.entry, b.argc, numbers));
    else
        SetResult(result, false, CallNumbers<double>(b.entry, b.argc, numbers), nullptr);
}

bool IsNumberKind(uint32_t kind)
{
    return kind == RVK_Number || kind == RVK_Int32 || kind == RVK_Int64 || kind == RVK_Bool || kind == RVK_Ref;
}
} // namespace

uint32_t g_ExtensionNativeCalls = 0;

void Extension_CallNative(CScriptObject*, CScriptObject*, int32_t binding, int32_t argc, RValue* args,
                          RValue* result)
{
    // The result is set to 0 before the checks, so a call refused below still gives the script a
    // defined value.
    if (RValue_IsCounted(*result)) RValue_Free(result);
    *result = RValue_Real(0);
    if (binding < 0 || (size_t)binding >= g_bindings.size()) return;
    const ExtensionBinding* b = g_bindings[(size_t)binding].get();
    // The handle and entry are null once the library has been freed. The binding number stays in
    // range then, so the range check above can't catch this case.
    if (!b || !b->handle || !b->entry || b->callKind >= 2) return;
    // The count must match exactly: the entry is called with b->argc parameters, and a C function
    // given fewer than it expects would read whatever the registers or the stack hold.
    if (argc != b->argc || argc > EXTENSION_MAX_ARGS) return;
    ++g_ExtensionNativeCalls;
    // The zeros matter. The dispatcher chooses numbers or texts by the declared flag and not by
    // the value's kind, so a string passed where a number is declared arrives as 0, and a number
    // passed where a string is declared arrives as null.
    double numbers[EXTENSION_MAX_ARGS] = {};
    const char* texts[EXTENSION_MAX_ARGS] = {};
    for (int32_t i = 0; i < argc; ++i)
    {
        const uint32_t kind = RValue_Kind(args[i]);
        if (IsNumberKind(kind)) numbers[i] = VXGR(args, i);
        if (args[i].kind == RVK_Ptr)
            texts[i] = (const char*)args[i].ptr;
        else if (kind == RVK_String)
            texts[i] = RValue_StringText(args[i]);
    }
    if (argc < 5)
        Extension_DispatchMixed(*b, numbers, texts, result);
    else
        Extension_DispatchNumbers(*b, numbers, result);
}

// =============================================================================
// [SECTION] Preparation and calls
// =============================================================================

namespace
{
int32_t g_highestId = 0;
// These two and g_functions are indexed by function id and always sized together by
// Extension_Prepare, so a check against one size holds for the others.
std::vector<int32_t> g_bindingIndex, g_callKind;
std::vector<CExtensionFunction*> g_functions;

// Packages in this one folder are left out of the id tables and of Extension_DefineExternal.
// RunFileFunctions and the name lookups still see them.
bool Prepared(const CExtensionPackage* p) { return p && !(p->GetFolder() && !strcmp(p->GetFolder(), "VexaGames")); }

// Files without a name, without a dot or with a script extension ("lfl...")
// bind nothing.
bool BindsFunctions(const CExtensionFile* f)
{
    const char* name = f->GetFileName();
    const char* dot = name ? strrchr(name, '.') : nullptr;
    // The last dot decides, so "net.v2.so" counts as "so".
    return dot && strncmp(dot + 1, "lfl", 3) != 0;
}

void StringFlags(const CExtensionFunction* f, int32_t flags[EXTENSION_MAX_ARGS + 1])
{
    // The extra slot, index 16, is filled too: GetArgKind answers "number" for an index past its
    // array, which gives a 0 there.
    for (int32_t l = 0; l <= EXTENSION_MAX_ARGS; ++l)
        flags[l] = f->GetArgKind(l) == EXTENSION_KIND_STRING ? 1 : 0;
}
} // namespace

void Extension_Prepare()
{
    // The highest id has to be known before the tables can be sized, so the packages are walked
    // twice. With ids 3 and 7 the tables get 8 entries, and those no function claims keep -1 and
    // null.
    g_highestId = 0;
    for (const auto& p : g_packages)
        if (Prepared(p.get()))
            for (int32_t j = 0; j < p->GetFileCount(); ++j)
                for (int32_t k = 0; k < p->GetFile(j)->GetFunctionCount(); ++k)
                    if (p->GetFile(j)->GetFunction(k)->GetId() > g_highestId)
                        g_highestId = p->GetFile(j)->GetFunction(k)->GetId();
    const size_t n = (size_t)g_highestId + 1;
    g_bindingIndex.assign(n, -1);
    g_callKind.assign(n, -1);
    g_functions.assign(n, nullptr);
    for (const auto& p : g_packages)
    {
        if (!Prepared(p.get())) continue;
        for (int32_t j = 0; j < p->GetFileCount(); ++j)
        {
            CExtensionFile* file = p->GetFile(j);
            if (!BindsFunctions(file)) continue;
            char path[EXTENSION_PATH_SIZE] = {};
            // A null handle isn't an error here. The loop below still records each function and
            // routes it to the class call.
            void* handle = Extension_LoadLibrary(file->GetFileName(), path, sizeof path);
            for (int32_t k = 0; k < file->GetFunctionCount(); ++k)
            {
                CExtensionFunction* f = file->GetFunction(k);
                const int32_t id = f->GetId();
                if (id < 0) continue;
                // Extension_CallObjC takes the class name from the owner and ignores a function
                // that has none, so this must be set before any call.
                f->SetOwner(p.get());
                // When two functions carry the same id, the later one replaces the earlier in all
                // three tables.
                g_functions[(size_t)id] = f;
                int32_t flags[EXTENSION_MAX_ARGS + 1];
                StringFlags(f, flags);
                // Kind 12 becomes call family 0 and any other kind family 1. Extension_CallNative
                // accepts both and treats them alike.
                const int32_t binding =
                    handle && f->GetExternalName()
                        ? Extension_BindFunction(handle, path, f->GetExternalName(), f->GetKind() == 12 ? 0 : 1,
                                                 f->GetArgCount(), flags, f->GetReturnKind() == EXTENSION_KIND_STRING)
                        : -1;
                g_bindingIndex[(size_t)id] = binding;
                // A function that couldn't be bound, whether for a failed load, a missing symbol
                // or refused arguments, falls back to the class call under the same id.
                g_callKind[(size_t)id] = binding >= 0 ? EXTENSION_CALL_NATIVE : EXTENSION_CALL_CLASS;
            }
        }
    }
}

int32_t Extension_HighestId() { return g_highestId; }

int32_t Extension_CallKind(int32_t id)
{
    return id >= 0 && (size_t)id < g_callKind.size() ? g_callKind[(size_t)id] : -1;
}

// Returns 1 once the call has been passed on, even if the callee then refuses the arguments, and 0
// when the id has no route. On 0 the result is left untouched.
int32_t Extension_CallFunction(CScriptObject* self, CScriptObject* other, int32_t index, int32_t argc, RValue* args,
                               RValue* result)
{
    // The size test covers the time before Extension_Prepare: g_highestId is 0 then, so index 0
    // passes the first two tests while the tables are still empty.
    if (index < 0 || index > g_highestId || (size_t)index >= g_callKind.size()) return 0;
    if (g_callKind[(size_t)index] == EXTENSION_CALL_CLASS)
    {
        Extension_CallObjC(self, other, index, argc, args, result);
        return 1;
    }
    if (g_callKind[(size_t)index] == EXTENSION_CALL_NATIVE)
    {
        Extension_CallNative(self, other, g_bindingIndex[(size_t)index], argc, args, result);
        return 1;
    }
    return 0;
}

// Hands the call to the host by class name and external function name. The arguments travel in
// parallel arrays: each fills its slot in numbers or in texts, and kinds carries the declared type
// for the host to choose by.
void Extension_CallObjC(CScriptObject*, CScriptObject*, int32_t index, int32_t argc, RValue* args, RValue* result)
{
    if (index < 0 || index > g_highestId || (size_t)index >= g_functions.size())
    {
        g_ConsoleOutput.Output("Attempting to call extension function with invalid index %d with max %d\n", index,
                               g_highestId);
        return;
    }
    const CExtensionFunction* f = g_functions[(size_t)index];
    // Like the index check above, this leaves the result as the caller passed it, while the
    // argument limit below stores 0.
    if (!f || !f->GetOwner()) return;
    // The bridge reads one entry per argument: more than the arrays hold is refused.
    if (argc > EXTENSION_MAX_ARGS)
    {
        g_ConsoleOutput.Output("Extension function %s called with %d arguments (limit 16)\n",
                               f->GetName() ? f->GetName() : "", argc);
        if (RValue_IsCounted(*result)) RValue_Free(result);
        *result = RValue_Real(0);
        return;
    }
    double numbers[EXTENSION_MAX_ARGS + 1] = {};
    const char* texts[EXTENSION_MAX_ARGS + 1] = {};
    int32_t kinds[EXTENSION_MAX_ARGS + 1];
    for (int32_t i = 0; i <= EXTENSION_MAX_ARGS; ++i)
        kinds[i] = f->GetArgKind(i);
    for (int32_t i = 0; i < argc; ++i)
    {
        const uint32_t kind = args[i].kind;
        // Such a value is passed as number 0 and a null text, and its position is kept so that the
        // arguments after it don't shift.
        if (kind > 15) continue;
        if (IsNumberKind(kind))
            numbers[i] = VXGR(args, i);
        else if (kind == RVK_String)
            texts[i] = VXGS(args, i);
        else if (kind == RVK_Ptr)
            texts[i] = (const char*)Arg_GetPointer(args, i);
    }
    double number = 0;
    const char* text = nullptr;
    // Without a host call installed, number and text keep their initial values and the script gets
    // 0.
    if (g_ExtensionHostOps.call)
        g_ExtensionHostOps.call(f->GetOwner()->GetClassName(), f->GetExternalName(), f->GetReturnKind(), argc, texts,
                                numbers, kinds, &number, &text);
    // What the host returned decides the type, not the declared return kind: a text that isn't
    // null wins, otherwise the number is used.
    SetResult(result, text != nullptr, number, text);
}

int32_t Extension_DefineExternal(const char* library, const char* function, int32_t family, int32_t argc,
                                 const int32_t* stringFlags, bool resultIsString)
{
    if (!library || !function) return -1;
    // Only what an extension file of the archive declares, with the description
    // declared there: a native entry point called with another one would read
    // arguments that are not there.
    for (const auto& p : g_packages)
    {
        if (!Prepared(p.get())) continue;
        for (int32_t j = 0; j < p->GetFileCount(); ++j)
        {
            CExtensionFile* file = p->GetFile(j);
            // The name is compared as the archive declares it, before any path is resolved, so
            // another spelling of the same path doesn't match.
            if (!file->GetFileName() || strcmp(file->GetFileName(), library) != 0) continue;
            for (int32_t k = 0; k < file->GetFunctionCount(); ++k)
            {
                CExtensionFunction* f = file->GetFunction(k);
                if (!f->GetExternalName() || strcmp(f->GetExternalName(), function) != 0) continue;
                // Arguments are compared only as string or not string, the one difference that
                // changes how they are passed. The first declaration with this name decides: on a
                // mismatch the search ends and later files aren't tried.
                bool same = f->GetArgCount() == argc && (f->GetReturnKind() == EXTENSION_KIND_STRING) == resultIsString;
                for (int32_t l = 0; same && l < argc && l < EXTENSION_MAX_ARGS; ++l)
                    same = (f->GetArgKind(l) == EXTENSION_KIND_STRING) == (stringFlags[l] != 0);
                if (!same)
                {
                    g_ConsoleOutput.Output("external_define: \"%s\" in \"%s\" is declared with other arguments or "
                                           "another result\n",
                                           function, library);
                    return -1;
                }
                char path[EXTENSION_PATH_SIZE] = {};
                void* handle = Extension_LoadLibrary(library, path, sizeof path);
                // A failed load passes a null handle, which Extension_BindFunction turns into -1.
                // If Extension_Prepare has already bound this function, its existing number comes
                // back.
                return Extension_BindFunction(handle, path, function, family, argc, stringFlags, resultIsString);
            }
        }
    }
    g_ConsoleOutput.Output("external_define: \"%s\" in \"%s\" is not declared by the game's extensions\n", function,
                           library);
    return -1;
}

// =============================================================================
// [SECTION] Initialisation and finalisation
// =============================================================================

namespace
{
// Resetting to 0 after the free lets the same variable be released again or reused as the next
// call's result.
void ReleaseValue(RValue* v)
{
    if (RValue_IsCounted(*v)) RValue_Free(v);
    *v = RValue_Real(0);
}

// Goes through packages and files in order and stops at the first function that can't be found or
// whose script fails. For each name, a script is tried first and the package's extension functions
// second.
bool RunFileFunctions(bool init)
{
    RValue result = RValue_Real(0);
    RValue args[EXTENSION_MAX_ARGS];
    for (RValue& a : args)
        a = RValue_Undefined();
    for (const auto& p : g_packages)
    {
        if (!p) continue;
        for (int32_t j = 0; j < p->GetFileCount(); ++j)
        {
            const CExtensionFile* file = p->GetFile(j);
            const char* name = init ? file->GetInitFunction() : file->GetFinalFunction();
            // A file without such a function is normal and is skipped before an instance is made
            // for it.
            if (!name || !*name) continue;
            // A temporary instance outside every room is self and other.
            CInstance* inst = new CInstance(0, Object_InternalIndex(), false, 0, 0);
            if (!inst) return false;
            GC_AddRoot(inst);
            // The destructor takes the root away on each way out of the loop body: continue, an
            // early return or a thrown error. Without the root, the collector could free the
            // instance while its function runs.
            struct Release
            {
                CInstance* inst;
                ~Release() { GC_RemoveRoot(inst); }
            } release{inst};
            if (!init) ReleaseValue(&result);
            const std::string script = std::string("lfl_Script_") + name;
            const int32_t index = Script_Find(script.c_str());
            if (index >= 0)
            {
                // Script_Execute is given numbers from 100000 up: index 42 is passed as 100042,
                // and one already in that range stays as it is.
                if (!Script_Execute(index < 100000 ? index + 100000 : index, inst, inst, 0, &result, args))
                {
                    ReleaseValue(&result);
                    VM_Error("%s", script.c_str());
                    return false;
                }
                continue;
            }
            // Only the package that names the function is searched, so a function of that name in
            // another extension doesn't count.
            const CExtensionFunction* f = p->FindFunctionByName(name);
            if (!f)
            {
                ReleaseValue(&result);
                char message[1024];
                snprintf(message, sizeof message,
                         init ? "Could not locate initialization function %s" : "Could not locate finalization function %s",
                         name);
                // The text goes through "%s" because the function name comes from the archive and
                // could contain percent signs.
                VM_Error("%s", message);
                return false;
            }
            const int32_t id = f->GetId();
            if (id < 0 || id > g_highestId || (size_t)id >= g_callKind.size()) continue;
            // The call has no arguments, so a native function declared with some fails the count
            // check in Extension_CallNative and isn't run.
            if (g_callKind[(size_t)id] == EXTENSION_CALL_CLASS)
                Extension_CallObjC(inst, inst, id, 0, args, &result);
            else if (g_callKind[(size_t)id] == EXTENSION_CALL_NATIVE)
                Extension_CallNative(inst, inst, g_bindingIndex[(size_t)id], 0, args, &result);
        }
    }
    ReleaseValue(&result);
    return true;
}
} // namespace

// Extension_Prepare must have run before this: functions that aren't scripts are routed through
// g_callKind and are skipped while it is empty.
bool Extension_RunInitFunctions() { return RunFileFunctions(true); }
bool Extension_RunFinalFunctions() { return RunFileFunctions(false); }

// =============================================================================
// [SECTION] Lookups and package queries
// =============================================================================

int32_t Extension_FindFunction(const char* name)
{
    // The first package with a match wins. An id found here isn't necessarily callable, because
    // packages that Extension_Prepare leaves out are searched too.
    for (const auto& p : g_packages)
        if (p)
            if (const CExtensionFunction* f = p->FindFunctionByName(name); f && f->GetId() >= 0) return f->GetId();
    return -1;
}

const char* Extension_GetFunctionName(int32_t id)
{
    // A name that isn't empty is preferred over all packages. If package 0 has a nameless record
    // with id 0 and package 1 a named one, the second name is returned. An empty string means the
    // id exists without a name, and null that no package has it.
    const char* last = nullptr;
    bool found = false;
    for (const auto& p : g_packages)
    {
        const CExtensionFunction* f = p ? p->FindFunctionById(id) : nullptr;
        if (!f) continue;
        if (f->GetName() && *f->GetName()) return f->GetName();
        last = f->GetName() ? f->GetName() : "";
        found = true;
    }
    return found ? last : nullptr;
}

int32_t Extension_FindPackage(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (g_packages[i] && g_packages[i]->GetName() && !strcmp(g_packages[i]->GetName(), name)) return (int32_t)i;
    return -1;
}

namespace
{
void SetUndefined(RValue* result)
{
    if (RValue_IsCounted(*result)) RValue_Free(result);
    *result = RValue_Undefined();
}

// The option's value by its kind into result (left undefined for another kind).
// A value the archive does not hold as base64 text, or whose bytes are not text,
// is reported and read as undefined: decoded anyway it would be arbitrary bytes.
void OptionValue(const CExtensionPackage* p, const CExtensionOption* o, RValue* result)
{
    SetUndefined(result);
    const char* text = o->GetValue() ? o->GetValue() : "";
    // Four base64 characters decode to three bytes, so a text of 8 characters needs 6 bytes and
    // gets 3 * 8 / 4 + 4 = 10. The spare bytes leave room for the terminator.
    const size_t size = 3 * strlen(text) / 4 + 4;
    std::vector<uint8_t> decoded(size, 0);
    base64_decode(text, size, decoded.data(), true);
    decoded[size - 1] = 0;
    const char* value = (const char*)decoded.data();
    // The bytes are tested up to their first zero, which is also where the text handed to the
    // script would end.
    if (!base64_is_valid(text) || !Utf8_IsValid(value, strlen(value)))
    {
        g_ConsoleOutput.Output("Extension option %s of %s is not base64 text: read as undefined\n",
                               o->GetName() ? o->GetName() : "", p && p->GetName() ? p->GetName() : "");
        return;
    }
    switch (o->GetKind())
    {
    case 2: RValue_SetString(result, value); break;
    // The number goes through float precision, so "0.1" is read as about 0.100000001. Text that
    // doesn't start with a number gives 0.
    case 1: *result = RValue_Real((double)strtof(value, nullptr)); break;
    case 0:
        *result = RValue_Real(strcmp(value, "True") == 0 ? 1.0 : 0.0);
        // The value is first stored as the real 1.0 or 0.0 and then relabelled as a boolean. Only
        // the exact text "True" gives 1, so "true" and "1" read as false.
        result->kind = RVK_Bool;
        break;
    default: break;
    }
}
} // namespace

// An unknown package gives undefined, while a known one without a version gives an empty string,
// so a script can tell the two apart.
void Extension_GetVersion(int32_t package, RValue* result)
{
    SetUndefined(result);
    if (const CExtensionPackage* p = Extension_GetPackage(package))
        RValue_SetString(result, p->GetVersion() ? p->GetVersion() : "");
}

void Extension_GetOptionCount(int32_t package, RValue* result)
{
    SetUndefined(result);
    if (const CExtensionPackage* p = Extension_GetPackage(package)) *result = RValue_Real(p->GetOptionCount());
}

void Extension_GetOptionNames(int32_t package, RValue* result)
{
    SetUndefined(result);
    const CExtensionPackage* p = Extension_GetPackage(package);
    if (!p) return;
    RefArray* names = Array_NewResult(*result);
    if (!names) return;
    // Making the strings below may allocate, so the array's owner is held as a root until the list
    // is complete.
    GCTempRoot hold(names->owner);
    for (int32_t i = 0; i < p->GetOptionCount(); ++i)
    {
        const char* name = p->GetOption(i)->GetName();
        RValue text = RValue_Undefined();
        // An option without a name still takes its place as an empty string, so the array's length
        // equals the option count.
        RValue_MakeString(&text, name ? name : "");
        Array_Put(names, i, &text);
        RValue_Free(&text);
    }
}

void Extension_GetOptionValue(int32_t package, const char* option, RValue* result)
{
    SetUndefined(result);
    const CExtensionPackage* p = Extension_GetPackage(package);
    // A null or unknown option name finds nothing, and the result stays undefined.
    const CExtensionOption* o = p ? p->FindOption(option) : nullptr;
    if (o) OptionValue(p, o, result);
}

void Extension_GetOptions(int32_t package, RValue* result)
{
    SetUndefined(result);
    const CExtensionPackage* p = Extension_GetPackage(package);
    if (!p) return;
    CScriptObject* s = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!s) return;
    *result = Struct_Value(s);
    Struct_InitObject(result);
    GCTempRoot hold(s);
    for (int32_t i = 0; i < p->GetOptionCount(); ++i)
    {
        const CExtensionOption* o = p->GetOption(i);
        // A struct member needs a name, so such an option is left out and the struct can have
        // fewer members than Extension_GetOptionCount reports.
        if (!o->GetName()) continue;
        RValue v = RValue_Undefined();
        // An option whose value can't be decoded is still added, with undefined as its value, so
        // the script can see that it exists.
        OptionValue(p, o, &v);
        s->AddValue(o->GetName(), &v, 0);
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
}

// The interpreter finds and calls extension functions through g_VMExtensions,
// filled in before main.
static const bool s_vmExtensionsFilled =
    (g_VMExtensions = {Extension_FindFunction, Extension_GetFunctionName, Extension_CallFunction}, true);
