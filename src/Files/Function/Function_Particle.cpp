// The particle and effect builtins (see the header).
//
// Index: [SECTION] arguments, [SECTION] types, [SECTION] assets and particle_add,
// [SECTION] information structs, [SECTION] systems, [SECTION] emitters,
// [SECTION] effects, [SECTION] registration.
#include "Files/Function/Function_Particle.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_InfoStruct.h"
#include "Files/Function/Function_LayerArgs.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_State.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

// What the particle subsystem asks of the frame: filled in before main, so every
// program that links the builtins sees the same world.
static const bool s_particleWorldFilled = []
{
    // These functions read the globals when they are called, not when they are stored here, so the
    // particle code follows room and frame changes without the table being filled again.
    g_ParticleWorld.currentRoom = [] { return g_CurrentRoom; };
    g_ParticleWorld.deltaMicros = [] { return (int64_t)g_FrameState.deltaTime; };
    g_ParticleWorld.framesLastSecond = [] { return (int32_t)g_FrameState.framesLastSecond; };
    // The room is dereferenced without a test, so the caller must pass a real one. The answer is
    // then always true.
    g_ParticleWorld.roomSize = [](const CRoom* room, int32_t* width, int32_t* height)
    {
        *width = room->width, *height = room->height;
        return true;
    };
    return true;
}();

namespace
{
// =============================================================================
// [SECTION] arguments
// =============================================================================

constexpr uint32_t REF_PTYPE = 0x4000010, REF_PSYSTEM = 0x4000004, REF_PEMITTER = 0x4000008,
                   REF_PASSET = 0x100000B, REF_SPRITE = 0x1000001;
// How loudly a resolved argument complains. The resolvers below turn it into two flags: CHECKED
// gives false and false, UNCHECKED true and false, SILENT true and true.
enum Check
{
    CHECKED,
    UNCHECKED, // only a value of the wrong kind reports
    SILENT
};

using Args = RValue*;
// Gives each routine the F_ prefix that the registration table uses, and the parameter names
// result, argc and args that the bodies rely on.
#define BUILTIN(name)                                                                                        \
    void F_##name(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
#define UNUSED_RESULT (void)result

// The bounds test keeps a short call from reading past the end of args; the missing argument
// counts as 0. Ia and Ba do the same with 0 and false.
float Fa(Args a, int32_t argc, int32_t i)
{
    return i < argc ? VXGF(a, i) : 0.0f;
}
int32_t Ia(Args a, int32_t argc, int32_t i)
{
    return i < argc ? VXGI32(a, i) : 0;
}
bool Ba(Args a, int32_t argc, int32_t i)
{
    return i < argc && VXGB(a, i);
}

// Resolves an argument to a particle type index, checking it against the live type table. A
// missing argument gives -1, which the builtins pass on to the particle functions like any other
// index.
int32_t TypeArg(Args a, int32_t argc, int32_t i, Check c = CHECKED)
{
    if (i >= argc) return -1;
    return Arg_GetRefInRange(a, i, REF_PTYPE, ParticleType_Count(), ParticleType_Table(), c != CHECKED,
                             c == SILENT);
}
// Systems are checked through a validity function, where types are checked against a count and a
// table.
int32_t SystemArg(Args a, int32_t argc, int32_t i, Check c = CHECKED)
{
    if (i >= argc) return -1;
    return Arg_GetRefValidated(a, i, REF_PSYSTEM, ParticleSystem_IsValid, c != CHECKED, c == SILENT);
}
// Emitter indices belong to one system, so the system has to be resolved before this is called.
// When it names none, the count is 0 and the table null, and no index can be in range.
int32_t EmitterArg(Args a, int32_t argc, int32_t i, int32_t system, Check c = CHECKED)
{
    if (i >= argc) return -1;
    CParticleSystem* s = ParticleSystem_Get(system);
    return Arg_GetRefInRange(a, i, REF_PEMITTER, s ? s->emitterCount : 0,
                             s ? (const void* const*)s->emitters : nullptr, c != CHECKED, c == SILENT);
}
int32_t AssetArg(Args a, int32_t argc, int32_t i, Check c = CHECKED)
{
    if (i >= argc) return -1;
    return Arg_GetRefValidated(a, i, REF_PASSET, ParticleSystemAsset_Exists, c != CHECKED, c == SILENT);
}

// =============================================================================
// [SECTION] types
// =============================================================================

BUILTIN(part_type_create)
{
    (void)argc, (void)args;
    RValue_SetRef(result, REF_PTYPE, ParticleType_Create());
}
BUILTIN(part_type_destroy)
{
    UNUSED_RESULT;
    ParticleType_Destroy(TypeArg(args, argc, 0));
}
BUILTIN(part_type_exists)
{
    // SILENT, because a script asks this precisely when the index may be stale; a message would
    // defeat the question.
    RValue_SetReal(result, ParticleType_Exists(TypeArg(args, argc, 0, SILENT)) ? 1 : 0);
}
BUILTIN(part_type_clear)
{
    UNUSED_RESULT;
    ParticleType_Clear(TypeArg(args, argc, 0));
}
BUILTIN(part_type_shape)
{
    UNUSED_RESULT;
    ParticleType_SetShape(TypeArg(args, argc, 0), Ia(args, argc, 1));
}
BUILTIN(part_type_sprite)
{
    UNUSED_RESULT;
    // Resolved in its own statement so that a message about argument 0 comes before one about the
    // sprite. C++ leaves the order between the arguments of one call open.
    const int32_t t = TypeArg(args, argc, 0);
    const int32_t sprite = argc > 1 ? Arg_GetRefInRange(args, 1, REF_SPRITE, Sprite_SlotCount(),
                                                        (const void* const*)Sprite_Slots(), false, false)
                                    : -1;
    ParticleType_SetSprite(t, sprite, Ba(args, argc, 2), Ba(args, argc, 3), Ba(args, argc, 4));
}
BUILTIN(part_type_subimage)
{
    UNUSED_RESULT;
    ParticleType_SetSubimage(TypeArg(args, argc, 0), Ia(args, argc, 1));
}
// Body shared by the builtins that take a type and four reals. It relies on the parameter names of
// BUILTIN and is undefined again once the last of them is written.
#define FOUR_REALS(fn)                                                                                       \
    UNUSED_RESULT;                                                                                           \
    fn(TypeArg(args, argc, 0), Fa(args, argc, 1), Fa(args, argc, 2), Fa(args, argc, 3), Fa(args, argc, 4))
BUILTIN(part_type_size)
{
    FOUR_REALS(ParticleType_SetSize);
}
BUILTIN(part_type_size_x)
{
    FOUR_REALS(ParticleType_SetSizeX);
}
BUILTIN(part_type_size_y)
{
    FOUR_REALS(ParticleType_SetSizeY);
}
BUILTIN(part_type_speed)
{
    FOUR_REALS(ParticleType_SetSpeed);
}
BUILTIN(part_type_direction)
{
    FOUR_REALS(ParticleType_SetDirection);
}
#undef FOUR_REALS
BUILTIN(part_type_scale)
{
    UNUSED_RESULT;
    ParticleType_SetScale(TypeArg(args, argc, 0), Fa(args, argc, 1), Fa(args, argc, 2));
}
BUILTIN(part_type_life)
{
    UNUSED_RESULT;
    ParticleType_SetLife(TypeArg(args, argc, 0), Ia(args, argc, 1), Ia(args, argc, 2));
}
BUILTIN(part_type_step)
{
    UNUSED_RESULT;
    // A separate statement fixes the order of messages: the type being changed is checked before
    // the type it spawns.
    const int32_t t = TypeArg(args, argc, 0);
    // The spawned type is resolved UNCHECKED, so an index that names no type draws no message;
    // only a value of the wrong kind does.
    ParticleType_SetStep(t, Ia(args, argc, 1), TypeArg(args, argc, 2, UNCHECKED));
}
BUILTIN(part_type_death)
{
    UNUSED_RESULT;
    const int32_t t = TypeArg(args, argc, 0);
    ParticleType_SetDeath(t, Ia(args, argc, 1), TypeArg(args, argc, 2, UNCHECKED));
}
BUILTIN(part_type_orientation)
{
    UNUSED_RESULT;
    ParticleType_SetOrientation(TypeArg(args, argc, 0), Fa(args, argc, 1), Fa(args, argc, 2),
                                Fa(args, argc, 3), Fa(args, argc, 4), Ba(args, argc, 5));
}
BUILTIN(part_type_gravity)
{
    UNUSED_RESULT;
    ParticleType_SetGravity(TypeArg(args, argc, 0), Fa(args, argc, 1), Fa(args, argc, 2));
}
BUILTIN(part_type_colour_mix)
{
    UNUSED_RESULT;
    // Colours are read as signed 32-bit values and reinterpreted as unsigned, which keeps the bits
    // as they are.
    ParticleType_SetColourMix(TypeArg(args, argc, 0), (uint32_t)Ia(args, argc, 1),
                              (uint32_t)Ia(args, argc, 2));
}
BUILTIN(part_type_colour_rgb)
{
    UNUSED_RESULT;
    const int32_t t = TypeArg(args, argc, 0);
    // Collects arguments 1 to 6 in script order before the call. Those a script leaves out become
    // 0.
    uint32_t w[6];
    for (int k = 0; k < 6; ++k)
        w[k] = (uint32_t)Ia(args, argc, 1 + k);
    ParticleType_SetColourRGB(t, w[0], w[1], w[2], w[3], w[4], w[5]);
}
BUILTIN(part_type_colour_hsv)
{
    UNUSED_RESULT;
    const int32_t t = TypeArg(args, argc, 0);
    uint32_t w[6];
    for (int k = 0; k < 6; ++k)
        w[k] = (uint32_t)Ia(args, argc, 1 + k);
    ParticleType_SetColourHSV(t, w[0], w[1], w[2], w[3], w[4], w[5]);
}
BUILTIN(part_type_colour1)
{
    UNUSED_RESULT;
    ParticleType_SetColour1(TypeArg(args, argc, 0), (uint32_t)Ia(args, argc, 1));
}
BUILTIN(part_type_colour2)
{
    UNUSED_RESULT;
    ParticleType_SetColour2(TypeArg(args, argc, 0), (uint32_t)Ia(args, argc, 1), (uint32_t)Ia(args, argc, 2));
}
BUILTIN(part_type_colour3)
{
    UNUSED_RESULT;
    ParticleType_SetColour3(TypeArg(args, argc, 0), (uint32_t)Ia(args, argc, 1), (uint32_t)Ia(args, argc, 2),
                            (uint32_t)Ia(args, argc, 3));
}
BUILTIN(part_type_alpha1)
{
    UNUSED_RESULT;
    ParticleType_SetAlpha1(TypeArg(args, argc, 0), Fa(args, argc, 1));
}
BUILTIN(part_type_alpha2)
{
    UNUSED_RESULT;
    ParticleType_SetAlpha2(TypeArg(args, argc, 0), Fa(args, argc, 1), Fa(args, argc, 2));
}
BUILTIN(part_type_alpha3)
{
    UNUSED_RESULT;
    ParticleType_SetAlpha3(TypeArg(args, argc, 0), Fa(args, argc, 1), Fa(args, argc, 2), Fa(args, argc, 3));
}
BUILTIN(part_type_blend)
{
    UNUSED_RESULT;
    ParticleType_SetBlend(TypeArg(args, argc, 0), Ba(args, argc, 1));
}

// =============================================================================
// [SECTION] assets and particle_add
// =============================================================================

const char* const kAdd = "particle_add";

// One build of particle_add: what is under construction, freed on any error.
struct AddBuild
{
    // Owned by the build until particle_add hands out its index; null again after Fail, so nothing
    // may touch it once failed is set.
    CParticleSystemAsset* asset = nullptr;
    int32_t emitter = -1; // emitter asset not yet listed in the asset
    int32_t type = -1;    // type not yet recorded in the asset
    // The member readers return false both for an absent member and for an error; this flag is
    // what tells the two apart.
    bool failed = false;

    // Releases the asset and whatever has not yet been handed to it, then resets the handles so
    // that nothing is freed twice. A second call does nothing. The readers call it before
    // VM_Error, so the build is already released when the message goes out.
    void Fail()
    {
        if (failed) return;
        failed = true;
        // Runs even when no emitter is pending, so the function is also given -1; the type is
        // tested first instead.
        ParticleEmitterAsset_Free(emitter);
        if (type >= 0) ParticleType_Destroy(type);
        ParticleSystemAsset_Destroy(asset);
        asset = nullptr, emitter = -1, type = -1;
    }
};

bool IsNumber(const RValue* v)
{
    return (v->kind & RVK_MASK) == RVK_Number;
}
// Plain numbers pass as bools, so a struct may hold 1 or 0 in place of true or false.
bool IsBool(const RValue* v)
{
    const uint32_t k = v->kind & RVK_MASK;
    return k == RVK_Number || k == RVK_Bool;
}
// Reads the real directly, so the kind must have been checked with IsNumber or IsBool beforehand.
double Number(const RValue* v)
{
    return v->val;
}
// Truncates towards zero: 3.9 gives 3 and -3.9 gives -3. NaN, infinities and magnitudes of
// 2147483647 or more give 0, because converting a value outside the int32 range is undefined in
// C++.
int32_t Whole(double d)
{
    return std::isfinite(d) && std::fabs(d) < 2147483647.0 ? (int32_t)d : 0;
}

// A member of the struct when present; a wrong kind reports "<path> invalid type
// (<kind>) needs to be a <what>" and fails the build.
const RValue* Member(CScriptObject* obj, const char* name)
{
    return obj->FindMemberByName(name);
}

// Returns true only when *out was written. An absent member returns false without an error and
// leaves *out alone, so callers must look at b.failed before they treat false as a failure.
bool NumberMember(AddBuild& b, CScriptObject* obj, const char* name, const char* path, double* out)
{
    const RValue* v = Member(obj, name);
    if (!v) return false;
    if (!IsNumber(v))
    {
        b.Fail();
        VM_Error("%s %s invalid type (%s) needs to be a number", kAdd, path, RValue_GetKindName(v));
        return false;
    }
    *out = Number(v);
    return true;
}
// Follows the same contract as NumberMember. The value counts as true above 0.5, so 1 is true
// while 0.5 and 0 are false.
bool BoolMember(AddBuild& b, CScriptObject* obj, const char* name, const char* path, bool* out)
{
    const RValue* v = Member(obj, name);
    if (!v) return false;
    if (!IsBool(v))
    {
        b.Fail();
        VM_Error("%s %s invalid type (%s) needs to be a bool", kAdd, path, RValue_GetKindName(v));
        return false;
    }
    *out = Number(v) > 0.5;
    return true;
}

// Copies the text with its terminator into a MemMgr block, or returns null when memory runs out.
// The receiver owns the block.
char* CopyText(const char* t)
{
    const size_t n = strlen(t);
    char* c = (char*)MemMgr_Alloc(n + 1);
    if (c) memcpy(c, t, n + 1);
    return c;
}

// Reads a parttype struct into a new type; false after an error.
bool ReadTypeStruct(AddBuild& b, CScriptObject* obj, int32_t i)
{
    // The index is recorded in the build at once, so an error in any member below destroys the
    // half-read type.
    b.type = ParticleType_Create();
    CParticleType* t = ParticleType_Get(b.type);
    if (!t)
    {
        b.Fail();
        VM_Error("%s: out of memory", kAdd);
        return false;
    }
    // One buffer serves every path, so the text P returns is good until the next call of P. Each
    // use passes it straight to a reader or a message.
    char path[96];
    auto P = [&](const char* m)
    {
        snprintf(path, sizeof path, "emitters[%d].parttype.%s", i, m);
        return path;
    };
    // Accepts a reference with the expected code or a bare number, and takes either index without
    // checking that it exists. An absent member counts as success and keeps the default; false
    // comes only after an error has been reported.
    auto ref = [&](const char* m, uint32_t code, const char* what, int32_t* out) -> bool
    {
        const RValue* v = Member(obj, m);
        if (!v) return true;
        const uint32_t k = v->kind & RVK_MASK;
        if (k == RVK_Ref && Ref_Code(*v) == code)
            *out = Ref_Index(*v);
        else if (k == RVK_Number)
            *out = Whole(v->val);
        else
        {
            b.Fail();
            VM_Error("%s %s invalid type (%s) needs to be a %s ref", kAdd, P(m), RValue_GetKindName(v), what);
            return false;
        }
        return true;
    };
    // Turns the reader's answer into "may we go on": an absent member leaves the field alone and
    // still gives true. The lambdas whole and flag below work the same way.
    auto num = [&](const char* m, float* out) -> bool
    {
        double d;
        if (NumberMember(b, obj, m, P(m), &d)) *out = (float)d;
        return !b.failed;
    };
    auto whole = [&](const char* m, int32_t* out) -> bool
    {
        double d;
        if (NumberMember(b, obj, m, P(m), &d)) *out = Whole(d);
        return !b.failed;
    };
    auto flag = [&](const char* m, uint8_t* out) -> bool
    {
        bool f;
        if (BoolMember(b, obj, m, P(m), &f)) *out = f;
        return !b.failed;
    };
    // Members are read straight into the type, so whatever the struct omits keeps the value that
    // ParticleType_Create gave it.
    if (!ref("sprite", REF_SPRITE, "sprite", &t->sprite)) return false;
    if (!whole("frame", &t->subimage) || !flag("animate", &t->animate) || !flag("stretch", &t->stretch) ||
        !flag("random", &t->randomImage))
        return false;
    // Read into a local first, starting from the default, so the type does not receive a number
    // outside 0 to PARTICLE_SHAPE_COUNT - 1.
    int32_t shape = t->shape;
    if (!whole("shape", &shape)) return false;
    if (shape < 0 || shape >= PARTICLE_SHAPE_COUNT)
    {
        b.Fail();
        VM_Error(
            "%s emitters[%d].parttype.shape invalid value (%d) needs to be a valid particle shape constant",
            kAdd, i, shape);
        return false;
    }
    t->shape = shape;
    // Pairs each member name with its field. The names must match those TypeInfo writes, or a
    // value reported under one name would be ignored here.
    struct
    {
        const char* name;
        float* field;
    } reals[] = {{"size_xmin", &t->sizeXMin},
                 {"size_xmax", &t->sizeXMax},
                 {"size_ymin", &t->sizeYMin},
                 {"size_ymax", &t->sizeYMax},
                 {"size_xincr", &t->sizeXIncr},
                 {"size_yincr", &t->sizeYIncr},
                 {"size_xwiggle", &t->sizeXWiggle},
                 {"size_ywiggle", &t->sizeYWiggle},
                 {"xscale", &t->xScale},
                 {"yscale", &t->yScale}};
    // Stops at the first member of the wrong kind; its message has been given and the build
    // released by then, so t must not be used again.
    for (auto& r : reals)
        if (!num(r.name, r.field)) return false;
    if (!whole("life_min", &t->lifeMin) || !whole("life_max", &t->lifeMax)) return false;
    if (!ref("death_type", REF_PTYPE, "particle type", &t->deathType) ||
        !whole("death_number", &t->deathNumber))
        return false;
    if (!ref("step_type", REF_PTYPE, "particle type", &t->stepType) || !whole("step_number", &t->stepNumber))
        return false;
    struct
    {
        const char* name;
        float* field;
    } motion[] = {
        {"speed_min", &t->speedMin},       {"speed_max", &t->speedMax},   {"speed_incr", &t->speedIncr},
        {"speed_wiggle", &t->speedWiggle}, {"dir_min", &t->dirMin},       {"dir_max", &t->dirMax},
        {"dir_incr", &t->dirIncr},         {"dir_wiggle", &t->dirWiggle}, {"grav_amount", &t->gravAmount},
        {"grav_dir", &t->gravDir},         {"ang_min", &t->angMin},       {"ang_max", &t->angMax},
        {"ang_incr", &t->angIncr},         {"ang_wiggle", &t->angWiggle}};
    for (auto& r : motion)
        if (!num(r.name, r.field)) return false;
    if (!flag("ang_relative", &t->angRelative)) return false;
    // Set whatever the struct says: "color_mode" is not read here, and neither are the fourth to
    // sixth colours that TypeInfo reports.
    t->colourMode = 2;
    for (int k = 0; k < 3; ++k)
    {
        // Eight bytes are enough for "color1" to "color3" with the terminator.
        char m[8];
        snprintf(m, sizeof m, "color%d", k + 1);
        double d;
        // Goes through a 64-bit integer because a colour can exceed the int32 range: 4294967295
        // keeps all its 32 bits, where Whole would make it 0. NaN and infinities become 0.
        if (NumberMember(b, obj, m, P(m), &d)) t->colour[k] = (uint32_t)(int64_t)(std::isfinite(d) ? d : 0);
        if (b.failed) return false;
    }
    if (!num("alpha1", &t->alpha1) || !num("alpha2", &t->alpha2) || !num("alpha3", &t->alpha3) ||
        !flag("additive", &t->additive))
        return false;
    return true;
}

// Builds one emitter asset from an element of the "emitters" array and lists it in the system
// asset. On false the message has been given and the entire build, with the emitters read before,
// has been released.
bool ReadEmitter(AddBuild& b, const RValue* item, int32_t i)
{
    if ((item->kind & RVK_MASK) != RVK_Struct || !item->pObj)
    {
        b.Fail();
        VM_Error("%s emitters[%d] invalid type (%s) needs to be a struct", kAdd, i, RValue_GetKindName(item));
        return false;
    }
    CScriptObject* obj = item->pObj;
    // Kept in the build while the members are read, so Fail can free it before the asset lists it.
    b.emitter = ParticleEmitterAsset_New();
    CParticleEmitterAsset* e = ParticleEmitterAsset_Get(b.emitter);
    if (!e)
    {
        b.Fail();
        VM_Error("%s: out of memory", kAdd);
        return false;
    }
    char path[64];
    auto P = [&](const char* m)
    {
        snprintf(path, sizeof path, "emitters[%d].%s", i, m);
        return path;
    };
    if (const RValue* v = Member(obj, "name"))
    {
        if ((v->kind & RVK_MASK) != RVK_String)
        {
            b.Fail();
            VM_Error("%s emitters[%d].name invalid type (%s) needs to be a string", kAdd, i,
                     RValue_GetKindName(v));
            return false;
        }
        // The emitter needs its own copy, since the script's string may go away with the struct.
        // The name is null if the copy could not be made.
        e->name = CopyText(RValue_StringText(*v));
    }
    // Scratch values shared by the lambdas below; each is used only after a reader returned true
    // and so wrote it.
    double d;
    bool f;
    // Reads a constant and accepts lo to hi inclusive. The value is truncated before the test, so
    // for "mode" 1.9 passes as 1 while 2 is refused. An absent member keeps the default and counts
    // as success.
    auto value = [&](const char* m, int32_t lo, int32_t hi, const char* what, int32_t* out) -> bool
    {
        if (!NumberMember(b, obj, m, P(m), &d)) return !b.failed;
        const int32_t w = Whole(d);
        if (w < lo || w > hi)
        {
            b.Fail();
            VM_Error("%s emitters[%d].%s invalid value (%d) needs to be a valid %s", kAdd, i, m, w, what);
            return false;
        }
        *out = w;
        return true;
    };
    auto dbl = [&](const char* m, double* out) -> bool
    {
        if (NumberMember(b, obj, m, P(m), &d)) *out = d;
        return !b.failed;
    };
    auto flt = [&](const char* m, float* out) -> bool
    {
        if (NumberMember(b, obj, m, P(m), &d)) *out = (float)d;
        return !b.failed;
    };
    if (!value("mode", -1, 1, "particle emitter mode constant", &e->mode)) return false;
    if (!flt("number", &e->number)) return false;
    // False here may mean "absent" or "wrong kind", so the failed test has to follow before e is
    // touched again; after Fail the emitter is gone.
    if (BoolMember(b, obj, "relative", P("relative"), &f)) e->relative = f;
    if (b.failed) return false;
    if (!dbl("delay_min", &e->delayMin) || !dbl("delay_max", &e->delayMax)) return false;
    if (!value("delay_unit", 0, 1, "time source unit constant", &e->delayUnit)) return false;
    if (!dbl("interval_min", &e->intervalMin) || !dbl("interval_max", &e->intervalMax)) return false;
    if (!value("interval_unit", 0, 1, "time source unit constant", &e->intervalUnit)) return false;
    if (!flt("xmin", &e->xMin) || !flt("xmax", &e->xMax) || !flt("ymin", &e->yMin) || !flt("ymax", &e->yMax))
        return false;
    if (!value("distribution", 0, 2, "particle emitter distribution constant", &e->distribution))
        return false;
    if (!value("shape", 0, 3, "particle emitter shape constant", &e->shape)) return false;
    if (BoolMember(b, obj, "enabled", P("enabled"), &f)) e->enabled = f;
    if (b.failed) return false;
    // The particle type comes either as a reference to an existing type or as a struct that
    // describes a new one. Without the member the emitter keeps its default type.
    if (const RValue* v = Member(obj, "parttype"))
    {
        const uint32_t k = v->kind & RVK_MASK;
        if (k == RVK_Ref)
        {
            if (Ref_Code(*v) != REF_PTYPE)
            {
                b.Fail();
                VM_Error("%s emitters[%d].parttype invalid type (%s) needs to be a particle type ref", kAdd,
                         i, RValue_GetKindName(v));
                return false;
            }
            // A referenced type is used by index and not recorded as owned by the asset, unlike
            // one built from a struct below. The index is not tested for existence here.
            e->particleType = Ref_Index(*v);
        }
        else if (k == RVK_Struct && v->pObj)
        {
            if (!ReadTypeStruct(b, v->pObj, i)) return false;
            e->particleType = b.type;
            // Until this succeeds the build still holds the type, so the failure branch destroys
            // it through Fail.
            if (!ParticleSystemAsset_AddOwnedType(b.asset, b.type))
            {
                b.Fail();
                VM_Error("%s: out of memory", kAdd);
                return false;
            }
            // The asset owns the type now. If the index stayed here, a later error would have Fail
            // destroy the type directly as well as the asset that records it.
            b.type = -1;
        }
        else
        {
            // A bare number ends up here too, although "death_type" and "step_type" inside a type
            // struct accept one.
            b.Fail();
            VM_Error("%s emitters[%d].parttype invalid type (%s) needs to be a particle type ref or a struct",
                     kAdd, i, RValue_GetKindName(v));
            return false;
        }
    }
    if (!ParticleSystemAsset_AddEmitter(b.asset, b.emitter, true))
    {
        b.Fail();
        VM_Error("%s: out of memory", kAdd);
        return false;
    }
    // The asset lists the emitter now, so the build lets go of it, for the same reason as with the
    // type.
    b.emitter = -1;
    return true;
}

// Creates an empty asset, fills it from the struct and returns a reference to it. The result is
// written only at the very end, so after an error it stays as the caller set it.
BUILTIN(particle_add)
{
    if (argc != 1)
    {
        VM_Error("%s: Illegal argument count expected 1 got %d", kAdd, argc);
        return;
    }
    if ((args[0].kind & RVK_MASK) != RVK_Struct || !args[0].pObj)
    {
        VM_Error("%s argument 0 invalid type (%s) needs to be a struct", kAdd, RValue_GetKindName(&args[0]));
        return;
    }
    CScriptObject* obj = args[0].pObj;
    AddBuild b;
    b.asset = ParticleSystemAsset_Create();
    if (!b.asset)
    {
        VM_Error("%s: out of memory", kAdd);
        return;
    }
    double d;
    bool f;
    if (NumberMember(b, obj, "xorigin", "xorigin", &d)) b.asset->originX = Whole(d);
    // Needed after every member: Fail has set b.asset to null, and the next assignment would go
    // through it. A false answer alone could also mean that the member is absent.
    if (b.failed) return;
    if (NumberMember(b, obj, "yorigin", "yorigin", &d)) b.asset->originY = Whole(d);
    if (b.failed) return;
    // The asset stores the opposite sense, so true becomes 0. AssetInfo turns it back when it
    // reports the member.
    if (BoolMember(b, obj, "oldtonew", "oldtonew", &f)) b.asset->oldOnTop = f ? 0 : 1;
    if (b.failed) return;
    if (BoolMember(b, obj, "global_space", "global_space", &f)) b.asset->globalSpace = f;
    if (b.failed) return;
    // A struct without this member gives a valid asset with no emitters.
    if (const RValue* v = Member(obj, "emitters"))
    {
        if ((v->kind & RVK_MASK) != RVK_Array || !v->pArr)
        {
            b.Fail();
            VM_Error("%s emitters invalid type (%s) needs to be an array", kAdd, RValue_GetKindName(v));
            return;
        }
        RefArray* arr = v->pArr;
        // Emitters are added in array order. A plain return is enough on failure, as ReadEmitter
        // has already reported it and released the build.
        for (int32_t i = 0; i < arr->length; ++i)
            if (!ReadEmitter(b, &arr->items[i], i)) return;
    }
    // AddBuild has no destructor, so the finished asset outlives it and belongs to the asset table
    // from here on.
    RValue_SetRef(result, REF_PASSET, b.asset->index);
}

BUILTIN(particle_delete)
{
    // The argument is resolved before the result is overwritten.
    const int32_t a = AssetArg(args, argc, 0);
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
    ParticleSystemAsset_Destroy(ParticleSystemAsset_Get(a));
}
BUILTIN(particle_exists)
{
    RValue_SetBool(result, ParticleSystemAsset_Exists(AssetArg(args, argc, 0, SILENT)));
}

// =============================================================================
// [SECTION] information structs
// =============================================================================

void TypeInfo(InfoFields& f, int32_t index)
{
    const CParticleType* t = ParticleType_Get(index);
    // Declared at function level because t may point to it until the last field is written.
    CParticleType none;
    if (!t) t = &none;
    f.Ref("ind", REF_PTYPE, index);
    f.Ref("sprite", REF_SPRITE, t->sprite);
    f.Int("frame", t->subimage);
    f.Flag("animate", t->animate);
    f.Flag("stretch", t->stretch);
    f.Flag("random", t->randomImage);
    f.Int("shape", t->shape);
    f.Real("size_xmin", t->sizeXMin);
    f.Real("size_xmax", t->sizeXMax);
    f.Real("size_ymin", t->sizeYMin);
    f.Real("size_ymax", t->sizeYMax);
    f.Real("size_xincr", t->sizeXIncr);
    f.Real("size_yincr", t->sizeYIncr);
    f.Real("size_xwiggle", t->sizeXWiggle);
    f.Real("size_ywiggle", t->sizeYWiggle);
    f.Real("xscale", t->xScale);
    f.Real("yscale", t->yScale);
    f.Int("life_min", t->lifeMin);
    f.Int("life_max", t->lifeMax);
    f.Ref("death_type", REF_PTYPE, t->deathType);
    f.Int("death_number", t->deathNumber);
    f.Ref("step_type", REF_PTYPE, t->stepType);
    f.Int("step_number", t->stepNumber);
    f.Real("speed_min", t->speedMin);
    f.Real("speed_max", t->speedMax);
    f.Real("speed_incr", t->speedIncr);
    f.Real("speed_wiggle", t->speedWiggle);
    f.Real("dir_min", t->dirMin);
    f.Real("dir_max", t->dirMax);
    f.Real("dir_incr", t->dirIncr);
    f.Real("dir_wiggle", t->dirWiggle);
    f.Real("grav_amount", t->gravAmount);
    f.Real("grav_dir", t->gravDir);
    f.Real("ang_min", t->angMin);
    f.Real("ang_max", t->angMax);
    f.Real("ang_incr", t->angIncr);
    f.Real("ang_wiggle", t->angWiggle);
    f.Flag("ang_relative", t->angRelative);
    f.Int("color_mode", t->colourMode);
    const char* names[6] = {"color1", "color2", "color3", "color4", "color5", "color6"};
    // All six colour slots are reported whatever the colour mode is. A 32-bit colour fits a double
    // exactly.
    for (int k = 0; k < 6; ++k)
        f.Real(names[k], (double)t->colour[k]);
    f.Real("alpha1", t->alpha1);
    f.Real("alpha2", t->alpha2);
    f.Real("alpha3", t->alpha3);
    f.Flag("additive", t->additive);
}

// Describes one emitter, from an asset or from a running system. The reference under "ind" is the
// position the caller passes, and live makes an emitter that emits nothing report no type.
void EmitterInfo(CScriptObject* obj, int32_t position, const CParticleEmitter* e, bool live)
{
    InfoFields f{obj};
    f.Ref("ind", REF_PEMITTER, position);
    f.Text("name", e->name);
    f.Int("mode", e->mode);
    f.Real("number", e->number);
    f.Flag("relative", e->relative);
    f.Real("delay_min", e->delayMin);
    f.Real("delay_max", e->delayMax);
    f.Int("delay_unit", e->delayUnit);
    f.Real("interval_min", e->intervalMin);
    f.Real("interval_max", e->intervalMax);
    f.Int("interval_unit", e->intervalUnit);
    f.Real("xmin", e->xMin);
    f.Real("xmax", e->xMax);
    f.Real("ymin", e->yMin);
    f.Real("ymax", e->yMax);
    f.Int("distribution", e->distribution);
    f.Int("shape", e->shape);
    f.Flag("enabled", e->enabled);
    const bool outside = e->particleType < 0 || e->particleType >= ParticleType_Count();
    // The last comparison is true only for NaN. A live emitter with number 0 or NaN reports an
    // undefined type, while an asset's emitter with number 0 still shows its type. An index
    // outside the type table is undefined for both.
    if (outside || (live && (e->number == 0 || e->number != e->number)))
        f.Undefined("parttype");
    else if (CScriptObject* t = f.Struct("parttype"))
    {
        InfoFields tf{t};
        TypeInfo(tf, e->particleType);
    }
}

// Builds the struct in v and moves it into the result at the end, so a failed allocation of the
// struct leaves the result untouched.
void AssetInfo(RValue& result, const CParticleSystemAsset* a)
{
    RValue v;
    CScriptObject* obj = InfoStruct_New(&v);
    if (!obj) return;
    // Keeps the unfinished struct alive: nothing the collector can see refers to it yet, and
    // adding fields allocates more objects.
    GCTempRoot root(obj);
    InfoFields f{obj};
    f.Text("name", a->name);
    f.Int("xorigin", a->originX);
    f.Int("yorigin", a->originY);
    // An asset has no position in a room, so these are 0; they are there so that the struct has
    // the same members as the one for a system.
    f.Int("xdraw", 0);
    f.Int("ydraw", 0);
    f.Flag("oldtonew", a->oldOnTop == 0);
    f.Flag("global_space", a->globalSpace);
    int32_t n = 0;
    // Counts the emitters that still exist, so the array gets its exact size before it is filled.
    for (int32_t k = 0; k < a->emitterCount; ++k)
        if (ParticleEmitterAsset_Get(a->emitters[k])) ++n;
    RefArray* arr = f.Array("emitters", n);
    int32_t at = 0;
    // Walks from the last emitter to the first and skips those that are gone. With three emitters
    // of which the middle one is gone, n is 2: item 0 is emitter 2 and item 1 is emitter 0. So
    // "ind" is the place in this array, not in the asset.
    for (int32_t k = a->emitterCount - 1; arr && k >= 0; --k)
        if (const CParticleEmitterAsset* e = ParticleEmitterAsset_Get(a->emitters[k]))
        {
            if (CScriptObject* item = InfoStruct_At(arr, at)) EmitterInfo(item, at, e, false);
            // Advances even if the item could not be made, so later emitters keep their places.
            ++at;
        }
    // A counted value in the result is released first, or its reference would be lost.
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = v;
}

// Describes a running system. Unlike AssetInfo it goes forwards and keeps empty slots, so an
// item's place in the array equals the emitter's index in the system.
void SystemInfo(RValue& result, const CParticleSystem* s)
{
    RValue v;
    CScriptObject* obj = InfoStruct_New(&v);
    if (!obj) return;
    // Protects the struct from the collector while its fields and emitter items are allocated.
    GCTempRoot root(obj);
    InfoFields f{obj};
    f.Text("name", ParticleSystemAsset_GetName(s->assetIndex));
    // The system keeps its origin as a real, and the cast drops the fraction to match the asset's
    // whole numbers.
    f.Int("xorigin", (int32_t)s->originX);
    f.Int("yorigin", (int32_t)s->originY);
    f.Real("xdraw", s->x);
    f.Real("ydraw", s->y);
    f.Flag("oldtonew", s->oldToNew);
    f.Flag("global_space", s->globalSpace);
    f.Real("angle", s->angle);
    f.Real("color", (double)s->colour);
    const int32_t n = s->emitterCount;
    RefArray* arr = f.Array("emitters", n);
    for (int32_t k = 0; arr && k < n; ++k)
    {
        // An empty slot is described by a default emitter, so the array has no holes.
        CParticleEmitter blank;
        const CParticleEmitter* e = s->emitters[k] ? s->emitters[k] : &blank;
        if (CScriptObject* item = InfoStruct_At(arr, k)) EmitterInfo(item, k, e, true);
    }
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = v;
}

BUILTIN(particle_get_info)
{
    if (argc < 1) return;
    // Only a system reference takes this branch. A plain number is read as an asset index, so a
    // script holding a system as a number needs part_system_get_info.
    if ((args[0].kind & RVK_MASK) == RVK_Ref && Ref_Code(args[0]) == REF_PSYSTEM)
    {
        if (const CParticleSystem* s = ParticleSystem_Get(SystemArg(args, argc, 0))) SystemInfo(result, s);
        return;
    }
    if (const CParticleSystemAsset* a = ParticleSystemAsset_Get(AssetArg(args, argc, 0)))
        AssetInfo(result, a);
}
BUILTIN(part_system_get_info)
{
    if (const CParticleSystem* s = ParticleSystem_Get(SystemArg(args, argc, 0))) SystemInfo(result, s);
}

// =============================================================================
// [SECTION] systems
// =============================================================================

// The layer of argument i in the target room; reports when there is none.
CLayer* LayerArgument(const char* name, Args args, int32_t argc, int32_t i)
{
    // A missing argument gives null without a message; only a lookup that fails is reported here.
    if (i >= argc) return nullptr;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, i);
    if (!layer) VM_Error("%s() - could not find specified layer in current room", name);
    return layer;
}

// Makes a system from the asset when one was given, otherwise an empty one. An asset that does not
// exist raises an error and then falls through to the empty system. assetArg is read only when
// given is true.
int32_t CreateFromAsset(const char* name, int32_t layerId, bool persistent, const RValue* assetArg,
                        bool given)
{
    if (given)
    {
        const int32_t index = Arg_GetRefIndex(assetArg, 0, REF_PASSET, false);
        if (const CParticleSystemAsset* a = ParticleSystemAsset_Get(index))
            return ParticleSystem_Instantiate(a, layerId, persistent, nullptr, -1);
        VM_Error("%s particle system resource %d does not exist", name, index);
    }
    return ParticleSystem_Create(layerId, persistent, -1);
}

BUILTIN(part_system_create)
{
    // Without a layer argument the layer id is -1 and the system is persistent.
    RValue_SetRef(result, REF_PSYSTEM, CreateFromAsset("part_system_create", -1, true, args, argc >= 1));
}
BUILTIN(part_system_create_layer)
{
    CLayer* layer = LayerArgument("part_system_create_layer", args, argc, 0);
    if (!layer)
    {
        // The result is a system reference with index -1, so it still has the right kind when a
        // script tests it.
        RValue_SetRef(result, REF_PSYSTEM, -1);
        return;
    }
    const bool persistent = Ba(args, argc, 1);
    // args + 2 makes the third argument element 0, where CreateFromAsset reads it. With fewer than
    // three arguments the plain pointer is passed but not read.
    RValue_SetRef(result, REF_PSYSTEM,
                  CreateFromAsset("part_system_create_layer", layer->id, persistent,
                                  argc >= 3 ? args + 2 : args, argc >= 3));
}
BUILTIN(part_system_get_layer)
{
    RValue_SetReal(result, ParticleSystem_GetLayer(SystemArg(args, argc, 0)));
}
BUILTIN(part_system_layer)
{
    UNUSED_RESULT;
    // Resolved before the layer so that the system's message comes first.
    const int32_t s = SystemArg(args, argc, 0);
    if (CLayer* layer = LayerArgument("part_system_layer", args, argc, 1))
        ParticleSystem_SetLayer(s, layer->id);
}
BUILTIN(part_system_global_space)
{
    UNUSED_RESULT;
    ParticleSystem_SetGlobalSpace(SystemArg(args, argc, 0), Ba(args, argc, 1));
}
BUILTIN(part_system_destroy)
{
    UNUSED_RESULT;
    // UNCHECKED, so destroying a system that is already gone draws no message about the index.
    ParticleSystem_Destroy(SystemArg(args, argc, 0, UNCHECKED));
}
BUILTIN(part_system_exists)
{
    RValue_SetReal(result, ParticleSystem_Exists(SystemArg(args, argc, 0, SILENT)) ? 1 : 0);
}
BUILTIN(part_system_clear)
{
    UNUSED_RESULT;
    ParticleSystem_Reset(SystemArg(args, argc, 0), true);
}
BUILTIN(part_system_draw_order)
{
    UNUSED_RESULT;
    ParticleSystem_SetDrawOrder(SystemArg(args, argc, 0), Ba(args, argc, 1));
}
BUILTIN(part_system_depth)
{
    UNUSED_RESULT;
    ParticleSystem_SetDepth(SystemArg(args, argc, 0), Fa(args, argc, 1));
}
BUILTIN(part_system_colour)
{
    UNUSED_RESULT;
    ParticleSystem_SetColour(SystemArg(args, argc, 0), (uint32_t)Ia(args, argc, 1), Fa(args, argc, 2));
}
BUILTIN(part_system_position)
{
    UNUSED_RESULT;
    ParticleSystem_SetPosition(SystemArg(args, argc, 0), Fa(args, argc, 1), Fa(args, argc, 2));
}
BUILTIN(part_system_angle)
{
    UNUSED_RESULT;
    ParticleSystem_SetAngle(SystemArg(args, argc, 0), Fa(args, argc, 1));
}
BUILTIN(part_system_automatic_update)
{
    UNUSED_RESULT;
    ParticleSystem_SetAutomaticUpdate(SystemArg(args, argc, 0), Ba(args, argc, 1));
}
BUILTIN(part_system_automatic_draw)
{
    UNUSED_RESULT;
    ParticleSystem_SetAutomaticDraw(SystemArg(args, argc, 0), Ba(args, argc, 1));
}
BUILTIN(part_system_update)
{
    UNUSED_RESULT;
    ParticleSystem_Update(SystemArg(args, argc, 0));
}
BUILTIN(part_system_drawit)
{
    UNUSED_RESULT;
    ParticleSystem_DrawIt(SystemArg(args, argc, 0));
}
BUILTIN(part_particles_create)
{
    UNUSED_RESULT;
    // System, position and type are resolved one statement at a time, so messages follow the order
    // of the script's arguments.
    const int32_t s = SystemArg(args, argc, 0);
    const float x = Fa(args, argc, 1), y = Fa(args, argc, 2);
    const int32_t t = TypeArg(args, argc, 3);
    Particles_Create(s, x, y, t, Ia(args, argc, 4));
}
BUILTIN(part_particles_create_colour)
{
    UNUSED_RESULT;
    const int32_t s = SystemArg(args, argc, 0);
    const float x = Fa(args, argc, 1), y = Fa(args, argc, 2);
    const int32_t t = TypeArg(args, argc, 3);
    // The colour is argument 4 and moves the count to argument 5; in part_particles_create the
    // count is argument 4.
    Particles_CreateColour(s, x, y, t, (uint32_t)Ia(args, argc, 4), Ia(args, argc, 5));
}
BUILTIN(part_particles_burst)
{
    UNUSED_RESULT;
    const int32_t s = SystemArg(args, argc, 0);
    const float x = Fa(args, argc, 1), y = Fa(args, argc, 2);
    Particles_BurstAsset(s, x, y, AssetArg(args, argc, 3));
}
BUILTIN(part_particles_clear)
{
    UNUSED_RESULT;
    ParticleSystem_ClearParticles(SystemArg(args, argc, 0));
}
BUILTIN(part_particles_count)
{
    RValue_SetReal(result, ParticleSystem_CountParticles(SystemArg(args, argc, 0)));
}

// =============================================================================
// [SECTION] emitters
// =============================================================================

BUILTIN(part_emitter_create)
{
    RValue_SetRef(result, REF_PEMITTER, ParticleEmitter_Create(SystemArg(args, argc, 0)));
}
BUILTIN(part_emitter_destroy)
{
    UNUSED_RESULT;
    // The system comes first because EmitterArg looks the emitter up in that system's table.
    const int32_t s = SystemArg(args, argc, 0, UNCHECKED);
    ParticleEmitter_Destroy(s, EmitterArg(args, argc, 1, s, UNCHECKED));
}
BUILTIN(part_emitter_destroy_all)
{
    UNUSED_RESULT;
    ParticleEmitter_DestroyAll(SystemArg(args, argc, 0));
}
BUILTIN(part_emitter_exists)
{
    // Both lookups are SILENT, so asking about a destroyed system or emitter gives 0 without a
    // message.
    const int32_t s = SystemArg(args, argc, 0, SILENT);
    RValue_SetReal(result, ParticleEmitter_Exists(s, EmitterArg(args, argc, 1, s, SILENT)) ? 1 : 0);
}

// The system and emitter of arguments 0 and 1; false (after the system's message)
// when the system names none.
bool SystemAndEmitter(Args args, int32_t argc, int32_t* s, int32_t* e)
{
    *s = SystemArg(args, argc, 0);
    // Stops before the emitter is resolved, which would add a second message for the same mistake.
    // *e is left unset then, so a caller must not use it after false.
    if (!ParticleSystem_Exists(*s)) return false;
    *e = EmitterArg(args, argc, 1, *s);
    return true;
}

BUILTIN(part_emitter_enable)
{
    UNUSED_RESULT;
    int32_t s, e;
    if (SystemAndEmitter(args, argc, &s, &e)) ParticleEmitter_Enable(s, e, Ba(args, argc, 2));
}
BUILTIN(part_emitter_clear)
{
    UNUSED_RESULT;
    int32_t s, e;
    if (SystemAndEmitter(args, argc, &s, &e)) ParticleEmitter_Reset(s, e);
}
BUILTIN(part_emitter_region)
{
    UNUSED_RESULT;
    int32_t s, e;
    if (!SystemAndEmitter(args, argc, &s, &e)) return;
    // Arguments 2 to 5 are passed on as reals and 6 and 7 as whole numbers, in script order.
    ParticleEmitter_SetRegion(s, e, Fa(args, argc, 2), Fa(args, argc, 3), Fa(args, argc, 4),
                              Fa(args, argc, 5), Ia(args, argc, 6), Ia(args, argc, 7));
}
BUILTIN(part_emitter_burst)
{
    UNUSED_RESULT;
    int32_t s, e;
    if (!SystemAndEmitter(args, argc, &s, &e)) return;
    const int32_t t = TypeArg(args, argc, 2);
    // Read as a double rather than through Ia, so that a count beyond int32 reaches the emission's
    // own check. The fraction is dropped towards zero: 2.7 gives 2 and -2.7 gives -2. NaN and
    // infinities become 0.
    const double n = argc > 3 ? VXGR(args, 3) : 0;
    const double whole = std::isfinite(n) ? std::trunc(n) : 0;
    // A number beyond what one emission may make is refused by the emission itself.
    ParticleSystem_EmitterBurst(s, e, t, (float)whole);
}
BUILTIN(part_emitter_stream)
{
    UNUSED_RESULT;
    int32_t s, e;
    if (!SystemAndEmitter(args, argc, &s, &e)) return;
    const int32_t t = TypeArg(args, argc, 2);
    const float n = Fa(args, argc, 3);
    // The fraction is dropped towards zero and the sign kept, so -3.5 is passed on as -3. NaN and
    // infinities become 0.
    ParticleEmitter_Stream(s, e, t, std::isfinite(n) ? std::trunc(n) : 0);
}
BUILTIN(part_emitter_relative)
{
    UNUSED_RESULT;
    int32_t s, e;
    if (SystemAndEmitter(args, argc, &s, &e)) ParticleEmitter_SetRelative(s, e, Ba(args, argc, 2));
}
// Checks the unit, which both callers take as argument 4; the message counts from one and so says
// 5. A missing unit reads as 0 and passes.
bool UnitOk(const char* name, Args args, int32_t argc, int32_t* unit)
{
    *unit = Ia(args, argc, 4);
    if (*unit == 0 || *unit == 1) return true;
    VM_Error("%s invalid argument %d expecting a time source unit", name, 5);
    return false;
}
BUILTIN(part_emitter_delay)
{
    UNUSED_RESULT;
    int32_t s, e, unit;
    // The unit is read only once the system is found, so a wrong system gives a single message and
    // unit is not used unset.
    if (!SystemAndEmitter(args, argc, &s, &e) || !UnitOk("part_emitter_delay", args, argc, &unit)) return;
    ParticleEmitter_SetDelay(s, e, Fa(args, argc, 2), Fa(args, argc, 3), unit);
}
BUILTIN(part_emitter_interval)
{
    UNUSED_RESULT;
    int32_t s, e, unit;
    if (!SystemAndEmitter(args, argc, &s, &e) || !UnitOk("part_emitter_interval", args, argc, &unit)) return;
    ParticleEmitter_SetInterval(s, e, Fa(args, argc, 2), Fa(args, argc, 3), unit);
}

// =============================================================================
// [SECTION] effects
// =============================================================================

// The effect system each layer remembers, by layer id.
struct LayerEffect
{
    // A row is not removed when its layer or system goes away; a lost system is replaced within
    // its row, and the whole table is dropped in InitParticleFunctions.
    int32_t layerId, system;
};
// One MemMgr block of s_layerEffectCount rows, or null while no layer has had an effect. The
// pointer and the count must change together.
LayerEffect* s_layerEffects = nullptr;
int32_t s_layerEffectCount = 0;

// Finds the system that carries a layer's effects, or makes one on first use, so repeated effects
// on a layer share a system. The search is linear over the layers seen so far.
int32_t LayerEffectSystem(CLayer* layer)
{
    for (int32_t i = 0; i < s_layerEffectCount; ++i)
        if (s_layerEffects[i].layerId == layer->id)
        {
            // The remembered system may have been destroyed since. A new one is then stored in the
            // same row, which keeps one row per layer id.
            if (ParticleSystem_Exists(s_layerEffects[i].system)) return s_layerEffects[i].system;
            s_layerEffects[i].system = ParticleSystem_Create(layer->id, false, -1);
            return s_layerEffects[i].system;
        }
    const int32_t h = ParticleSystem_Create(layer->id, false, -1);
    // The new pointer is held apart so that a failed reallocation does not lose the old table. The
    // system is still returned in that case but not remembered, and the next effect on this layer
    // makes another.
    auto* n =
        (LayerEffect*)MemMgr_ReAlloc(s_layerEffects, sizeof(LayerEffect) * (size_t)(s_layerEffectCount + 1));
    if (n)
    {
        s_layerEffects = n;
        s_layerEffects[s_layerEffectCount++] = LayerEffect{layer->id, h};
    }
    return h;
}

// Takes five script arguments starting at first and reorders them for Effect_Create: the fourth
// and fifth go ahead of the second and third. For effect_create_layer, where first is 1, they are
// passed in the order 1, 4, 5, 2, 3.
void Effect(int32_t system, Args args, int32_t argc, int32_t first)
{
    Effect_Create(system, Ia(args, argc, first), Ia(args, argc, first + 3),
                  (uint32_t)Ia(args, argc, first + 4), Fa(args, argc, first + 1), Fa(args, argc, first + 2));
}

BUILTIN(effect_create_below)
{
    UNUSED_RESULT;
    // Must run before the handle is fetched on the next line, so that Effect_BelowSystem is asked
    // after the effect systems have been set up. effect_create_above keeps the same order.
    Effect_CreateInLayerSystem();
    Effect(Effect_BelowSystem(), args, argc, 0);
}
BUILTIN(effect_create_above)
{
    UNUSED_RESULT;
    Effect_CreateInLayerSystem();
    Effect(Effect_AboveSystem(), args, argc, 0);
}
BUILTIN(effect_create_layer)
{
    UNUSED_RESULT;
    CLayer* layer = LayerArgument("effect_create_layer", args, argc, 0);
    if (!layer)
    {
        // With no argument at all this is the only message; after a failed lookup it follows the
        // one from LayerArgument.
        VM_Error("Specified layer does not exist");
        return;
    }
    Effect(LayerEffectSystem(layer), args, argc, 1);
}
BUILTIN(effect_create_depth)
{
    UNUSED_RESULT;
    CRoom* room = g_CurrentRoom;
    // Without a current room there is no layer to place the effect on, and the call does nothing.
    if (!room) return;
    const int32_t depth = Ia(args, argc, 0);
    // Looks for a layer at this depth and creates a dynamic one only when there is none, so later
    // effects at that depth can find it again.
    CLayer* layer = Layer_FindByDepth(room, depth, true);
    if (!layer) layer = Layer_CreateDynamic(room, depth);
    if (!layer) return;
    // Argument 0 was the depth, so the effect's own arguments start at 1.
    Effect(LayerEffectSystem(layer), args, argc, 1);
}
BUILTIN(effect_clear)
{
    UNUSED_RESULT;
    (void)argc, (void)args;
    Effect_Clear();
}
#undef BUILTIN
#undef UNUSED_RESULT
} // namespace

// =============================================================================
// [SECTION] registration
// =============================================================================

void InitParticleFunctions()
{
    // Forgets the layers' effect systems, so that layer ids from an earlier start are not matched
    // to systems that no longer belong to them. On the first call the pointer is still null.
    MemMgr_Free(s_layerEffects);
    s_layerEffects = nullptr;
    s_layerEffectCount = 0;
    struct Row
    {
        const char* name;
        BuiltinRoutine routine;
        // The count given to Function_Add; -1 marks the two system creators, whose asset argument
        // is optional and which look at argc themselves.
        int32_t argc;
    };
    // Names spelled "colour" and "color" share one routine, so a change to it reaches both. The
    // spelling pairs need a row each.
    static const Row kRows[] = {
        {"part_type_create", F_part_type_create, 0},
        {"part_type_destroy", F_part_type_destroy, 1},
        {"part_type_exists", F_part_type_exists, 1},
        {"part_type_clear", F_part_type_clear, 1},
        {"part_type_shape", F_part_type_shape, 2},
        {"part_type_sprite", F_part_type_sprite, 5},
        {"part_type_subimage", F_part_type_subimage, 2},
        {"part_type_size", F_part_type_size, 5},
        {"part_type_size_x", F_part_type_size_x, 5},
        {"part_type_size_y", F_part_type_size_y, 5},
        {"part_type_scale", F_part_type_scale, 3},
        {"part_type_life", F_part_type_life, 3},
        {"part_type_step", F_part_type_step, 3},
        {"part_type_death", F_part_type_death, 3},
        {"part_type_speed", F_part_type_speed, 5},
        {"part_type_direction", F_part_type_direction, 5},
        {"part_type_orientation", F_part_type_orientation, 6},
        {"part_type_gravity", F_part_type_gravity, 3},
        {"part_type_colour_mix", F_part_type_colour_mix, 3},
        {"part_type_color_mix", F_part_type_colour_mix, 3},
        {"part_type_colour_rgb", F_part_type_colour_rgb, 7},
        {"part_type_color_rgb", F_part_type_colour_rgb, 7},
        {"part_type_colour_hsv", F_part_type_colour_hsv, 7},
        {"part_type_color_hsv", F_part_type_colour_hsv, 7},
        {"part_type_colour1", F_part_type_colour1, 2},
        {"part_type_color1", F_part_type_colour1, 2},
        {"part_type_colour2", F_part_type_colour2, 3},
        {"part_type_color2", F_part_type_colour2, 3},
        {"part_type_colour3", F_part_type_colour3, 4},
        {"part_type_color3", F_part_type_colour3, 4},
        {"part_type_alpha1", F_part_type_alpha1, 2},
        {"part_type_alpha2", F_part_type_alpha2, 3},
        {"part_type_alpha3", F_part_type_alpha3, 4},
        {"part_type_blend", F_part_type_blend, 2},
        {"particle_add", F_particle_add, 1},
        {"particle_delete", F_particle_delete, 1},
        {"particle_exists", F_particle_exists, 1},
        {"particle_get_info", F_particle_get_info, 1},
        {"part_system_create", F_part_system_create, -1},
        {"part_system_create_layer", F_part_system_create_layer, -1},
        {"part_system_get_layer", F_part_system_get_layer, 1},
        {"part_system_layer", F_part_system_layer, 2},
        {"part_system_global_space", F_part_system_global_space, 2},
        {"part_system_get_info", F_part_system_get_info, 1},
        {"part_system_destroy", F_part_system_destroy, 1},
        {"part_system_exists", F_part_system_exists, 1},
        {"part_system_clear", F_part_system_clear, 1},
        {"part_system_draw_order", F_part_system_draw_order, 2},
        {"part_system_depth", F_part_system_depth, 2},
        {"part_system_colour", F_part_system_colour, 3},
        {"part_system_color", F_part_system_colour, 3},
        {"part_system_position", F_part_system_position, 3},
        {"part_system_angle", F_part_system_angle, 2},
        {"part_system_automatic_update", F_part_system_automatic_update, 2},
        {"part_system_automatic_draw", F_part_system_automatic_draw, 2},
        {"part_system_update", F_part_system_update, 1},
        {"part_system_drawit", F_part_system_drawit, 1},
        {"part_particles_create", F_part_particles_create, 5},
        {"part_particles_create_colour", F_part_particles_create_colour, 6},
        {"part_particles_create_color", F_part_particles_create_colour, 6},
        {"part_particles_burst", F_part_particles_burst, 4},
        {"part_particles_clear", F_part_particles_clear, 1},
        {"part_particles_count", F_part_particles_count, 1},
        {"part_emitter_create", F_part_emitter_create, 1},
        {"part_emitter_destroy", F_part_emitter_destroy, 2},
        {"part_emitter_destroy_all", F_part_emitter_destroy_all, 1},
        {"part_emitter_enable", F_part_emitter_enable, 3},
        {"part_emitter_exists", F_part_emitter_exists, 2},
        {"part_emitter_clear", F_part_emitter_clear, 2},
        {"part_emitter_region", F_part_emitter_region, 8},
        {"part_emitter_burst", F_part_emitter_burst, 4},
        {"part_emitter_stream", F_part_emitter_stream, 4},
        {"part_emitter_relative", F_part_emitter_relative, 3},
        {"part_emitter_delay", F_part_emitter_delay, 5},
        {"part_emitter_interval", F_part_emitter_interval, 5},
        {"effect_create_below", F_effect_create_below, 5},
        {"effect_create_above", F_effect_create_above, 5},
        {"effect_create_layer", F_effect_create_layer, 6},
        {"effect_create_depth", F_effect_create_depth, 6},
        {"effect_clear", F_effect_clear, 0},
    };
    // Stops the build when a row is added or lost by accident; an intended change has to adjust
    // the number as well.
    static_assert(sizeof kRows / sizeof kRows[0] == 80, "the particle family has 80 builtins");
    // Registers in table order, so moving a row changes the order in which the builtins are added.
    for (const Row& r : kRows)
        Function_Add(r.name, r.routine, r.argc, false);
}
