// The fx builtins: fx structs by effect name, their parameters and single-layer
// switch, and the effects of layers. Every check comes before any change; a
// message goes through VM_Error and the builtin ends with the result it had.
// Layers hold the fx struct itself: what a game changes on it, the layer draws.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Effect/Effect_Info.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Layer/Layer_Manager.h"
#include "Platform/MemoryManager.h"

namespace
{
// Gives scripts access to fx structs and to the effect a layer holds. Each builtin first stores
// its default result, then checks the argument count and types, and only then reads or changes
// anything, so every early return leaves that default. FxArg and LayerArg turn script values into
// objects, and SetCopy and SetStruct put an object or value into the result. InitEffectFunctions
// has to run before a script can call any of them by name.
constexpr uint32_t kLayerRef = 0x8000006;

FxStruct* FxArg(RValue* args, int32_t argc, int32_t i)
{
    // An index past the arguments given yields null, the same as a value that is not an fx struct,
    // so callers need one test for both.
    return i < argc ? EffectsManager::AsFxStruct(&args[i]) : nullptr;
}

// A layer by name (of the target room) or by handle; *room gets the room it is in.
CLayer* LayerArg(RValue* args, int32_t i, CRoom** room)
{
    *room = Layer_GetTargetRoom();
    // Without a target room neither a name nor a handle can be looked up. Callers treat the null
    // like a layer that was not found.
    if (!*room) return nullptr;
    // Only a string is taken as a name. Any other value is read as a layer reference or number and
    // looked up by id.
    if (RValue_Kind(args[i]) == RVK_String) return Layer_FindByName(*room, VXGS(args, i));
    const int32_t id = Arg_GetRefIndex(args, i, kLayerRef, false);
    return Layer_FindById(*room, id);
}

void SetCopy(RValue& r, const RValue* v)
{
    // The result may already hold a counted value, which must be released before it is
    // overwritten. It is set to undefined before the copy, so the copy does not start from a
    // released value.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Undefined();
    RValue_Copy(&r, v);
}

void SetStruct(RValue& r, CScriptObject* obj)
{
    // The wrapper is only a local; SetCopy makes the copy that the result keeps.
    const RValue v = Struct_Value(obj);
    SetCopy(r, &v);
}

bool Count(int32_t argc, int32_t wanted, const char* message)
{
    if (argc == wanted) return true;
    VM_Error("%s", message);
    return false;
}

void F_fx_create(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // FxStruct_Create can give null, and the script then sees this -1 instead of a struct.
    RValue_SetReal(r, -1);
    if (!Count(argc, 1, "fx_create() - wrong number of arguments")) return;
    if (FxStruct* fx = FxStruct_Create(VXGS(args, 0))) SetStruct(r, fx);
}

void F_fx_get_name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 1, "fx_get_name() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_get_name() - parameter should be an FX object");
        return;
    }
    // A struct without info or without a name leaves -1, so a script can get a number here instead
    // of a string.
    if (fx->info && fx->info->name) RValue_SetString(&r, fx->info->name);
}

void F_fx_get_parameter_names(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 1, "fx_get_parameter_names() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_get_parameter_names() - parameter should be an FX object");
        return;
    }
    fx->GetParameterNames(&r);
}

void F_fx_get_parameter(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 2, "fx_get_parameter() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_get_parameter() - first parameter should be an FX object");
        return;
    }
    // A parameter that is not found leaves -1 and raises no error.
    if (RValue* cell = fx->GetParameter(VXGS(args, 1))) SetCopy(r, cell);
}

void F_fx_get_parameters(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 1, "fx_get_parameters() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_get_parameters() - parameter should be an FX object");
        return;
    }
    if (CScriptObject* s = fx->GetParameters()) SetStruct(r, s);
}

void F_fx_get_single_layer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The default here is 0, not -1, so the result reads as false after an error as well.
    RValue_SetReal(r, 0);
    if (!Count(argc, 1, "fx_get_single_layer() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_get_single_layer() - parameter should be an FX object");
        return;
    }
    // A member that exists but was never set counts as off, the same as a missing one.
    if (RValue* cell = fx->GetMember("lfAffectsSingleLayerOnly"); cell && RValue_Kind(*cell) != RVK_Unset)
        RValue_SetReal(r, VXGB(cell, 0) ? 1 : 0);
}

void F_fx_set_parameter(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    // This builtin takes a variable number of arguments (it is registered with -1), so the minimum
    // of three is checked here and not with Count.
    if (argc <= 2)
    {
        VM_Error("fx_set_parameter() - wrong number of arguments");
        return;
    }
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_set_parameter() - first parameter should be an FX object");
        return;
    }
    const char* name = VXGS(args, 1);
    if (argc == 3)
    {
        // A single value is passed on as it is, so an array given by the script stays that array.
        fx->SetParameter(name, &args[2]);
        return;
    }
    RefArray* a = RefArray_Create();
    if (!a) return;
    a->ownerTag = VM_ArrayOwner;
    RValue array;
    array.pArr = a;
    array.flags = 0;
    array.kind = RVK_Array;
    // Loose values are gathered into one array: fx_set_parameter(fx, name, 1, 0.5, 0, 1) has argc
    // 6, so arguments 2 to 5 become entries 0 to 3.
    for (int32_t i = 2; i < argc; ++i)
        RefArray_SetEntry(&array, &args[i], nullptr, i - 2);
    fx->SetParameter(name, &array);
    // Drops the reference this function holds on the temporary array, which it created itself.
    RValue_Free(&array);
}

void F_fx_set_parameters(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 2, "fx_set_parameters() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_set_parameters() - first parameter should be an FX object");
        return;
    }
    // The kind alone is not enough: the object pointer is passed on as it is, so a null one is
    // refused here too.
    if (RValue_Kind(args[1]) != RVK_Struct || !args[1].pObj)
    {
        VM_Error("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    fx->SetParameters(args[1].pObj);
}

void F_fx_set_single_layer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 2, "fx_set_single_layer() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, argc, 0);
    if (!fx)
    {
        VM_Error("fx_set_single_layer() - first parameter should be an FX object");
        return;
    }
    // Brought down to exactly 0 or 1, since SetParameterFromData gets the address of this one byte
    // as its data.
    const uint8_t on = VXGB(args, 1) ? 1 : 0;
    fx->SetParameterFromData("lfAffectsSingleLayerOnly", EFFECT_VALUE_BOOL, 1, &on);
}

void F_layer_set_fx(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 2, "layer_set_fx() - wrong number of arguments")) return;
    // Checked before the layer is looked up, so a wrong fx value raises an error even for a
    // missing layer. A missing layer alone raises none.
    if (!EffectsManager::IsFxStruct(&args[1]))
    {
        VM_Error("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CRoom* room = nullptr;
    if (CLayer* layer = LayerArg(args, 0, &room))
    {
        // The layer and the room's list of fx layers are changed together here, and layer_clear_fx
        // undoes both. The result stays -1 on success too.
        Layer_SetFx(layer, &args[1]);
        Layer_AddFxLayerId(room, layer->id);
    }
}

void F_layer_get_fx(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 1, "layer_get_fx() - wrong number of arguments")) return;
    CRoom* room = nullptr;
    CLayer* layer = LayerArg(args, 0, &room);
    // A layer without an effect holds some other value in fx, and the script then gets -1.
    if (layer && EffectsManager::IsFxStruct(&layer->fx)) SetCopy(r, &layer->fx);
}

void F_layer_clear_fx(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 1, "layer_clear_fx() - wrong number of arguments")) return;
    CRoom* room = nullptr;
    if (CLayer* layer = LayerArg(args, 0, &room))
    {
        // Undefined is the mark for no effect: the layer drawing's calls skip a layer whose fx is
        // undefined.
        const RValue none = RValue_Undefined();
        Layer_SetFx(layer, &none);
        Layer_RemoveFxLayerId(room, layer->id);
    }
}

void F_layer_enable_fx(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!Count(argc, 2, "layer_enable_fx() - wrong number of arguments")) return;
    CRoom* room = nullptr;
    // Writes only the request, not the fxEnabled flag that the layer drawing tests.
    // layer_fx_is_enabled reads the request as well, so a script sees its own change at once.
    if (CLayer* layer = LayerArg(args, 0, &room)) layer->fxEnabledRequest = VXGB(args, 1);
}

void F_layer_fx_is_enabled(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A layer that cannot be found is reported as enabled, as is a call with the wrong number of
    // arguments.
    RValue_SetReal(r, 1);
    if (!Count(argc, 1, "layer_fx_is_enabled() - wrong number of arguments")) return;
    CRoom* room = nullptr;
    if (CLayer* layer = LayerArg(args, 0, &room)) RValue_SetReal(r, layer->fxEnabledRequest ? 1 : 0);
}
} // namespace

void InitEffectFunctions()
{
    // The number is the argument count, with -1 for a variable one. It should agree with the check
    // inside the builtin.
    Function_Add("fx_create", F_fx_create, 1, false);
    Function_Add("fx_get_name", F_fx_get_name, 1, false);
    Function_Add("fx_get_parameter_names", F_fx_get_parameter_names, 1, false);
    Function_Add("fx_get_parameter", F_fx_get_parameter, 2, false);
    Function_Add("fx_get_parameters", F_fx_get_parameters, 1, false);
    Function_Add("fx_get_single_layer", F_fx_get_single_layer, 1, false);
    Function_Add("fx_set_parameter", F_fx_set_parameter, -1, false);
    Function_Add("fx_set_parameters", F_fx_set_parameters, 2, false);
    Function_Add("fx_set_single_layer", F_fx_set_single_layer, 2, false);
    Function_Add("layer_set_fx", F_layer_set_fx, 2, false);
    Function_Add("layer_get_fx", F_layer_get_fx, 1, false);
    Function_Add("layer_clear_fx", F_layer_clear_fx, 1, false);
    Function_Add("layer_enable_fx", F_layer_enable_fx, 2, false);
    Function_Add("layer_fx_is_enabled", F_layer_fx_is_enabled, 1, false);
}
