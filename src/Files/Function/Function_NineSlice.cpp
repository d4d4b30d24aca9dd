// The nine-slice builtins (see the header).
#include "Files/Function/Function_NineSlice.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Sprite/NineSlice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"

namespace
{
// Argument 0 resolved strictly; null, with the console line, when no sprite.
CSprite* StrictSprite(const RValue* args)
{
    const int32_t index = Resource_StrictSpriteIndex(args, 1, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) g_ConsoleOutput.Output("Sprite id %d not found\n", index);
    return s;
}

// Frees a counted value still held in r before overwriting it, so its reference is not lost. The
// create builtin needs this, as it calls here without first setting r.
void SetStruct(RValue& r, CScriptObject* obj)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = Struct_Value(obj);
}

void F_SpriteGetNineslice(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Stands as the answer for a wrong argument count or an unknown sprite.
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    CSprite* s = StrictSprite(args);
    if (!s) return;
    NineSlice* ns = s->GetNineSlice();
    // The default object is attached to the sprite as well as returned, so script writes reach the
    // sprite and a second call finds the same object.
    if (!ns)
    {
        ns = new NineSlice();
        s->SetNineSlice(ns);
    }
    SetStruct(r, ns);
}

void F_SpriteSetNineslice(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The result stays -1 on success too; attaching gives the script no other value.
    RValue_SetReal(r, -1);
    if (argc != 2)
        return VM_Error("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    CSprite* s = StrictSprite(args);
    if (!s) return;
    // Structs are sorted out first, so only other kinds are read as a number. A struct of another
    // object kind, or a number other than -1, falls through to the message.
    if (RValue_Kind(args[1]) == RVK_Struct)
    {
        if (args[1].pObj && args[1].pObj->m_objectKind == OBJK_NineSlice)
            return s->SetNineSlice(static_cast<NineSlice*>(args[1].pObj));
    }
    else if (VXGI32(args, 1) == -1)
        return s->SetNineSlice(nullptr);
    g_ConsoleOutput.Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

void F_SpriteNinesliceCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetStruct(r, new NineSlice());
}
} // namespace

void InitNineSliceFunctions()
{
    Function_Add("sprite_get_nineslice", F_SpriteGetNineslice, 1, false);
    Function_Add("sprite_set_nineslice", F_SpriteSetNineslice, 2, false);
    Function_Add("sprite_nineslice_create", F_SpriteNinesliceCreate, 0, false);
}
