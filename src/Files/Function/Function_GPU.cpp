// The GPU state builtins (see the header).
#include "Files/Function/Function_GPU.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Args.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Function/Function_3D.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>

namespace
{

// Float states hold the float's bits.
uint32_t FloatBits(float f)
{
    // Copies the bit pattern and does not convert the number: 1.0f becomes 0x3F800000, not 1.
    // Float states written any other way would come back from BitsFloat as a different value.
    return std::bit_cast<uint32_t>(f);
}
float BitsFloat(uint32_t u)
{
    return std::bit_cast<float>(u);
}
uint32_t State(int id)
{
    return g_States.GetRenderState(id);
}
void SetState(int id, uint32_t value)
{
    g_States.SetRenderState(id, value);
}
bool IsArrayOf(const RValue& v, int32_t n, bool atLeast)
{
    // The kind and the null pointer are tested before the length is read, since pArr only has
    // meaning for an array value.
    if (RValue_Kind(v) != RVK_Array || !v.pArr) return false;
    const int32_t length = RefArray_GetLength(v.pArr);
    return atLeast ? length >= n : length == n;
}

// Scripts number the blend equations differently from the state.
uint32_t EquationToState(int32_t script)
{
    // Script value 1 and any unknown value share the default, state 0, so a bad equation is not
    // reported. Script 2 gives state 4 and script 4 gives state 3.
    switch (script)
    {
    case 2: return 4;
    case 3: return 1;
    case 4: return 3;
    case 5: return 2;
    default: return 0;
    }
}
int32_t EquationToScript(uint32_t state)
{
    // The inverse of EquationToState, indexed by state: script 2 is stored as 4, and map[4] gives
    // 2 again. A state above 4 reads as script value 1. Change both functions together or the
    // getter stops returning what was set.
    static const int32_t map[5] = {1, 3, 5, 4, 2};
    return state < 5 ? map[state] : 1;
}

// =============================================================================
// [SECTION] plain setters and getters
// =============================================================================

enum Read : uint8_t
{
    // Stored as the converted integer with no range check.
    READ_INT,
    // Reduced to exactly 0 or 1 before it is stored.
    READ_BOOL,
    // Accepted only from 1 to 8; anything else is an error and leaves the state alone.
    // READ_STENCILOP has the same range but its own error text.
    READ_CMPFUNC,
    READ_STENCILOP,
};
// One row describes a builtin that writes a single render state: the name, the state, how its
// argument is read and the text for a wrong argument count.
struct Setter
{
    const char* name;
    int state;
    Read read;
    const char* message;
};
// Rows are found by name at compile time, so their order does not matter. The message is used only
// for a wrong count; range errors have fixed texts in PlainSetter. The on/off rows differ:
// READ_INT keeps the number given, READ_BOOL stores 0 or 1, and the matching getters test for
// nonzero, so both kinds read back as 0 or 1.
constexpr Setter kSetters[] = {
    {"gpu_set_blendenable", RS_AlphaBlendEnable, READ_INT,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_ztestenable", RS_ZEnable, READ_INT,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_zfunc", RS_ZFunc, READ_INT, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_zwriteenable", RS_ZWriteEnable, READ_BOOL,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_cullmode", RS_CullMode, READ_INT, "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_set_alphatestenable", RS_AlphaTestEnable, READ_BOOL,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_alphatestref", RS_AlphaRef, READ_INT,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
    {"gpu_set_stencil_enable", RS_StencilEnable, READ_BOOL,
     "gpu_set_stencil_enable() - should be passed a single parameter"},
    {"gpu_set_stencil_func", RS_StencilFunc, READ_CMPFUNC,
     "gpu_set_stencil_func() - should be given a single parameter"},
    {"gpu_set_stencil_ref", RS_StencilRef, READ_INT,
     "gpu_set_stencil_ref() - should be given a single parameter"},
    {"gpu_set_stencil_read_mask", RS_StencilMask, READ_INT,
     "gpu_set_stencil_read_mask() - should be given a single parameter"},
    {"gpu_set_stencil_write_mask", RS_StencilWriteMask, READ_INT,
     "gpu_set_stencil_write_mask() - should be given a single parameter"},
    {"gpu_set_stencil_fail", RS_StencilFail, READ_STENCILOP,
     "gpu_set_stencil_fail() - should be passed a single parameter"},
    {"gpu_set_stencil_depth_fail", RS_StencilZFail, READ_STENCILOP,
     "gpu_set_stencil_depth_fail() - should be passed a single parameter"},
    {"gpu_set_stencil_pass", RS_StencilPass, READ_STENCILOP,
     "gpu_set_stencil_pass() - should be passed a single parameter"},
};

// The position of a name in a table (its size when absent, which fails to build).
template <typename T, size_t N> constexpr size_t IndexOf(const T (&table)[N], std::string_view name)
{
    // Comparing a string_view with the row's name compares the characters, not the pointers, which
    // is what lets a literal in PLAIN_SET match the literal in the table.
    for (size_t i = 0; i < N; ++i)
        if (name == table[i].name) return i;
    return N;
}

// Every setter's result is -1.
void PlainSetter(const Setter* s, RValue& r, int32_t argc, RValue* args)
{
    // The result is set before the checks so that each early return leaves it defined. The message
    // goes through "%s", so a percent sign in a table text is printed and not taken as a format.
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("%s", s->message);
    uint32_t value;
    if (s->read == READ_BOOL)
        value = VXGB(args, 0) ? 1 : 0;
    else
    {
        // The checks run before SetState, so a rejected value such as 0 or 9 for a comparison
        // function leaves the previous state in force.
        const int32_t v = VXGI32(args, 0);
        if (s->read == READ_CMPFUNC && (v < 1 || v > 8))
            return VM_Error("Invalid argument cmp_func - should be one of the cmpfunc_* constants");
        if (s->read == READ_STENCILOP && (v < 1 || v > 8))
            return VM_Error("Invalid argument stencil_op - should be one of the stencilop_* constants");
        // The cast keeps the bits, so -1 becomes 0xFFFFFFFF. For the stencil masks that means all
        // 32 bits set.
        value = (uint32_t)v;
    }
    SetState(s->state, value);
}

enum Show : uint8_t
{
    // Any stored value other than 0 is answered as 1, which hides the raw integers READ_INT can
    // store.
    SHOW_NONZERO,
    // The stored number is answered unchanged.
    SHOW_VALUE,
};
// The reading counterpart of Setter. The show field decides whether the script sees a flag or the
// stored number.
struct Getter
{
    const char* name;
    int state;
    Show show;
    const char* message;
};
// The four blend factor rows have no single setter in kSetters; their states are written by the
// gpu_set_blendmode family further down.
constexpr Getter kGetters[] = {
    {"gpu_get_blendenable", RS_AlphaBlendEnable, SHOW_NONZERO,
     "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_get_ztestenable", RS_ZEnable, SHOW_NONZERO, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_get_zfunc", RS_ZFunc, SHOW_VALUE, "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_get_zwriteenable", RS_ZWriteEnable, SHOW_NONZERO,
     "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_get_cullmode", RS_CullMode, SHOW_VALUE, "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_get_blendmode_src", RS_SrcBlend, SHOW_VALUE,
     "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {"gpu_get_blendmode_dest", RS_DestBlend, SHOW_VALUE,
     "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {"gpu_get_blendmode_srcalpha", RS_SrcBlendAlpha, SHOW_VALUE,
     "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_destalpha", RS_DestBlendAlpha, SHOW_VALUE,
     "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
    {"gpu_get_alphatestenable", RS_AlphaTestEnable, SHOW_NONZERO,
     "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_get_alphatestref", RS_AlphaRef, SHOW_VALUE,
     "gpu_get_alphatestref() - shouldn't take any arguments"},
    {"gpu_get_stencil_enable", RS_StencilEnable, SHOW_NONZERO,
     "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {"gpu_get_stencil_func", RS_StencilFunc, SHOW_VALUE,
     "gpu_get_stencil_func() - shouldn't take any arguments"},
    {"gpu_get_stencil_ref", RS_StencilRef, SHOW_VALUE,
     "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {"gpu_get_stencil_read_mask", RS_StencilMask, SHOW_VALUE,
     "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_write_mask", RS_StencilWriteMask, SHOW_VALUE,
     "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_fail", RS_StencilFail, SHOW_VALUE,
     "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_depth_fail", RS_StencilZFail, SHOW_VALUE,
     "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_pass", RS_StencilPass, SHOW_VALUE,
     "gpu_get_stencil_pass() - shouldn't take any arguments"},
};

void PlainGetter(const Getter* g, RValue& r, int32_t argc)
{
    // The default 0 is the answer when arguments are passed by mistake. The state is unsigned, so
    // a mask stored as 0xFFFFFFFF reads as 4294967295 and not as -1.
    RValue_SetReal(r, 0);
    if (argc != 0) return VM_Error("%s", g->message);
    const uint32_t v = State(g->state);
    RValue_SetReal(r, g->show == SHOW_NONZERO ? (v != 0 ? 1.0 : 0.0) : (double)v);
}

// One routine per table row.
template <size_t I> void F_Set(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A builtin receives only its result, the two objects and the arguments, so it has no way to
    // be told its table row. Making the row index a template parameter gives each row its own
    // function address while the work stays in PlainSetter.
    PlainSetter(&kSetters[I], r, argc, args);
}
template <size_t I> void F_Get(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    PlainGetter(&kGetters[I], r, argc);
}
// Expands to a whole BuiltinEntry: the name, the routine for the row with that name, and one
// argument. A new plain setter needs a row in kSetters and a PLAIN_SET line in kSetterEntries,
// since only the latter registers it.
#define PLAIN_SET(NAME)                                                                                      \
    {                                                                                                        \
        NAME, F_Set<IndexOf(kSetters, NAME)>, 1                                                              \
    }
#define PLAIN_GET(NAME)                                                                                      \
    {                                                                                                        \
        NAME, F_Get<IndexOf(kGetters, NAME)>, 0                                                              \
    }

// =============================================================================
// [SECTION] setters and getters with their own rules
// =============================================================================

// n values of the arguments, or of one array argument of n (at least n when
// atLeast); false with the array message otherwise.
bool ReadGroup(int32_t argc, RValue* args, int32_t n, bool atLeast, const RValue** values,
               const char* arrayMessage)
{
    // One argument always means the array form, so callers must first limit argc to 1 or to at
    // least n. This function does not check the count again when the arguments are passed
    // separately.
    if (argc == 1)
    {
        if (!IsArrayOf(args[0], n, atLeast))
        {
            VM_Error("%s", arrayMessage);
            return false;
        }
        *values = args[0].pArr->items;
        // The values are borrowed from the array, not copied, so they must be read while the array
        // is alive and unchanged. Callers then index them just like a plain argument list.
        return true;
    }
    *values = args;
    return true;
}

void F_SetDepth(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1)
        return VM_Error("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
    // Depth is kept by the graphics layer and not as a render state, so it goes through
    // GR_SetDepth and cannot be a row of kSetters.
    GR_SetDepth((float)VXGR(args, 0));
}
void F_SetFog(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    // Accepts either four arguments or one array of exactly four, in the order enable, colour,
    // start, end. Any other count stops here, which is what ReadGroup relies on.
    if (argc != 1 && argc != 4)
        return VM_Error(
            "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
    const RValue* v;
    if (!ReadGroup(argc, args, 4, false, &v, "gpu_set_fog() - invalid array (must be 4 values)")) return;
    const int32_t enable = VXGI32(v, 0);
    SetState(RS_FogEnable, (uint32_t)enable);
    // Switching fog off writes only the enable state. Colour, start and end keep their last
    // values, so gpu_get_fog still shows them.
    if (enable == 0) return;
    // The top byte of the colour is discarded and replaced by 0xFF: 0x123456 is stored as
    // 0xFF123456. The getter returns the stored value with that byte included.
    SetState(RS_FogColor, 0xFF000000u | ((uint32_t)VXGI32(v, 1) & 0xFFFFFF));
    SetState(RS_FogStart, FloatBits(VXGF(v, 2)));
    SetState(RS_FogEnd, FloatBits(VXGF(v, 3)));
}
void F_SetBlendmode(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("gpu_set_blendmode() - should be passed a single parameter");
    // Each row holds source factor, destination factor and blend operation. The operation is in
    // the state's numbering, not the script's, so it must not pass through EquationToState: the 3
    // in row 4 is what a script calls equation 4.
    static const uint32_t modes[6][3] = {{5, 6, 0}, {5, 2, 0}, {5, 4, 0}, {1, 4, 0}, {2, 2, 3}, {5, 2, 2}};
    int32_t mode = VXGI32(args, 0);
    // An unknown mode is treated as mode 0 without an error, which also keeps the table index in
    // range.
    if (mode < 0 || mode > 5) mode = 0;
    const uint32_t* m = modes[mode];
    SetState(RS_SrcBlend, m[0]);
    SetState(RS_DestBlend, m[1]);
    SetState(RS_BlendOp, m[2]);
    // The alpha states get the same values as the colour states. Although separate alpha is
    // switched off below, gpu_get_blendmode compares the two pairs and answers -1 if they differ.
    SetState(RS_SrcBlendAlpha, m[0]);
    SetState(RS_DestBlendAlpha, m[1]);
    SetState(RS_BlendOpAlpha, m[2]);
    SetState(RS_SeparateAlphaBlendEnable, 0);
}
void F_SetBlendmodeExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    // One argument must be an array and two are the factors themselves. Unlike the other groups
    // the array may be longer than needed; only its first two items are used.
    if (argc != 1 && argc != 2) return VM_Error("gpu_set_blendmode_ext() - should be passed two parameters");
    const RValue* v;
    if (!ReadGroup(argc, args, 2, true, &v, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"))
        return;
    const uint32_t src = (uint32_t)VXGI32(v, 0), dest = (uint32_t)VXGI32(v, 1);
    // Only the factors change. The blend operations keep what the last gpu_set_blendmode or
    // gpu_set_blendequation call left there.
    SetState(RS_SrcBlend, src);
    SetState(RS_SrcBlendAlpha, src);
    SetState(RS_DestBlend, dest);
    SetState(RS_DestBlendAlpha, dest);
    SetState(RS_SeparateAlphaBlendEnable, 0);
}
void F_SetBlendmodeExtSepalpha(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1 && argc != 4)
        return VM_Error("gpu_set_blendmode_ext_sepalpha() - should be passed four parameters");
    const RValue* v;
    if (!ReadGroup(argc, args, 4, false, &v,
                   "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"))
        return;
    // The order here is the argument order: colour source, colour destination, alpha source, alpha
    // destination. gpu_get_blendmode_ext_sepalpha lists the states in the same order, so its array
    // can be passed straight back.
    const int ids[4] = {RS_SrcBlend, RS_DestBlend, RS_SrcBlendAlpha, RS_DestBlendAlpha};
    for (int i = 0; i < 4; ++i)
        SetState(ids[i], (uint32_t)VXGI32(v, i));
    // Turns on separate alpha blending so that the alpha factors just written apply on their own.
    // The blend mode setters without sepalpha clear this flag again.
    SetState(RS_SeparateAlphaBlendEnable, 1);
}
void F_SetBlendequation(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("gpu_set_blendequation() - should be passed a single parameter");
    // Colour and alpha share one equation, and the flag is cleared to match. The flag also covers
    // the factors, so this call ends separate alpha factors set earlier.
    const uint32_t e = EquationToState(VXGI32(args, 0));
    SetState(RS_BlendOp, e);
    SetState(RS_BlendOpAlpha, e);
    SetState(RS_SeparateAlphaBlendEnable, 0);
}
void F_SetBlendequationSepalpha(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 2) return VM_Error("gpu_set_blendequation() - should be passed two parameters");
    // The first argument is the colour equation and the second the alpha equation. Each is
    // translated on its own, and an unknown number becomes state 0.
    SetState(RS_BlendOp, EquationToState(VXGI32(args, 0)));
    SetState(RS_BlendOpAlpha, EquationToState(VXGI32(args, 1)));
    SetState(RS_SeparateAlphaBlendEnable, 1);
}
void F_SetColourwriteenable(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1 && argc != 4)
        return VM_Error("gpu_set_colourwriteenable() - should be passed four parameters");
    const RValue* v;
    if (!ReadGroup(argc, args, 4, false, &v,
                   "gpu_set_colourwriteenable() - invalid array (must be 4 values)"))
        return;
    // Argument i becomes bit i of the mask, and any nonzero number counts as on. The values (1, 0,
    // 1, 1) give 1 + 4 + 8 = 13, which F_GetColourwriteenable unpacks in the same order.
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (VXGI32(v, i) != 0) mask |= 1u << i;
    SetState(RS_ColorWriteEnable, mask);
}
void F_SetSpriteCull(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("gpu_set_sprite_cull() - should be given a single parameter");
    // The global records that culling is disabled, so the script's value is inverted here and
    // again in F_GetSpriteCull. Passing true stores 0 and reads back as 1.
    GR_SpriteCullDisabled = VXGB(args, 0) ? 0 : 1;
}

// A getter's count check after its default.
bool NoArguments(RValue& r, int32_t argc, double preset, const char* message)
{
    // The preset is stored even when the count is right, so a getter that leaves early after this
    // check still has a result. A caller must stop on false, because the error has already been
    // reported.
    RValue_SetReal(r, preset);
    if (argc == 0) return true;
    VM_Error("%s", message);
    return false;
}
void F_GetDepth(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    if (NoArguments(r, argc, 0, "gpu_get_depth() - shouldn't take any arguments"))
        RValue_SetReal(r, GR_GetDepth());
}
void F_GetFog(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, 0);
    // Answers enable, colour, start and end, the same order gpu_set_fog accepts as an array. Start
    // and end are stored as bit patterns and must be turned back into floats; the colour is a
    // plain number.
    const double values[4] = {State(RS_FogEnable) != 0 ? 1.0 : 0.0, (double)State(RS_FogColor),
                              BitsFloat(State(RS_FogStart)), BitsFloat(State(RS_FogEnd))};
    Function_SetRealArray(r, values, 4);
}
void F_GetSpriteCull(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    if (NoArguments(r, argc, 0, "gpu_get_sprite_cull() - shouldn't take any arguments"))
        RValue_SetReal(r, GR_SpriteCullDisabled ? 0 : 1);
}
void F_GetBlendmode(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    if (!NoArguments(r, argc, -1, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    const uint32_t src = State(RS_SrcBlend), dest = State(RS_DestBlend);
    // Leaves the preset -1 when colour and alpha use different factors, since no single mode
    // describes that.
    if (src != State(RS_SrcBlendAlpha) || dest != State(RS_DestBlendAlpha)) return;
    int mode = -1;
    // Recognises the factor pairs of modes 0 to 3 in the table of F_SetBlendmode: (5, 6) is mode 0
    // and (1, 4) is mode 3. Other pairs give -1. If a row of that table changes, this chain must
    // change with it.
    if (src == 1 && dest == 4)
        mode = 3;
    else if (src == 5 && dest == 2)
        mode = 1;
    else if (src == 5 && dest == 4)
        mode = 2;
    else if (src == 5 && dest == 6)
        mode = 0;
    RValue_SetReal(r, mode);
}
void StatesArray(RValue& r, int32_t argc, const char* message, std::initializer_list<int> ids)
{
    if (!NoArguments(r, argc, -1, message)) return;
    // Room for four states, the most a caller passes. A longer list would write past the end, so
    // enlarge the array before adding ids.
    double values[4];
    int n = 0;
    for (int id : ids)
        values[n++] = State(id);
    Function_SetRealArray(r, values, n);
}
void F_GetBlendmodeExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    StatesArray(r, argc, "gpu_get_blendmode_ext() - shouldn't take any arguments",
                {RS_SrcBlend, RS_DestBlend});
}
void F_GetBlendmodeExtSepalpha(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    StatesArray(r, argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments",
                {RS_SrcBlend, RS_DestBlend, RS_SrcBlendAlpha, RS_DestBlendAlpha});
}
void F_GetBlendequation(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    // Answers the colour equation only. When the alpha equation was set separately,
    // gpu_get_blendequation_sepalpha is the one that shows both.
    if (NoArguments(r, argc, 0, "gpu_get_blendequation() - shouldn't take any arguments"))
        RValue_SetReal(r, EquationToScript(State(RS_BlendOp)));
}
void F_GetBlendequationSepalpha(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    if (!NoArguments(r, argc, -1, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments")) return;
    const double values[2] = {(double)EquationToScript(State(RS_BlendOp)),
                              (double)EquationToScript(State(RS_BlendOpAlpha))};
    Function_SetRealArray(r, values, 2);
}
void F_GetColourwriteenable(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    if (!NoArguments(r, argc, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    const uint32_t mask = State(RS_ColorWriteEnable);
    double values[4];
    // Takes the mask apart bit by bit, lowest first: 13 gives 1, 0, 1, 1. The array can be passed
    // to the setter as its single argument.
    for (int i = 0; i < 4; ++i)
        values[i] = (mask >> i) & 1;
    Function_SetRealArray(r, values, 4);
}

// =============================================================================
// [SECTION] texture stages
// =============================================================================

enum StageRead : uint8_t
{
    STAGE_BOOL,     // linear filtering
    STAGE_NOT_BOOL, // repeat: clamping is its inverse
    // The converted integer, stored without a range check; in a getter the stored number is shown
    // as it is.
    STAGE_INT,
    // Stored as the float's bits, so setter and getter rows for one state must both use this kind.
    STAGE_FLOAT,
    STAGE_ANISO, // 1..16
};
// One row describes a builtin that writes one or two sampler states, on all stages or, for an _ext
// name, on the stage given as first argument.
struct StageSetter
{
    const char* name;
    // Filtering writes the magnifying and minifying states together, and repeat writes both
    // address directions.
    int states[2]; // the second -1 when one state
    StageRead read;
    // True when the stage index comes first and the value second; false when the value is the only
    // argument.
    bool ext;
    const char* message;
};
// Each spelling, such as texfilter and tex_filter, has a row of its own because a row stands for
// one registered name. RegisterStages walks the whole table, so adding a row here is enough to add
// a builtin.
constexpr StageSetter kStageSetters[] = {
    {"gpu_set_texfilter",
     {SS_MagFilter, SS_MinFilter},
     STAGE_BOOL,
     false,
     "gpu_set_texfilter() - should be passed a single parameter"},
    {"gpu_set_tex_filter",
     {SS_MagFilter, SS_MinFilter},
     STAGE_BOOL,
     false,
     "gpu_set_texfilter() - should be passed a single parameter"},
    {"gpu_set_texfilter_ext",
     {SS_MagFilter, SS_MinFilter},
     STAGE_BOOL,
     true,
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_set_tex_filter_ext",
     {SS_MagFilter, SS_MinFilter},
     STAGE_BOOL,
     true,
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_set_texrepeat",
     {SS_AddressU, SS_AddressV},
     STAGE_NOT_BOOL,
     false,
     "gpu_set_texrepeat() - should be passed a single parameter"},
    {"gpu_set_tex_repeat",
     {SS_AddressU, SS_AddressV},
     STAGE_NOT_BOOL,
     false,
     "gpu_set_texrepeat() - should be passed a single parameter"},
    {"gpu_set_texrepeat_ext",
     {SS_AddressU, SS_AddressV},
     STAGE_NOT_BOOL,
     true,
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_set_tex_repeat_ext",
     {SS_AddressU, SS_AddressV},
     STAGE_NOT_BOOL,
     true,
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_set_tex_mip_filter",
     {SS_MipFilter, -1},
     STAGE_INT,
     false,
     "gpu_set_texmipfilter() - should be passed a single parameter"},
    {"gpu_set_tex_mip_filter_ext",
     {SS_MipFilter, -1},
     STAGE_INT,
     true,
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {"gpu_set_tex_mip_bias",
     {SS_MipBias, -1},
     STAGE_FLOAT,
     false,
     "gpu_set_texmipbias() - should be passed a single parameter"},
    {"gpu_set_tex_mip_bias_ext",
     {SS_MipBias, -1},
     STAGE_FLOAT,
     true,
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {"gpu_set_tex_min_mip",
     {SS_MinMip, -1},
     STAGE_FLOAT,
     false,
     "gpu_set_texminmip() - should be passed a single parameter"},
    {"gpu_set_tex_min_mip_ext",
     {SS_MinMip, -1},
     STAGE_FLOAT,
     true,
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {"gpu_set_tex_max_mip",
     {SS_MaxMip, -1},
     STAGE_FLOAT,
     false,
     "gpu_set_texmaxmip() - should be passed a single parameter"},
    {"gpu_set_tex_max_mip_ext",
     {SS_MaxMip, -1},
     STAGE_FLOAT,
     true,
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {"gpu_set_tex_max_aniso",
     {SS_MaxAniso, -1},
     STAGE_ANISO,
     false,
     "gpu_set_texmaxaniso() - should be passed a single parameter"},
    {"gpu_set_tex_max_aniso_ext",
     {SS_MaxAniso, -1},
     STAGE_ANISO,
     true,
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {"gpu_set_tex_mip_enable",
     {SS_MipEnable, -1},
     STAGE_INT,
     false,
     "gpu_set_texmipenable() - should be passed a single parameter"},
    {"gpu_set_tex_mip_enable_ext",
     {SS_MipEnable, -1},
     STAGE_INT,
     true,
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
};

void StageSetterRun(const StageSetter* s, RValue& r, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != (s->ext ? 2 : 1)) return VM_Error("%s", s->message);
    // The value is the last argument: index 1 when a stage precedes it, otherwise 0. It is
    // converted before the stage is checked, and nothing is written until both have passed.
    const int32_t at = s->ext ? 1 : 0;
    uint32_t value;
    switch (s->read)
    {
    case STAGE_BOOL: value = VXGB(args, at) ? 1 : 0; break;
    // Inverted because the state stores clamping: repeat true is written as 0 and repeat false as
    // 1.
    case STAGE_NOT_BOOL: value = VXGB(args, at) ? 0 : 1; break;
    case STAGE_FLOAT: value = FloatBits(VXGF(args, at)); break;
    default:
    {
        const int32_t v = VXGI32(args, at);
        // The default branch serves both STAGE_INT and STAGE_ANISO, but only the latter is limited
        // to 1 to 16. A value outside goes to the console, not to VM_Error, and no stage is
        // changed.
        if (s->read == STAGE_ANISO && (v < 1 || v > 16))
        {
            g_ConsoleOutput.Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
            return;
        }
        value = (uint32_t)v;
    }
    }
    // Without a stage argument the range is every stage, 0 to RS_Stages - 1. With one, first and
    // last are equal, so a call for stage 2 runs the loop once.
    const int32_t first = s->ext ? VXGI32(args, 0) : 0, last = s->ext ? first : RS_Stages - 1;
    // An unknown stage is ignored without a message. The inner loop below skips the -1 that marks
    // an unused second state.
    if (first < 0 || first >= RS_Stages) return;
    for (int32_t stage = first; stage <= last; ++stage)
        for (int state : s->states)
            if (state >= 0) g_States.SetSamplerState(stage, state, value);
}

// The reading counterpart of StageSetter. It names one state only, because a setter writes the
// same value to both of its states.
struct StageGetter
{
    const char* name;
    int state;
    // Uses the setter's enum, but here it says how the stored value is turned into an answer.
    StageRead show; // STAGE_BOOL: equals 1; STAGE_NOT_BOOL: equals 0
    bool ext;
    int32_t takes;      // the arguments it takes
    int32_t registered; // the count it is registered with (two differ)
    // The answer for a wrong argument count or an unknown stage: 0 for the yes/no rows, -1 for the
    // numeric ones.
    double preset;
    const char* message;
};
// Filter rows read the magnifying state and repeat rows the U direction. If gpu_set_state has
// given the partner state another value, these getters do not show it. The anisotropy rows use
// STAGE_INT since reading needs no range check.
constexpr StageGetter kStageGetters[] = {
    {"gpu_get_texfilter", SS_MagFilter, STAGE_BOOL, false, 0, 0, 0,
     "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_filter", SS_MagFilter, STAGE_BOOL, false, 0, 0, 0,
     "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_texfilter_ext", SS_MagFilter, STAGE_BOOL, true, 1, 1, 0,
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_filter_ext", SS_MagFilter, STAGE_BOOL, true, 1, 1, 0,
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_texrepeat", SS_AddressU, STAGE_NOT_BOOL, false, 0, 0, 0,
     "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_tex_repeat", SS_AddressU, STAGE_NOT_BOOL, false, 0, 0, 0,
     "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_texrepeat_ext", SS_AddressU, STAGE_NOT_BOOL, true, 1, 1, 0,
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_repeat_ext", SS_AddressU, STAGE_NOT_BOOL, true, 1, 1, 0,
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_mip_filter", SS_MipFilter, STAGE_INT, false, 0, 0, -1,
     "gpu_get_texmipfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_mip_filter_ext", SS_MipFilter, STAGE_INT, true, 1, 1, -1,
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_mip_bias", SS_MipBias, STAGE_FLOAT, false, 0, 0, -1,
     "gpu_get_texmipbias() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_bias_ext", SS_MipBias, STAGE_FLOAT, true, 1, 1, -1,
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_min_mip", SS_MinMip, STAGE_FLOAT, false, 0, 0, -1,
     "gpu_get_texminmip() - shouldn't take any parameters"},
    {"gpu_get_tex_min_mip_ext", SS_MinMip, STAGE_FLOAT, true, 1, 1, -1,
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_max_mip", SS_MaxMip, STAGE_FLOAT, false, 0, 0, -1,
     "gpu_get_texmaxmip() - shouldn't take any parameters"},
    {"gpu_get_tex_max_mip_ext", SS_MaxMip, STAGE_FLOAT, true, 1, 1, -1,
     "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_get_tex_max_aniso", SS_MaxAniso, STAGE_INT, false, 0, 1, -1,
     "gpu_get_texmaxaniso() - shouldn't take any parameters"},
    {"gpu_get_tex_max_aniso_ext", SS_MaxAniso, STAGE_INT, true, 1, 2, -1,
     "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_get_tex_mip_enable", SS_MipEnable, STAGE_INT, false, 0, 0, -1,
     "gpu_get_texmipenable() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_enable_ext", SS_MipEnable, STAGE_INT, true, 1, 1, -1,
     "gpu_get_texmipenable_ext() - should take stage index"},
};

void StageGetterRun(const StageGetter* g, RValue& r, int32_t argc, RValue* args)
{
    RValue_SetReal(r, g->preset);
    // Checked against takes, the count the routine really accepts. The registered count is only
    // used when the builtin is added.
    if (argc != g->takes) return VM_Error("%s", g->message);
    // Without a stage argument stage 0 answers for all of them, which matches what the setter
    // without a stage wrote everywhere. Stages changed one by one through an _ext setter can
    // differ from it.
    const int32_t stage = g->ext ? VXGI32(args, 0) : 0;
    if (stage < 0 || stage >= RS_Stages) return;
    const uint32_t v = g_States.GetSamplerState(stage, g->state);
    switch (g->show)
    {
    // True only for exactly 1, not for any nonzero value. Repeat is true only for exactly 0, so a
    // state holding 2 would read as false in both forms.
    case STAGE_BOOL: return RValue_SetReal(r, v == 1 ? 1 : 0);
    case STAGE_NOT_BOOL: return RValue_SetReal(r, v == 0 ? 1 : 0);
    case STAGE_FLOAT: return RValue_SetReal(r, BitsFloat(v));
    default: return RValue_SetReal(r, v);
    }
}

template <size_t I> void F_StageSet(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // As with F_Set, the template index ties a separate function address to each row, here for the
    // shared StageSetterRun.
    StageSetterRun(&kStageSetters[I], r, argc, args);
}
template <size_t I> void F_StageGet(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    StageGetterRun(&kStageGetters[I], r, argc, args);
}
// Expands to one Function_Add call per row. The comma operator runs them from left to right, so
// the builtins are registered in table order.
template <size_t... I> void RegisterStages(std::index_sequence<I...>)
{
    (Function_Add(kStageSetters[I].name, F_StageSet<I>, kStageSetters[I].ext ? 2 : 1, false), ...);
}
template <size_t... I> void RegisterStageGetters(std::index_sequence<I...>)
{
    (Function_Add(kStageGetters[I].name, F_StageGet<I>, kStageGetters[I].registered, false), ...);
}

// =============================================================================
// [SECTION] snapshots and the scissor
// =============================================================================

struct Named
{
    const char* name;
    int id;
    bool isFloat;
};
// These strings are the keys gpu_get_state writes and gpu_set_state looks for, so renaming one
// breaks maps built with the old key. Only states with a row here travel through the map. The
// isFloat flag must match how the state's setter stores it.
constexpr Named kRenderNames[] = {
    {"blendenable", RS_AlphaBlendEnable, false},
    {"ztestenable", RS_ZEnable, false},
    {"zfunc", RS_ZFunc, false},
    {"zwriteenable", RS_ZWriteEnable, false},
    {"fogenable", RS_FogEnable, false},
    {"fogcolor", RS_FogColor, false},
    {"fogstart", RS_FogStart, true},
    {"fogend", RS_FogEnd, true},
    {"cullmode", RS_CullMode, false},
    {"srcblend", RS_SrcBlend, false},
    {"destblend", RS_DestBlend, false},
    {"srcblendalpha", RS_SrcBlendAlpha, false},
    {"destblendalpha", RS_DestBlendAlpha, false},
    {"sepalphaenable", RS_SeparateAlphaBlendEnable, false},
    {"colorwriteenable", RS_ColorWriteEnable, false},
    {"alphatestenable", RS_AlphaTestEnable, false},
    {"alphatestref", RS_AlphaRef, false},
    {"alphatestfunc", RS_AlphaFunc, false},
    {"stencilenable", RS_StencilEnable, false},
    {"stencilfunc", RS_StencilFunc, false},
    {"stencilref", RS_StencilRef, false},
    {"stencilreadmask", RS_StencilMask, false},
    {"stencilwritemask", RS_StencilWriteMask, false},
    {"stencilfail", RS_StencilFail, false},
    {"stencilzfail", RS_StencilZFail, false},
    {"stencilpass", RS_StencilPass, false},
};
// The stage number is appended to these names to form the key, and ApplyStateEntry matches them as
// prefixes. No name may therefore be the beginning of another, or the first match would take the
// other's keys.
constexpr Named kSamplerNames[] = {
    {"magfilter", SS_MagFilter, false}, {"minfilter", SS_MinFilter, false},
    {"mipfilter", SS_MipFilter, false}, {"addressu", SS_AddressU, false},
    {"addressv", SS_AddressV, false},   {"mipmip", SS_MinMip, true},
    {"maxmip", SS_MaxMip, true},        {"mipbias", SS_MipBias, true},
    {"maxaniso", SS_MaxAniso, false},   {"mipenable", SS_MipEnable, false},
};

double StateValue(uint32_t v, bool isFloat)
{
    // Gives the map the number a script expects: a float state holding 0x3F000000 is stored as
    // 0.5, while other states keep their integer value. ApplyStateEntry does the reverse.
    return isFloat ? (double)BitsFloat(v) : (double)v;
}

void F_PushState(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    g_States.SaveStates();
}
void F_PopState(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    g_States.RestoreStates(false);
}
void F_GetState(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Held until the function returns, so the map is created and completely filled under one lock.
    DsMutexGuard lock;
    const int32_t map = DsMap_Create();
    // If no map could be created the result is left as it came in. Otherwise the script gets the
    // map's index; nothing here destroys the map afterwards.
    if (map < 0) return;
    for (const Named& n : kRenderNames)
        DsMap_AddReal(map, n.name, StateValue(State(n.id), n.isFloat));
    // The longest sampler name has 9 characters, which leaves ample room for the stage digits and
    // the terminator.
    char key[32];
    for (const Named& n : kSamplerNames)
        for (int stage = 0; stage < RS_Stages; ++stage)
        {
            // Builds one key per sampler state and stage, such as addressu3 for stage 3.
            snprintf(key, sizeof key, "%s%d", n.name, stage);
            DsMap_AddReal(map, key, StateValue(g_States.GetSamplerState(stage, n.id), n.isFloat));
        }
    RValue_SetReal(r, map);
}
void ApplyStateEntry(const char* key, const RValue* value)
{
    // Render names must match the whole key and are tried first. A key that fits neither table
    // falls out of both loops and is ignored, so a map can carry other entries.
    for (const Named& n : kRenderNames)
        if (strcmp(key, n.name) == 0)
            return SetState(n.id, n.isFloat ? FloatBits(VXGF(value, 0)) : (uint32_t)VXGI32(value, 0));
    for (const Named& n : kSamplerNames)
    {
        // What follows the name is the stage number: for mipbias2 the name is 7 characters long
        // and atoi reads 2. A key with no digits after the name gives stage 0.
        const size_t length = strlen(n.name);
        if (strncmp(key, n.name, length) != 0) continue;
        const int stage = atoi(key + length);
        return g_States.SetSamplerState(stage, n.id,
                                        n.isFloat ? FloatBits(VXGF(value, 0)) : (uint32_t)VXGI32(value, 0));
    }
}
void F_SetState(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("gpu_set_state() - wrong number of arguments - should take ds_map");
    // Taken before the lookup and kept through ForEach, so the pointer found stays usable while
    // the entries are applied. The -1 stored above is the result on success as well.
    DsMutexGuard lock;
    DsMap* map = DsMap_Lookup(VXGI32(args, 0));
    if (!map) return VM_Error("gpu_set_state() - ds_map index is invalid");
    // Only the entries present are applied, so a map with a few keys changes just those states and
    // leaves the others alone.
    map->ForEach(
        [](DsMapEntry* e)
        {
            // Keys of other kinds are skipped rather than converted, since state names are
            // strings.
            if (RValue_Kind(e->key) != RVK_String) return;
            ApplyStateEntry(VXGS(&e->key, 0), &e->value);
        });
}

void F_SetScissor(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Whatever is already batched must be drawn with the old rectangle, so the batch is flushed
    // before the scissor changes. This comes before the argument checks, so it happens even when
    // the call then fails.
    GR_Batch_Flush();
    int32_t v[4];
    if (argc >= 1 && RValue_Kind(args[0]) == RVK_Struct && args[0].pObj)
    {
        static const char* const names[4] = {"x", "y", "w", "h"};
        for (int i = 0; i < 4; ++i)
        {
            const RValue* member = args[0].pObj->FindMemberByName(names[i]);
            // A struct lacking one of the four members ends the call without an error. The values
            // are collected in v first, so a half-read rectangle is never applied.
            if (!member) return;
            v[i] = RValue_ToInt32(member);
        }
    }
    else
    {
        // Neither a struct nor a whole rectangle: nothing to set.
        if (argc < 4)
            return VM_Error("gpu_set_scissor() - should be passed a struct or four parameters (x, y, w, h)");
        for (int i = 0; i < 4; ++i)
            v[i] = VXGI32(args, i);
    }
    // Both forms arrive here as x, y, width and height in that order. The struct from
    // gpu_get_scissor uses the same member names, so it can be passed back to restore the
    // rectangle.
    GR_SetScissor(v[0], v[1], v[2], v[3]);
}
void F_GetScissor(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    int32_t x, y, w, h;
    GR_GetScissor(&x, &y, &w, &h);
    // Without a struct there is nowhere to put the members, so the function stops here.
    if (!Struct_New(&r)) return;
    const char* const names[4] = {"x", "y", "w", "h"};
    const int32_t values[4] = {x, y, w, h};
    for (int i = 0; i < 4; ++i)
        if (RValue* cell = r.pObj->GetOrAddMember(names[i]))
        {
            // The full 64 bits are cleared before the 32-bit value is written, so the cell's
            // payload keeps no old bits beyond it. The kind is set to RVK_Int32, so the members
            // are integers and not reals.
            cell->v64 = 0;
            cell->v32 = values[i];
            cell->flags = 0;
            cell->kind = RVK_Int32;
        }
}

// A count of -1 marks builtins that accept more than one form, such as fog with one array or four
// values; these check argc themselves. The two spellings of colour share one routine.
constexpr BuiltinEntry kSetterEntries[] = {
    PLAIN_SET("gpu_set_blendenable"),
    PLAIN_SET("gpu_set_ztestenable"),
    PLAIN_SET("gpu_set_zfunc"),
    PLAIN_SET("gpu_set_zwriteenable"),
    {"gpu_set_depth", F_SetDepth, 1},
    {"gpu_set_fog", F_SetFog, -1},
    PLAIN_SET("gpu_set_cullmode"),
    {"gpu_set_blendmode", F_SetBlendmode, 1},
    {"gpu_set_blendmode_ext", F_SetBlendmodeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendmodeExtSepalpha, -1},
    {"gpu_set_blendequation", F_SetBlendequation, 1},
    {"gpu_set_blendequation_sepalpha", F_SetBlendequationSepalpha, 1},
    {"gpu_set_colorwriteenable", F_SetColourwriteenable, -1},
    {"gpu_set_colourwriteenable", F_SetColourwriteenable, -1},
    PLAIN_SET("gpu_set_alphatestenable"),
    PLAIN_SET("gpu_set_alphatestref"),
    PLAIN_SET("gpu_set_stencil_enable"),
    PLAIN_SET("gpu_set_stencil_func"),
    PLAIN_SET("gpu_set_stencil_ref"),
    PLAIN_SET("gpu_set_stencil_read_mask"),
    PLAIN_SET("gpu_set_stencil_write_mask"),
    PLAIN_SET("gpu_set_stencil_fail"),
    PLAIN_SET("gpu_set_stencil_depth_fail"),
    PLAIN_SET("gpu_set_stencil_pass"),
    {"gpu_set_sprite_cull", F_SetSpriteCull, 1},
};
// The plain getters come from kGetters through PLAIN_GET, the others name their routine directly
// because they combine several states or read something that is not a render state.
constexpr BuiltinEntry kGetterEntries[] = {
    PLAIN_GET("gpu_get_blendenable"),
    PLAIN_GET("gpu_get_ztestenable"),
    PLAIN_GET("gpu_get_zfunc"),
    PLAIN_GET("gpu_get_zwriteenable"),
    {"gpu_get_depth", F_GetDepth, 0},
    {"gpu_get_fog", F_GetFog, 0},
    PLAIN_GET("gpu_get_cullmode"),
    {"gpu_get_sprite_cull", F_GetSpriteCull, 0},
    {"gpu_get_blendmode", F_GetBlendmode, 0},
    {"gpu_get_blendmode_ext", F_GetBlendmodeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendmodeExtSepalpha, 0},
    PLAIN_GET("gpu_get_blendmode_src"),
    PLAIN_GET("gpu_get_blendmode_dest"),
    PLAIN_GET("gpu_get_blendmode_srcalpha"),
    PLAIN_GET("gpu_get_blendmode_destalpha"),
    {"gpu_get_blendequation", F_GetBlendequation, 0},
    {"gpu_get_blendequation_sepalpha", F_GetBlendequationSepalpha, 0},
    {"gpu_get_colorwriteenable", F_GetColourwriteenable, 0},
    {"gpu_get_colourwriteenable", F_GetColourwriteenable, 0},
    PLAIN_GET("gpu_get_alphatestenable"),
    PLAIN_GET("gpu_get_alphatestref"),
    PLAIN_GET("gpu_get_stencil_enable"),
    PLAIN_GET("gpu_get_stencil_func"),
    PLAIN_GET("gpu_get_stencil_ref"),
    PLAIN_GET("gpu_get_stencil_read_mask"),
    PLAIN_GET("gpu_get_stencil_write_mask"),
    PLAIN_GET("gpu_get_stencil_fail"),
    PLAIN_GET("gpu_get_stencil_depth_fail"),
    PLAIN_GET("gpu_get_stencil_pass"),
};
// The state snapshot pairs and the scissor pair. Setting the scissor is registered with -1 because
// it takes either a struct or four numbers.
constexpr BuiltinEntry kSnapshotEntries[] = {
    {"gpu_push_state", F_PushState, 0},    {"gpu_pop_state", F_PopState, 0},
    {"gpu_get_state", F_GetState, 0},      {"gpu_set_state", F_SetState, 1},
    {"gpu_set_scissor", F_SetScissor, -1}, {"gpu_get_scissor", F_GetScissor, 0},
};
#undef PLAIN_SET
#undef PLAIN_GET
} // namespace

void InitGPUFunctions()
{
    // The stage tables register themselves from their own size, so a new row there needs no
    // further change. A new row in kSetters or kGetters must also be listed in kSetterEntries or
    // kGetterEntries to be registered.
    Function_AddTable(kSetterEntries);
    RegisterStages(std::make_index_sequence<std::size(kStageSetters)>());
    Function_AddTable(kGetterEntries);
    RegisterStageGetters(std::make_index_sequence<std::size(kStageGetters)>());
    Function_AddTable(kSnapshotEntries);
}
