// The game's native extensions: the package table read from the archive's
// extension chunk, the binding of every extension function to a way of calling
// it, the calls themselves, the files' initialisation and finalisation
// functions, and the package queries behind the extension_* builtins.
//
// Two call paths. The class path calls a method of an object of the extension
// bridge (Host/Host_ExtensionBridge), named by the package's class name and the
// function's external name. The native path calls an entry point of a shared
// library through the binding table: a library is only ever opened when an
// extension file of the archive names it (a file whose name ends in ".so"), and
// only from the game's bundle directory, never from the save area; the entry
// points bound are those the archive declares (external_define included).
// A function whose library could not be bound is called through the class path.
//
// Native signatures: up to 4 arguments, each a double or a C string; 5 to 16
// arguments, all doubles; the result a double or a C string (copied at once).
// A function whose external name contains "RegisterCallbacks" is called when it
// is bound with four pointers: AsyncEvent_Post, AsyncMap_Create, DsMap_AddReal
// and DsMap_AddString, so that a library can post async results.
//
// Script-visible ids: extension function id + 500000 (Function_Find).
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstddef>
#include <cstdint>

class CExtensionPackage;
class CScriptObject;

inline constexpr int32_t EXTENSION_CALL_NATIVE = 0;
inline constexpr int32_t EXTENSION_CALL_CLASS = 2;
inline constexpr size_t EXTENSION_PATH_SIZE = 1024;

// ---- the package table ----------------------------------------------------------
// Reads the chunk (payload of size bytes inside the archive block) into the
// package table, replacing the previous one; false, with the table empty, when a
// count, offset or string of it lies outside the archive.
bool Extension_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* block, uint32_t blockSize);
// Empties the package table (start of every archive load).
void Extension_Reset();
int32_t Extension_PackageCount();
CExtensionPackage* Extension_GetPackage(int32_t index); // null for an empty slot

// ---- binding and calls ------------------------------------------------------------
// Builds the per-id tables and binds every function of the prepared packages.
void Extension_Prepare();
int32_t Extension_HighestId();
// The call kind of an id: 2 class, 0 native, -1 not callable.
int32_t Extension_CallKind(int32_t id);
// Opens the library an extension file names; null (nothing written) when it is
// not a shared library or cannot be opened. path receives the resolved path.
void* Extension_LoadLibrary(const char* fileName, char* path, size_t pathSize);
// name inside the bundle directory (not the save area) as a real path; false
// when it leaves the bundle or does not exist.
bool Extension_ResolveLibraryPath(const char* name, char* path, size_t pathSize);
// The binding index, -1 on failure (the messages are the runner's log).
int32_t Extension_BindFunction(void* handle, const char* library, const char* externalName, int32_t family,
                               int32_t argc, const int32_t* stringFlags, bool resultIsString);
// Calls extension function index (the callable number - 500000); false when it
// is not callable (the result untouched).
// (Extension_CallFunction, Extension_FindFunction and Extension_GetFunctionName are
// declared with the registry in Files/Code/Code_Function.h.)
void Extension_CallObjC(CScriptObject* self, CScriptObject* other, int32_t index, int32_t argc, RValue* args,
                        RValue* result);
// Native calls made so far: native code may use the GL context, so the drawing
// code forgets what it knew of the render targets when this moves.
extern uint32_t g_ExtensionNativeCalls;
void Extension_CallNative(CScriptObject* self, CScriptObject* other, int32_t binding, int32_t argc, RValue* args,
                          RValue* result);
// external_define: the binding of a function that an extension file of the
// archive named library declares with this description; -1 (with a line on the
// log) for anything the archive does not declare.
int32_t Extension_DefineExternal(const char* library, const char* function, int32_t family, int32_t argc,
                                 const int32_t* stringFlags, bool resultIsString);
// external_free: closes the library once and clears the handle of every binding
// of it (their calls then do nothing).
void Extension_FreeLibrary(const char* library);
// Forgets every binding and closes their libraries (process end, tests).
void Extension_FreeBindings();

// ---- the platform's class runtime ---------------------------------------------------
// Supplied by the host (its extension bridge, a class registry in place of the
// platform's class runtime), which fills this table before main; without it no
// objects are made and a call returns the neutral result.
struct ExtensionHostOps
{
    // Makes the extension objects the game's configuration names.
    void (*setupFromOptions)();
    // Calls method of the first object that is a kind of className; argKinds: 1 a
    // string (strings[k]), else a number (numbers[k]); the result goes to
    // *outNumber or *outString (a text the host keeps until its next call).
    void (*call)(const char* className, const char* method, int32_t returnKind, int32_t argc,
                 const char* const* strings, const double* numbers, const int32_t* argKinds, double* outNumber,
                 const char** outString);
};
extern ExtensionHostOps g_ExtensionHostOps;

// ---- initialisation, finalisation, lookups ------------------------------------------
// The files' initialisation (finalisation) functions in table order; false at the
// first that fails (reported through VM_Error).
bool Extension_RunInitFunctions();
bool Extension_RunFinalFunctions();
int32_t Extension_FindPackage(const char* name);
// Each sets result; an index outside the table makes it undefined.
void Extension_GetVersion(int32_t package, RValue* result);
void Extension_GetOptionCount(int32_t package, RValue* result);
void Extension_GetOptionNames(int32_t package, RValue* result);
void Extension_GetOptionValue(int32_t package, const char* option, RValue* result);
void Extension_GetOptions(int32_t package, RValue* result);
