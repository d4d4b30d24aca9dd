// The sequence element builtins (layer_sequence_*, sequence_instance_exists):
// create, find and destroy sequence elements on the target room's layers, place
// them, and drive the sequence instance that plays each one.
//
// An element is found by id in the target room and must be a sequence element
// (one waiting for removal is not). Builtins on the instance do nothing, and its
// getters give their default, while the element has none (an element of a room
// that is not running has none until that room starts). The transform setters
// mark the element's change mask, so the draw pass evaluates the sequence again
// before drawing it and the update applies the transform to the instances the
// sequence drives.
//
// Options: none. Main thread only.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Function/Function_LayerArgs.h"
#include "Files/Function/Function_Sequence.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Main.h"

#include <cmath>

// Lets scripts build, move, play and query sequence elements through a set of builtins that share
// one shape. Each builtin writes its default result into r first, then checks the argument count,
// then resolves its arguments, so an early return still leaves a defined result. The path runs
// from an id to an element in the target room, and from there through the element's instanceId to
// the playing instance in g_SequenceManager. Placement is stored on the element, playback state on
// the instance. The templates hold the common setter and getter steps, and
// LayerFunctions_AddSequences binds the functions to their script names.
#define LAYER_BUILTIN(name)                                                                                  \
    void F_##name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

namespace
{
constexpr uint32_t kSequenceRef = 0x1000009; // the asset handle type of sequences
// Change-mask bits, numbered like the track parameters.
constexpr uint64_t kPositionBit = 1ull << 14, kAngleBit = 1ull << 8, kScaleBit = 1ull << 15;
// The head moved by script: the next update runs even for a paused or finished
// instance, so a paused sequence can be scrubbed and a finished one restarted.
constexpr uint64_t kHeadBit = 1ull << 48;

// The cast is reached only after the kind test, so an id that belongs to another kind of element
// gives null, just as an unknown id does. The test reads the kind field directly, which is what
// leaves out an element waiting for removal.
CLayerSequenceElement* ElementById(int32_t id)
{
    CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), id, nullptr);
    return e && e->kind == LAYER_ELEMENT_SEQUENCE ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}
// Reads args[0], so callers check the argument count first.
CLayerSequenceElement* ElementArg(const RValue* args)
{
    return ElementById(VXGI32(args, 0));
}
// Accepts null, so a failed element lookup passes straight through and the caller has one pointer
// to test. The instance is looked up by id on each call and no pointer to it is kept between
// builtins.
SequenceInstance* InstanceOf(const CLayerSequenceElement* e)
{
    return e ? g_SequenceManager.GetInstance(e->instanceId) : nullptr;
}
SequenceInstance* InstanceArg(const RValue* args)
{
    return InstanceOf(ElementArg(args));
}

// Used by getters that have already put -1 in r: whatever r holds is released before the plain
// assignment overwrites it.
void SetStruct(RValue& r, CScriptObject* obj)
{
    RValue_Free(&r);
    r = Struct_Value(obj);
}

// The five transform setters: a missing element is warned about.
template <typename Apply>
void SetTransform(RValue& r, int32_t argc, RValue* args, const char* name, Apply apply)
{
    // A setter gives -1 on success too, so a script can't use the result to tell whether the
    // element was found.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, name)) return;
    CLayerSequenceElement* e = ElementArg(args);
    if (!e)
    {
        VM_Warning("%s() - invalid sequence element specified", name);
        return;
    }
    // The value is converted only once the element is known to exist. The callback stores it and
    // marks the matching change bit.
    apply(e, VXGF(args, 1));
}

// A getter of an element field: -1 for a missing element.
template <typename Read> void GetField(RValue& r, int32_t argc, RValue* args, const char* name, Read read)
{
    // The same -1 can be a real field value: an element at x = -1 reads the same as a missing one.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, name)) return;
    if (CLayerSequenceElement* e = ElementArg(args)) RValue_SetReal(r, read(e));
}

// A getter of instance state: fallback for a missing element or instance.
template <typename Read>
void GetState(RValue& r, int32_t argc, RValue* args, const char* name, double fallback, Read read)
{
    // The fallback is set before the count check, so a wrong count gives it as well. For
    // layer_sequence_get_headdir that is 1, not -1.
    RValue_SetReal(r, fallback);
    if (!LayerArg_Count(argc, 1, name)) return;
    if (SequenceInstance* inst = InstanceArg(args)) RValue_SetReal(r, read(inst));
}

LAYER_BUILTIN(layer_sequence_create)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 4, "layer_sequence_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!room || !layer)
    {
        VM_Error("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    // The sequence is resolved before the position is read, so a bad sequence ends the call with
    // no element made.
    Sequence* seq = Sequence_ResolveArg(args, 3);
    if (!seq)
    {
        VM_Error("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    // Read in double precision but stored as float, so whole units are exact only up to 16777216:
    // an x of 16777217 is stored as 16777216.
    const double x = VXGR(args, 1), y = VXGR(args, 2);
    // Allocated last, once the layer and the sequence are known, so no earlier return can leave
    // behind an element that belongs to no layer.
    CLayerSequenceElement* e = Layer_AllocSequenceElement();
    if (!e) return;
    e->x = (float)x, e->y = (float)y;
    // The element keeps the sequence's index, not a pointer. sequence_instance_exists compares
    // against this same field.
    e->sequence = seq->m_index;
    // The last argument is true only when the target is the running room. The result replaces the
    // -1 set at the start.
    RValue_SetReal(r, Layer_AddElement(room, layer, e, room == g_CurrentRoom));
}

LAYER_BUILTIN(layer_sequence_destroy)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_sequence_destroy")) return;
    const int32_t id = VXGI32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // In a room that is not running the element has no instance to receive an event, so it is
    // deleted at once instead of being marked for later.
    if (room != g_CurrentRoom)
    {
        Layer_DeleteElementById(room, id, true, false, false);
        return;
    }
    // Once an element is marked, this lookup no longer matches it, so destroying it again before
    // it is removed does nothing and sends no second event.
    CLayerSequenceElement* e = ElementById(id);
    if (!e) return;
    // The event is sent before the element is marked, so script code run by it can still reach the
    // element by id through the other builtins.
    if (SequenceInstance* inst = InstanceOf(e)) SequenceManager_CallInstanceEvent(inst, 1, 0);
    // The destroy event may have removed the element already.
    if ((e = ElementById(id))) Layer_MarkPendingDestroy(e);
}

LAYER_BUILTIN(layer_sequence_exists)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 2, "layer_sequence_exists")) return;
    // Only this layer's list is searched, so a sequence element on another layer of the same room
    // gives 0.
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    // Undefined is caught before the conversion to an id, so it gives 0 instead of being read as a
    // number.
    if (!layer || (args[1].kind & RVK_MASK) == RVK_Undefined) return;
    const int32_t id = VXGI32(args, 1);
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->id == id)
        {
            // The first element with this id settles the answer: one of another kind, or one
            // waiting for removal, gives 0.
            RValue_SetReal(r, e->kind == LAYER_ELEMENT_SEQUENCE ? 1 : 0);
            return;
        }
}

// x and y share one bit, so changing either marks the position as a whole. The bit is set even
// when the new value equals the old one.
LAYER_BUILTIN(layer_sequence_x)
{
    SetTransform(r, argc, args, "layer_sequence_x",
                 [](CLayerSequenceElement* e, float v)
                 {
                     e->x = v;
                     e->changeMask |= kPositionBit;
                 });
}
LAYER_BUILTIN(layer_sequence_y)
{
    SetTransform(r, argc, args, "layer_sequence_y",
                 [](CLayerSequenceElement* e, float v)
                 {
                     e->y = v;
                     e->changeMask |= kPositionBit;
                 });
}
// The angle has its own bit, so turning an element marks neither its position nor its scale.
LAYER_BUILTIN(layer_sequence_angle)
{
    SetTransform(r, argc, args, "layer_sequence_angle",
                 [](CLayerSequenceElement* e, float v)
                 {
                     e->angle = v;
                     e->changeMask |= kAngleBit;
                 });
}
// As with position, both scale axes share a single bit.
LAYER_BUILTIN(layer_sequence_xscale)
{
    SetTransform(r, argc, args, "layer_sequence_xscale",
                 [](CLayerSequenceElement* e, float v)
                 {
                     e->xscale = v;
                     e->changeMask |= kScaleBit;
                 });
}
LAYER_BUILTIN(layer_sequence_yscale)
{
    SetTransform(r, argc, args, "layer_sequence_yscale",
                 [](CLayerSequenceElement* e, float v)
                 {
                     e->yscale = v;
                     e->changeMask |= kScaleBit;
                 });
}

// Moves the playback head, held within 0 and the sequence's length. Both the element and its
// instance are needed: the position is kept on the instance, the change mark on the element.
LAYER_BUILTIN(layer_sequence_headpos)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_sequence_headpos")) return;
    CLayerSequenceElement* e = ElementArg(args);
    SequenceInstance* inst = InstanceOf(e);
    if (!inst) return;
    const float a = VXGF(args, 1);
    float p = a > 0 ? a : 0; // NaN gives 0
    // With a length of 60, 75 becomes 60, 59.5 stays and -5 has already become 0. The length
    // itself is an accepted position. If the sequence can't be found, only the lower limit
    // applies.
    if (const Sequence* s = g_SequenceManager.GetSequence(inst->m_sequenceIndex))
        if (!(p < s->m_length)) p = s->m_length;
    // Both heads must already match before the call is dropped. When the previous head differs
    // from the current one, setting the current position again still counts as a move.
    if (inst->m_headPosition == p && inst->m_previousHead == p) return;
    // Both are set together, so a jump leaves no gap between the previous and the current head.
    inst->m_headPosition = inst->m_previousHead = p;
    e->changeMask |= kHeadBit;
}

LAYER_BUILTIN(layer_sequence_headdir)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_sequence_headdir")) return;
    SequenceInstance* inst = InstanceArg(args);
    if (!inst) return;
    const float d = VXGF(args, 1);
    // Only the sign counts: 2.5 gives 1 and -0.1 gives -1. Zero and NaN pass neither test and
    // leave the direction as it was.
    if (d > 0)
        inst->m_headDirection = 1;
    else if (d < 0)
        inst->m_headDirection = -1;
}

LAYER_BUILTIN(layer_sequence_speedscale)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_sequence_speedscale")) return;
    // Stored as given, with no limit applied here. Direction is kept apart, in m_headDirection.
    if (SequenceInstance* inst = InstanceArg(args)) inst->m_speedScale = VXGF(args, 1);
}

LAYER_BUILTIN(layer_sequence_pause)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_sequence_pause")) return;
    if (SequenceInstance* inst = InstanceArg(args)) inst->Pause();
}

// Resumes an instance, and rewinds it first to the end it starts from if it had finished.
LAYER_BUILTIN(layer_sequence_play)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_sequence_play")) return;
    SequenceInstance* inst = InstanceArg(args);
    if (!inst) return;
    inst->Play();
    // An unfinished instance goes on from where its head stands; the steps below are only for a
    // restart.
    if (!inst->m_finished) return;
    // A reversed instance restarts at its last whole position, a forward one at 0. With a length
    // of 60 that is 59, one less than the highest position layer_sequence_headpos accepts.
    if (inst->m_headDirection < 0)
    {
        if (const Sequence* s = g_SequenceManager.GetSequence(inst->m_sequenceIndex))
            inst->m_headPosition = inst->m_previousHead = s->m_length - 1;
    }
    else
        inst->m_headPosition = inst->m_previousHead = 0;
    // Cleared so that a second call while it plays returns at the test above instead of rewinding
    // again.
    inst->m_finished = 0;
}

// This and the next four getters read the element itself, so they work even while it has no
// instance.
LAYER_BUILTIN(layer_sequence_get_x)
{
    GetField(r, argc, args, "layer_sequence_get_x", [](const CLayerSequenceElement* e) { return e->x; });
}
LAYER_BUILTIN(layer_sequence_get_y)
{
    GetField(r, argc, args, "layer_sequence_get_y", [](const CLayerSequenceElement* e) { return e->y; });
}
LAYER_BUILTIN(layer_sequence_get_angle)
{
    GetField(r, argc, args, "layer_sequence_get_angle",
             [](const CLayerSequenceElement* e) { return e->angle; });
}
LAYER_BUILTIN(layer_sequence_get_xscale)
{
    GetField(r, argc, args, "layer_sequence_get_xscale",
             [](const CLayerSequenceElement* e) { return e->xscale; });
}
LAYER_BUILTIN(layer_sequence_get_yscale)
{
    GetField(r, argc, args, "layer_sequence_get_yscale",
             [](const CLayerSequenceElement* e) { return e->yscale; });
}

// -1 can't be mistaken for a position set by layer_sequence_headpos, which stores nothing below 0.
LAYER_BUILTIN(layer_sequence_get_headpos)
{
    GetState(r, argc, args, "layer_sequence_get_headpos", -1,
             [](const SequenceInstance* i) { return i->m_headPosition; });
}
// Falls back to 1, the forward direction, so this result alone doesn't show that the instance is
// missing.
LAYER_BUILTIN(layer_sequence_get_headdir)
{
    GetState(r, argc, args, "layer_sequence_get_headdir", 1,
             [](const SequenceInstance* i) { return i->m_headDirection; });
}
LAYER_BUILTIN(layer_sequence_get_speedscale)
{
    GetState(r, argc, args, "layer_sequence_get_speedscale", -1,
             [](const SequenceInstance* i) { return i->m_speedScale; });
}
// Has three results: 1 paused, 0 not paused, -1 when there is no instance to ask.
// layer_sequence_is_finished works the same way.
LAYER_BUILTIN(layer_sequence_is_paused)
{
    GetState(r, argc, args, "layer_sequence_is_paused", -1,
             [](const SequenceInstance* i) { return i->m_paused ? 1.0f : 0.0f; });
}
LAYER_BUILTIN(layer_sequence_is_finished)
{
    GetState(r, argc, args, "layer_sequence_is_finished", -1,
             [](const SequenceInstance* i) { return i->m_finished ? 1.0f : 0.0f; });
}

// Written out instead of using GetState because a second lookup can fail: the length belongs to
// the sequence, not the instance, and -1 must also stand when the sequence is not found.
LAYER_BUILTIN(layer_sequence_get_length)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_sequence_get_length")) return;
    if (SequenceInstance* inst = InstanceArg(args))
        if (const Sequence* s = g_SequenceManager.GetSequence(inst->m_sequenceIndex))
            RValue_SetReal(r, s->m_length);
}

// Gives the sequence as a struct, not its index; a failed lookup leaves the number -1, so the type
// of the result tells the two apart.
LAYER_BUILTIN(layer_sequence_get_sequence)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_sequence_get_sequence")) return;
    if (SequenceInstance* inst = InstanceArg(args))
        if (Sequence* s = g_SequenceManager.GetSequence(inst->m_sequenceIndex)) SetStruct(r, s);
}

// Gives the live instance itself as a struct, or the number -1 while the element has none.
LAYER_BUILTIN(layer_sequence_get_instance)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_sequence_get_instance")) return;
    if (SequenceInstance* inst = InstanceArg(args)) SetStruct(r, inst);
}

// Takes a sequence's index, not an element id, and tells whether the target room holds an element
// made from it. No instance is looked up, so elements of a room that is not running count too.
LAYER_BUILTIN(sequence_instance_exists)
{
    RValue_SetBool(r, false);
    if (!LayerArg_Count(argc, 1, "sequence_instance_exists")) return;
    const int32_t sequence = VXGI32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    CRoomLayers* rl = room ? Layer_RoomLayers(room) : nullptr;
    if (!rl) return;
    // Walks the room's own list of sequence element ids, which covers its layers without visiting
    // each one, and stops at the first match.
    for (int32_t i = 0; i < rl->sequenceElementCount; ++i)
    {
        // An element waiting for removal still plays until it is removed.
        CLayerElement* e = Layer_FindElement(room, rl->sequenceElementIds[i], nullptr);
        // Calls Kind() where ElementById compares the kind field, because here an element waiting
        // for removal has to count.
        if (e && e->Kind() == LAYER_ELEMENT_SEQUENCE &&
            static_cast<CLayerSequenceElement*>(e)->sequence == sequence)
        {
            RValue_SetBool(r, true);
            return;
        }
    }
}
} // namespace

// The number given with each name is the count its function checks again through LayerArg_Count,
// so a change to one needs the same change to the other.
void LayerFunctions_AddSequences()
{
    Function_Add("layer_sequence_create", F_layer_sequence_create, 4, false);
    Function_Add("layer_sequence_destroy", F_layer_sequence_destroy, 1, false);
    Function_Add("layer_sequence_exists", F_layer_sequence_exists, 2, false);
    Function_Add("layer_sequence_x", F_layer_sequence_x, 2, false);
    Function_Add("layer_sequence_y", F_layer_sequence_y, 2, false);
    Function_Add("layer_sequence_angle", F_layer_sequence_angle, 2, false);
    Function_Add("layer_sequence_xscale", F_layer_sequence_xscale, 2, false);
    Function_Add("layer_sequence_yscale", F_layer_sequence_yscale, 2, false);
    Function_Add("layer_sequence_headpos", F_layer_sequence_headpos, 2, false);
    Function_Add("layer_sequence_headdir", F_layer_sequence_headdir, 2, false);
    Function_Add("layer_sequence_speedscale", F_layer_sequence_speedscale, 2, false);
    Function_Add("layer_sequence_pause", F_layer_sequence_pause, 1, false);
    Function_Add("layer_sequence_play", F_layer_sequence_play, 1, false);
    Function_Add("layer_sequence_get_x", F_layer_sequence_get_x, 1, false);
    Function_Add("layer_sequence_get_y", F_layer_sequence_get_y, 1, false);
    Function_Add("layer_sequence_get_angle", F_layer_sequence_get_angle, 1, false);
    Function_Add("layer_sequence_get_xscale", F_layer_sequence_get_xscale, 1, false);
    Function_Add("layer_sequence_get_yscale", F_layer_sequence_get_yscale, 1, false);
    Function_Add("layer_sequence_get_headpos", F_layer_sequence_get_headpos, 1, false);
    Function_Add("layer_sequence_get_headdir", F_layer_sequence_get_headdir, 1, false);
    Function_Add("layer_sequence_get_speedscale", F_layer_sequence_get_speedscale, 1, false);
    Function_Add("layer_sequence_is_paused", F_layer_sequence_is_paused, 1, false);
    Function_Add("layer_sequence_is_finished", F_layer_sequence_is_finished, 1, false);
    Function_Add("layer_sequence_get_length", F_layer_sequence_get_length, 1, false);
    Function_Add("layer_sequence_get_sequence", F_layer_sequence_get_sequence, 1, false);
    Function_Add("layer_sequence_get_instance", F_layer_sequence_get_instance, 1, false);
    Function_Add("sequence_instance_exists", F_sequence_instance_exists, 1, false);
}
