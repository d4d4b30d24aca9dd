// The object runtime's builtins: the "@@" family that compiled scripts call for
// struct and array literals, new, typeof, instanceof, delete, static structs and
// the self/other/global references (the try-block family is the exceptions',
// handed in: ExceptionBuiltins), the shared struct prototype with
// its toString, the text and JSON forms of structs, and error structs.
//
// Registration: InitObjectRuntimeFunctions registers the family in its fixed
// order (under the "Misc.." label of InitLFLFunctions, after show_debug_message).
//
// Globals (null until made; Object_ResetGlobals clears them when the game goes):
// the struct prototype (made on first use, a collector root), the base prototype
// of information structs (the same) and the error
// prototype (nothing sets it, so error structs have none). Function objects take
// the method layer's shared prototype (Method_GetPrototype). The global object
// and the global scope are the global store (g_pGlobal).
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"

#include <cstdint>

class CScriptObject;
struct json_object;

extern CScriptObject* g_pStructPrototype;
extern CScriptObject* g_pErrorPrototype;
// The member id that marks a static struct as set up (never shown in its text).
extern int32_t g_VMStaticMarkerId;

// The try-block builtins and exception_unhandled_handler are the interpreter's
// (Code_Exception), yet they sit inside this family's fixed order, and builtin
// indices are visible to scripts: the start-up hands them in to be registered
// in their places.
struct ExceptionBuiltins
{
    BuiltinRoutine tryHook, tryUnhook, throwValue, finishCatch, finishFinally, unhandledHandler;
};
void InitObjectRuntimeFunctions(const ExceptionBuiltins& exceptions);
// Forgets the prototypes (the collector frees them with the game).
void Object_ResetGlobals();

// A struct value (flags 0) holding obj.
inline RValue Struct_Value(CScriptObject* obj)
{
    RValue v;
    v.pObj = obj;
    v.flags = 0;
    v.kind = RVK_Struct;
    return v;
}

// The struct prototype: made once (a collector root).
CScriptObject* Struct_CreatePrototype();
CScriptObject* Struct_GetPrototype();
// v becomes a struct value of a new script struct (struct prototype, class
// "struct", standard hooks); its old payload is not released. Null when memory ran out.
CScriptObject* Struct_New(RValue* v);
// Makes the new struct v holds a plain information object, as builtins return
// them: extensible, class name "Object", the standard hooks, and the shared base
// prototype (class "___struct___", made on first use, a collector root) as prototype.
void Struct_InitObject(RValue* v);
CScriptObject* Struct_GetBasePrototype();
// A struct for the static variables of a function (a collector root).
CScriptObject* Struct_CreateStatic(const char* className);
// The static struct of a code block, made on first use with Struct_CreateStatic
// (the code block's name as class name) and shared with the script entry of the
// same code index. Every path that needs a function's statics comes here.
class CCodeBlock;
CScriptObject* Struct_GetStatic(CCodeBlock* code);

// Appends the text of a struct made by its "toString" (found through its prototypes).
struct TextBuffer;
void Struct_AppendText(TextBuffer* tb, CScriptObject* obj);
void Struct_ToString(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// A new JSON object of the struct's members and inherited members (nearer wins),
// leaving out methods, unset members and the static marker. Each member's node
// comes from member when given (the JSON value forms), else from the plain
// conversion; depth is the struct's own nesting level.
typedef json_object* (*StructJSONMember)(const char* name, RValue* value, int32_t depth);
json_object* Struct_ToJSON(CScriptObject* obj, StructJSONMember member = nullptr, int32_t depth = 0);

void Error_Create(const char* name, CScriptObject* prototype, RValue* result, int32_t messageCount,
                  const RValue* message);
// Raises a "ReferenceError" script exception with the message.
void JS_ThrowReferenceError(const char* message);
// Hands a fixed message to VM_Error unchanged.
void JS_ReportError(const char* message);
