// The sequence and animation-curve builtins (see the header).
//
// Every result starts as -1 (the channel evaluation as 0). A wrong argument count
// is reported and, where the builtin's contract says so, the call still goes on
// with what it was given: a report that returns (errors trapped) must not leave
// the builtin reading arguments that are not there, so those paths read only
// through the counted readers.
#include "Files/Function/Function_Sequence.h"

#include "Files/Asset/Asset_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Args.h"
#include "Files/Object/Object_Main.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Construct.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"

#include <cstring>

namespace
{
// Gives game scripts access to the sequence and animation-curve tables. A builtin stores its
// failure answer, turns its arguments into engine objects, lets g_SequenceManager,
// g_AnimCurveManager or a Sequence_New constructor do the work, and wraps an object answer with
// SequenceValue_Set. Sequence arguments go through SequenceArg and Sequence_ResolveArg, curve
// arguments mostly through CurveArg. Code after a VM_Error must still cope with null or missing
// values, since the report can return. InitSequenceFunctions has to run before scripts can call
// these builtins by name.
constexpr uint32_t kObjectRef = ASSET_REF_BASE + 0;
constexpr uint32_t kSequenceRef = ASSET_REF_BASE + 9;
constexpr uint32_t kCurveRef = ASSET_REF_BASE + 10;

// Tells a struct from a handle or number, not which struct it is; SequenceValue_Object with a
// SEQK_ tag has to follow before the pointer may be cast.
bool IsStruct(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct;
}

// The cast relies on the SEQK_SEQUENCE test made by SequenceValue_Object; with another tag it
// would reinterpret a curve or track as a sequence.
Sequence* SequenceOf(const RValue& v)
{
    return static_cast<Sequence*>(SequenceValue_Object(&v, SEQK_SEQUENCE));
}

// The handle bound is the table's size, not the number of live sequences, so an index that passes
// it can still name an empty slot and GetSequence has the last word. It is read afresh at each
// call because sequence_create can grow the table.
int32_t SequenceSlots()
{
    return (int32_t)g_SequenceManager.m_sequences.size();
}

// Missing arguments resolve to nothing (the count was reported already).
Sequence* SequenceArg(const RValue* args, int32_t argc, int32_t i)
{
    // The count is tested before the argument is touched. sequence_get() with no arguments
    // therefore reports the count, gets null here and goes on to its "not valid" message.
    return i < argc ? Sequence_ResolveArg(args, i) : nullptr;
}

// A curve argument: a curve struct, or a curve handle resolved strictly.
AnimationCurve* CurveArg(const RValue* args, int32_t argc, int32_t i)
{
    if (i >= argc) return nullptr;
    // A struct of another kind becomes null here, which the callers treat like a curve that does
    // not exist.
    if (IsStruct(args[i])) return static_cast<AnimationCurve*>(SequenceValue_Object(&args[i], SEQK_CURVE));
    const int32_t index =
        Arg_GetRefInRange(args, i, kCurveRef, g_AnimCurveManager.m_slotCount, nullptr, true, false);
    return g_AnimCurveManager.GetCurve(index);
}

// Called before the first check of a builtin, so that every early return already leaves a defined
// answer.
void Minus1(RValue& r)
{
    RValue_SetReal(r, -1);
}

// =============================================================================
// [SECTION] sequences
// =============================================================================

void F_SequenceCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Minus1(r);
    Sequence* seq = g_SequenceManager.CreateSequence();
    // The return after the report matters: a trapped error comes back here, and the result must
    // then keep its -1 instead of wrapping null.
    if (!seq)
    {
        VM_Error("sequence_create() - could not create new sequence");
        return;
    }
    SequenceValue_Set(&r, seq);
}

void F_SequenceGet(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    // No return here: a call with too many arguments still uses the first one, and one with none
    // is caught by the null test below.
    if (argc != 1) VM_Error("sequence_get() - requires a sequence ID");
    Sequence* seq = SequenceArg(args, argc, 0);
    if (!seq)
    {
        VM_Error("sequence_get() - specified sequence not valid");
        return;
    }
    SequenceValue_Set(&r, seq);
}

void F_SequenceExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    // Returns at once, unlike sequence_get, because args[0] is read directly below without a
    // counted reader.
    if (argc != 1)
    {
        VM_Error("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    // A struct is looked up as an object, so one kept by a script after sequence_destroy answers
    // 0. Anything else is taken as a handle; names are not searched here, although sequence_get
    // accepts them.
    bool found;
    if (IsStruct(args[0]))
        found = g_SequenceManager.Contains(SequenceOf(args[0]));
    else
        found = g_SequenceManager.GetSequence(Arg_GetRefInRange(args, 0, kSequenceRef, SequenceSlots(),
                                                                nullptr, true, true)) != nullptr;
    RValue_SetReal(r, found ? 1 : 0);
}

void F_SequenceDestroy(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Nothing replaces this -1 later, so the script gets the same answer whether or not the
    // sequence was destroyed.
    Minus1(r);
    if (argc != 1) VM_Error("sequence_destroy() - requires a sequence ID or object");
    Sequence* seq = SequenceArg(args, argc, 0);
    // A struct of a sequence already destroyed is no longer the table's.
    if (!seq || !g_SequenceManager.Contains(seq))
    {
        VM_Error("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences that came with the game data are refused. The test has to follow the null and
    // table checks above, since it reads the object.
    if (seq->m_fromArchive)
    {
        VM_Error("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    g_SequenceManager.DestroySequence(seq);
}

void F_SequenceGetObjects(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    if (argc != 1)
    {
        VM_Error("sequence_get_objects() - wrong number of arguments");
        return;
    }
    Sequence* seq = SequenceArg(args, argc, 0);
    // No message of its own: an argument that resolves to no sequence leaves -1 as the result, so
    // a script must expect a number as well as an array.
    if (!seq) return;
    const std::vector<int32_t> objects = Sequence_GetInstanceTrackObjects(seq);
    // From here on the result is the array and no longer -1; a sequence without object tracks
    // gives an empty one.
    RefArray* a = Array_NewResult(r);
    if (!a) return;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        RValue v = RValue_Undefined();
        // Elements are object handles, not bare indices, in the order in which the track walk
        // returned them.
        RValue_SetRef(v, kObjectRef, objects[i]);
        Array_Put(a, (int32_t)i, &v);
    }
}

void F_SequenceInstanceOverrideObject(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    if (argc != 3)
    {
        VM_Error("sequence_instance_override_object() - wrong number of arguments");
        return;
    }
    // Needs the running instance's struct; a sequence struct fails the SEQK_INSTANCE test and
    // comes back as null.
    auto* inst = static_cast<SequenceInstance*>(SequenceValue_Object(&args[0], SEQK_INSTANCE));
    if (!inst)
    {
        VM_Error("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    // The instance knows its sequence by table index, not by pointer, so a sequence that has left
    // the table shows up as null here and the call ends quietly with -1.
    Sequence* seq = g_SequenceManager.GetSequence(inst->m_sequenceIndex);
    if (!seq) return;
    const int32_t object = Arg_GetRefInRange(args, 1, kObjectRef, Object_Count(), nullptr, false, false);
    const int32_t replacement = VXGI32(args, 2);
    // The override walks the tracks as playback does: with the sequence on the
    // path, so its keys name the same entries the instance tracks made.
    SequenceTrackPathScope path(seq);
    inst->SetupInstanceTracks(seq->m_tracks, object, replacement, -1);
}

// =============================================================================
// [SECTION] constructors
// =============================================================================

template <class Make>
void Construct(RValue& r, int32_t argc, RValue* args, const char* countMessage, const char* unsupported,
               Make make)
{
    // Shared body of the three typed constructors. The make callable turns a type number into a
    // new object, or null for a type it does not know, and the two messages let each builtin
    // report under its own wording.
    Minus1(r);
    // The message goes in through "%s" because it is data here, not a format. The call continues,
    // and ArgI reads by the count, so a missing type is not read from beyond the arguments.
    if (argc != 1) VM_Error("%s", countMessage);
    SequenceObjectBase* made = make(ArgI(args, argc, 0));
    if (!made)
    {
        VM_Error("%s", unsupported);
        return;
    }
    // One call serves tracks, keyframes and keyframe data because make hands back the common base
    // SequenceObjectBase.
    SequenceValue_Set(&r, made);
}

void F_SequenceTrackNew(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The lambda names its return type so that the track reaches Construct as the base pointer;
    // the type number is judged by Sequence_NewTrack alone.
    Construct(r, argc, args, "sequencetrack_new() - requires a type parameter", "Unsupported track type",
              [](int32_t type) -> SequenceObjectBase* { return Sequence_NewTrack(type); });
}

void F_SequenceKeyframeNew(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Construct(r, argc, args, "sequencekeyframe_new() - requires a type parameter",
              "Unsupported keyframe type",
              [](int32_t type) -> SequenceObjectBase* { return Sequence_NewKeyframe(type); });
}

void F_SequenceKeyframeDataNew(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Shares its "unsupported" text with the keyframe constructor, so in a log only the count
    // message tells the two apart.
    Construct(r, argc, args, "sequencekeyframedata_new() - requires a type parameter",
              "Unsupported keyframe type",
              [](int32_t type) -> SequenceObjectBase* { return Sequence_NewKeyframeData(type); });
}

// =============================================================================
// [SECTION] curves
// =============================================================================

void F_AnimCurveCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Minus1(r);
    AnimationCurve* curve = g_AnimCurveManager.CreateCurve();
    // Same pattern as sequence_create: report, then leave with -1 if the report comes back.
    if (!curve)
    {
        VM_Error("animcurve_create() - could not create new curve");
        return;
    }
    SequenceValue_Set(&r, curve);
}

void F_AnimCurveGet(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    // A wrong count ends the call here, while animcurve_destroy carries on and relies on the
    // bounds test in CurveArg.
    if (argc != 1)
    {
        VM_Error("animcurve_get() - requires a curve ID");
        return;
    }
    AnimationCurve* curve = CurveArg(args, argc, 0);
    if (!curve)
    {
        VM_Error("animcurve_get() - specified curve not valid");
        return;
    }
    SequenceValue_Set(&r, curve);
}

void F_AnimCurveExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    if (argc != 1)
    {
        VM_Error("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    // As with sequences, a struct counts as existing while the table still holds that very object,
    // and a handle while its slot gives a curve.
    bool found;
    if (IsStruct(args[0]))
        found = g_AnimCurveManager.Contains(
            static_cast<AnimationCurve*>(SequenceValue_Object(&args[0], SEQK_CURVE)));
    else
        found = g_AnimCurveManager.GetCurve(Arg_GetRefInRange(
                    args, 0, kCurveRef, g_AnimCurveManager.m_slotCount, nullptr, true, true)) != nullptr;
    RValue_SetReal(r, found ? 1 : 0);
}

void F_AnimCurveDestroy(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    if (argc != 1) VM_Error("animcurve_destroy() - requires a curve ID or object");
    AnimationCurve* curve = CurveArg(args, argc, 0);
    // CurveArg accepts any curve struct, even one the table has already dropped, so membership is
    // checked before the object is read or destroyed a second time.
    if (!curve || !g_AnimCurveManager.Contains(curve))
    {
        VM_Error("animcurve_destroy() - specified curve not valid");
        return;
    }
    if (curve->m_fromArchive)
    {
        VM_Error("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    g_AnimCurveManager.DestroyCurve(curve);
}

// The first channel of the curve with that name, or -1.
int32_t ChannelNamed(const AnimationCurve* curve, const char* name)
{
    // With channels "x" and "y", asking for "y" gives 1 and asking for "Y" gives -1, since strcmp
    // is case-sensitive. Where names repeat, the lowest index wins.
    for (size_t i = 0; i < curve->m_channels.size(); ++i)
    {
        const AnimationCurveChannel* ch = curve->Channel(i);
        // Empty slots and unnamed channels are skipped first, because strcmp must not be given a
        // null pointer.
        if (ch && ch->m_name && strcmp(ch->m_name, name) == 0) return (int32_t)i;
    }
    return -1;
}

void F_AnimCurveGetChannel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    if (argc != 2)
    {
        VM_Error("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    AnimationCurve* curve;
    // Resolves the curve without CurveArg: a struct of the wrong kind gets a message of its own,
    // and a number goes to the table as a plain index.
    if (IsStruct(args[0]))
    {
        curve = static_cast<AnimationCurve*>(SequenceValue_Object(&args[0], SEQK_CURVE));
        if (!curve)
        {
            VM_Error(
                "animcurve_get_channel() - invalid object specified as curve object (either null or wrong "
                "type)");
            return;
        }
    }
    else
        curve = g_AnimCurveManager.GetCurve(VXGI32(args, 0));
    // An index without a curve ends the call silently with -1; only the struct path above reports.
    if (!curve) return;
    // A string selects by name and is settled here. A name that matches nothing leaves -1 without
    // a report, while a bad index below is an error.
    if (RValue_Kind(args[1]) == RVK_String)
    {
        const int32_t i = ChannelNamed(curve, VXGS(args, 1));
        if (i >= 0) SequenceValue_Set(&r, curve->Channel((size_t)i));
        return;
    }
    const int32_t i = VXGI32(args, 1);
    // The size is cast to int32_t to keep the comparison signed. With two channels, 0 and 1 pass
    // while -1 and 2 are refused.
    if (i < 0 || i >= (int32_t)curve->m_channels.size())
    {
        VM_Error("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    AnimationCurveChannel* ch = curve->Channel((size_t)i);
    if (!ch)
    {
        VM_Error("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SequenceValue_Set(&r, ch);
}

void F_AnimCurveGetChannelIndex(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Minus1(r);
    if (argc != 2)
    {
        VM_Error("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    AnimationCurve* curve = CurveArg(args, argc, 0);
    if (!curve)
    {
        VM_Error("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    // Strictly a name: a number is refused instead of being returned as its own index.
    if (RValue_Kind(args[1]) != RVK_String)
    {
        VM_Error("animcurve_get_channel_index() - second parameter must be a channel name");
        return;
    }
    // A name that is not found gives -1, the same value as the failure answer, but without a
    // message.
    RValue_SetReal(r, ChannelNamed(curve, VXGS(args, 1)));
}

void F_AnimCurveChannelEvaluate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Failure answers 0 here, not -1, so a script cannot tell it from a curve that evaluates to 0.
    RValue_SetReal(r, 0);
    if (argc != 2)
    {
        VM_Error("animcurve_channel_evaluate() - wrong number of arguments");
        return;
    }
    // Takes the channel struct itself, as animcurve_get_channel returns it; an index or a channel
    // name is not looked up.
    auto* ch = static_cast<AnimationCurveChannel*>(SequenceValue_Object(&args[0], SEQK_CHANNEL));
    if (!ch)
    {
        VM_Error("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    RValue_SetReal(r, ch->Evaluate(VXGF(args, 1)));
}

void F_AnimCurveChannelNew(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Minus1(r);
    // A failed construction keeps the -1 silently, unlike animcurve_create, which reports it.
    if (AnimationCurveChannel* ch = Sequence_NewCurveChannel()) SequenceValue_Set(&r, ch);
}

void F_AnimCurvePointNew(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Minus1(r);
    if (CurvePoint* p = Sequence_NewCurvePoint()) SequenceValue_Set(&r, p);
}
} // namespace

// Reads args[index] without knowing the count, so the caller must make sure the argument exists;
// SequenceArg does that for the builtins here.
Sequence* Sequence_ResolveArg(const RValue* args, int32_t index)
{
    const RValue& v = args[index];
    if (RValue_Kind(v) == RVK_String) return g_SequenceManager.FindSequence(VXGS(args, index));
    // The kind is checked but not membership in the table: a struct of a destroyed sequence still
    // resolves, which is why sequence_destroy asks Contains itself.
    if (IsStruct(v)) return SequenceOf(v);
    // A handle of another kind is reported; one without a sequence is left to the
    // caller's own message.
    return g_SequenceManager.GetSequence(
        Arg_GetRefInRange(args, index, kSequenceRef, SequenceSlots(), nullptr, true, false));
}

void InitSequenceFunctions()
{
    // The number is the argument count a builtin is registered with and has to agree with its own
    // argc test, as the 3 of sequence_instance_override_object does.
    static const BuiltinEntry kSequences[] = {
        {"sequence_create", F_SequenceCreate, 0},
        {"sequence_get", F_SequenceGet, 1},
        {"sequence_exists", F_SequenceExists, 1},
        {"sequence_destroy", F_SequenceDestroy, 1},
        {"sequence_get_objects", F_SequenceGetObjects, 1},
        {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
        {"sequence_track_new", F_SequenceTrackNew, 1},
        {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
        {"sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1},
        {"animcurve_create", F_AnimCurveCreate, 0},
        {"animcurve_get", F_AnimCurveGet, 1},
        {"animcurve_exists", F_AnimCurveExists, 1},
        {"animcurve_destroy", F_AnimCurveDestroy, 1},
        {"animcurve_get_channel", F_AnimCurveGetChannel, 2},
        {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2},
        {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2},
        {"animcurve_channel_new", F_AnimCurveChannelNew, 0},
        {"animcurve_point_new", F_AnimCurvePointNew, 0},
    };
    Function_AddTable(kSequences);
}
