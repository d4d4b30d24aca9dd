// The crossed-keyframe query, and the events, moments and broadcast messages of
// sequences: collection during the sequence pass, delivery at its end (sequence
// messages and moments) or after the Step event (sprite messages).
//
// Index of this file:
//   [SECTION] the crossed-keyframe query
//   [SECTION] event methods
//   [SECTION] collection
//   [SECTION] delivery
#include "Files/Code/Code_Method.h"
#include "Files/IO/Async_Event.h"
#include "Files/Object/Event_Main.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Instance/Instance_Events.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_World.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Services.h"

#include <cmath>
#include <limits>

// =============================================================================
// [SECTION] the crossed-keyframe query
// =============================================================================

namespace
{
// Where a keyframe's span ends: key + stored length, or never for a last keyframe
// that stretches.
float SpanEnd(const SequenceKeyframeStore* s, int32_t i)
{
    const SequenceKeyframe* k = s->Keyframe(i);
    if (k->m_stretch && i + 1 == s->GetCount()) return std::numeric_limits<float>::infinity();
    return k->m_key + k->m_length;
}

// One leg over [lower, upper]: forwards the keys below upper (up to it when upper
// is the end and inclusive) whose span ends at or after lower; backwards the keys
// up to upper whose span ends after lower (or at it when lower is 0 and
// inclusive). Spans do not overlap, so the hits are one run that ends at the last
// qualifying key. The range comes in the direction of travel.
bool Leg(const SequenceKeyframeStore* s, bool forward, float lower, float upper, bool inclusive, float length,
         int32_t* first, int32_t* last)
{
    const int32_t n = s->GetCount();
    const bool upTo = !forward || (inclusive && upper == length);
    // The first key that fails the key test.
    int32_t lo = 0, hi = n;
    while (lo < hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        const float key = s->Keyframe(mid)->m_key;
        if (upTo ? key <= upper : key < upper)
            lo = mid + 1;
        else
            hi = mid;
    }
    int32_t top = lo - 1, bottom = top + 1;
    auto endOk = [&](int32_t i)
    {
        const float e = SpanEnd(s, i);
        if (forward) return e >= lower;
        return e > lower || (inclusive && lower == 0 && e >= lower);
    };
    while (bottom - 1 >= 0 && endOk(bottom - 1))
        --bottom;
    if (top < 0 || bottom > top) return false;
    *first = forward ? bottom : top;
    *last = forward ? top : bottom;
    return true;
}
} // namespace

bool SequenceKeyframeStore_FindCrossedKeyframes(const SequenceKeyframeStore* store, int32_t mode,
                                                int32_t starts[2], int32_t ends[2], bool inclusive,
                                                bool wrapped, float stepValue, float length, float previous,
                                                float position, float direction)
{
    starts[0] = ends[0] = starts[1] = ends[1] = -1;
    if (!store || store->GetCount() == 0) return false;
    const bool forward = direction > 0;
    bool found = false;
    auto leg = [&](int slot, bool fwd, float lower, float upper, bool incl)
    {
        if (Leg(store, fwd, lower, upper, incl, length, &starts[slot], &ends[slot]))
            found = true;
        else
            starts[slot] = ends[slot] = -1;
    };
    auto oneLeg = [&]
    {
        if (forward)
            leg(0, true, previous, position, inclusive);
        else
            leg(0, false, position, previous, inclusive);
    };
    const bool behind = forward ? position < previous : position > previous;
    switch (mode)
    {
    case 0: oneLeg(); break;
    case 1:
        if (!behind && !wrapped)
            oneLeg();
        else if (forward)
        {
            if (!(inclusive && previous >= length)) leg(0, true, previous, length, inclusive);
            leg(1, true, 0, position, inclusive);
        }
        else
        {
            if (!(inclusive && previous <= 0)) leg(0, false, 0, previous, inclusive);
            leg(1, false, position, length, inclusive);
        }
        break;
    case 2:
    {
        const float m = stepValue > 0 ? 0.99f / stepValue : 0.0f;
        const float moved = std::fabs(position - previous);
        // A head that stood still has crossed nothing: without the moved > 0 test a
        // stopped ping-pong head (speed scale 0) would count as a bounce each step
        // and fire the keys between it and the end every time.
        const bool bounced = behind || wrapped || (moved > 0 && moved < m);
        if (inclusive)
        {
            // A key at either end is passed once, in the step that reaches that end
            // (the turn): a leg that starts at an end leaves that end's key out.
            // Without this the key at 0 came twice per turn (on arriving at 0, and
            // again leaving it) and the key at the end a step late, leaving it.
            const float belowEnd = std::nextafter(length, -INFINITY);
            const float aboveZero = std::nextafter(0.0f, INFINITY);
            auto upTo = [&](float p) { return p >= length ? belowEnd : p; };
            if (!bounced)
            {
                if (forward)
                    leg(0, true, previous, position, true);
                else
                    leg(0, false, position, upTo(previous), true);
            }
            else if (!forward)
            {
                // Turned at the end: up to it, its key included, and back.
                leg(0, true, previous, length, true);
                leg(1, false, position, belowEnd, true);
            }
            else
            {
                // Turned at 0: down to it, its key included, and forwards again.
                if (previous > 0) leg(0, false, 0, upTo(previous), true);
                leg(1, true, aboveZero, position, true);
            }
        }
        else if (!bounced)
            oneLeg();
        else if (forward)
        {
            // Bounced off 0: back to 0, then forwards to the head.
            if (!(inclusive && previous <= 0)) leg(0, false, 0, previous, false);
            leg(1, true, 0, position, inclusive);
        }
        else
        {
            if (!(inclusive && previous >= length)) leg(0, true, previous, length, false);
            leg(1, false, position, length, inclusive);
        }
        break;
    }
    default: break;
    }
    if (starts[0] < 0 && starts[1] >= 0)
    {
        starts[0] = starts[1];
        ends[0] = ends[1];
        starts[1] = ends[1] = -1;
    }
    return found;
}

// =============================================================================
// [SECTION] event methods
// =============================================================================

namespace
{
// Runs a method member of the sequence (own members only) on the sequence
// instance; a member that is not a callable method is skipped.
void CallMethodMember(CScriptObject* holder, const char* name, SequenceInstance* self)
{
    if (!holder || !self) return;
    RValue* member = holder->FindMemberByName(name);
    if (!member || RValue_Kind(*member) != RVK_Struct || !member->pObj ||
        member->pObj->m_objectKind != OBJK_Method)
        return;
    auto* method = static_cast<CMethodObject*>(member->pObj);
    // The event method takes the sequence instance as self, whatever it was bound to.
    method->m_boundSelf.v64 = 0;
    method->m_boundSelf.flags = 0;
    method->m_boundSelf.kind = RVK_Unset;
    RValue callable = *member;
    GCTempRoot keepMethod(method), keepSelf(self);
    RValue result = RValue_Undefined();
    Method_CallOnSelf(self, &result, &callable, 0, nullptr);
    RValue_Free(&result);
}

const char* InstanceEventName(int32_t type, int32_t subtype)
{
    switch (type)
    {
    case 0: return "event_create";
    case 1: return "event_destroy";
    case 12: return "event_clean_up";
    case 3:
        return subtype == 0   ? "event_step"
               : subtype == 1 ? "event_step_begin"
               : subtype == 2 ? "event_step_end"
                              : nullptr;
    default: return nullptr;
    }
}

const char* DispatchEventName(int32_t type, int32_t subtype)
{
    if (type == 3) return InstanceEventName(type, subtype);
    if (type == 7 && subtype == 75) return "event_async_system";
    if (type == 7 && subtype == 76) return "event_broadcast_message";
    return nullptr;
}

// Each playing (neither paused nor finished) instance of the room's sequence
// elements, in list order, with its sequence.
template <typename F> void ForEachPlaying(CRoom* room, F&& f)
{
    if (!room) return;
    // A handler may change the list: each position is asked for afresh.
    SequenceElementFields* e = nullptr;
    SequenceElementPlace at;
    for (int32_t i = 0; g_SequenceLayers.at && g_SequenceLayers.at(room, i, &e, &at); ++i)
    {
        SequenceInstance* inst = e ? g_SequenceManager.GetInstance(e->instanceId) : nullptr;
        if (!inst || inst->m_paused || inst->m_finished) continue;
        if (Sequence* seq = g_SequenceManager.GetSequence(inst->m_sequenceIndex)) f(inst, seq);
    }
}
} // namespace

void SequenceManager_CallInstanceEvent(SequenceInstance* instance, int32_t type, int32_t subtype)
{
    if (!instance) return;
    const char* name = InstanceEventName(type, subtype);
    if (name) CallMethodMember(g_SequenceManager.GetSequence(instance->m_sequenceIndex), name, instance);
}

void Sequence_DispatchEvent(CRoom* room, int32_t type, int32_t subtype)
{
    const char* name = DispatchEventName(type, subtype);
    if (!name) return;
    ForEachPlaying(room, [&](SequenceInstance* inst, Sequence* seq) { CallMethodMember(seq, name, inst); });
}

// =============================================================================
// [SECTION] collection
// =============================================================================

namespace
{
struct PendingMessage
{
    SequenceKeyframe* keyframe;
    int32_t id;
};
struct PendingMoment
{
    SequenceKeyframe* keyframe;
    SequenceInstance* instance;
    int32_t tableIndex; // the instance is called only while its slot still holds it
};
std::vector<PendingMessage> s_Messages, s_SpriteMessages;
std::vector<PendingMoment> s_Moments;

// Appends every keyframe of the two ranges in order.
template <typename F>
void Collect(SequenceKeyframeStore* store, const Sequence* seq, float rate, float multiplier, float direction,
             bool wrapped, float previous, float position, F&& add)
{
    if (!store || store->GetCount() == 0) return;
    if (multiplier != 0) rate *= multiplier;
    if (rate < 0)
    {
        rate = -rate;
        direction = -direction;
    }
    int32_t starts[2], ends[2];
    if (!SequenceKeyframeStore_FindCrossedKeyframes(store, seq->m_playbackMode, starts, ends, true, wrapped,
                                                    rate != 0 ? 1.0f / rate : 0.0f, seq->m_length, previous,
                                                    position, direction))
        return;
    for (int r = 0; r < 2; ++r)
    {
        if (starts[r] < 0) continue;
        const int32_t by = ends[r] >= starts[r] ? 1 : -1;
        for (int32_t i = starts[r];; i += by)
        {
            add(store->Keyframe(i));
            if (i == ends[r]) break;
        }
    }
}

float Rate(const Sequence* s, float fps)
{
    if (s->m_speedType != 0) return s->m_playbackSpeed;
    return fps > 0 ? s->m_playbackSpeed / fps : 0.0f;
}

SequenceKeyframeData* FirstData(const SequenceKeyframe* k)
{
    for (const auto& [ch, d] : k->m_channels.m_entries)
        if (d) return d;
    return nullptr;
}
} // namespace

void SequenceInstance::CollectMessageEvents(Sequence* seq, int32_t elementId, float fps)
{
    Collect(seq->m_messageEvents, seq, Rate(seq, fps), m_speedScale, m_headDirection, m_wrapped != 0,
            m_previousHead, m_headPosition,
            [&](SequenceKeyframe* k) {
                s_Messages.push_back({k, elementId});
            });
}

void SequenceInstance::CollectMoments(Sequence* seq, float fps)
{
    Collect(seq->m_moments, seq, Rate(seq, fps), m_speedScale, m_headDirection, m_wrapped != 0,
            m_previousHead, m_headPosition,
            [&](SequenceKeyframe* k) {
                s_Moments.push_back({k, this, m_tableIndex});
            });
}

void Sequence_CollectMessageEvents(Sequence* seq, int32_t id, float fps, float multiplier, float direction,
                                   float previous, float position)
{
    if (!seq) return;
    Collect(seq->m_messageEvents, seq, Rate(seq, fps), multiplier, direction, false, previous, position,
            [&](SequenceKeyframe* k) {
                s_SpriteMessages.push_back({k, id});
            });
}

void Sequence_ClearPending()
{
    s_Messages.clear();
    s_Moments.clear();
}

int32_t Sequence_PendingMessageCount()
{
    return (int32_t)s_Messages.size();
}
int32_t Sequence_PendingMomentCount()
{
    return (int32_t)s_Moments.size();
}

// =============================================================================
// [SECTION] delivery
// =============================================================================

namespace
{
void Broadcast(std::vector<PendingMessage>& pending, const char* type)
{
    // Handlers may collect again (a sprite animated by a handler): deliver a copy.
    std::vector<PendingMessage> list;
    list.swap(pending);
    for (const PendingMessage& p : list)
    {
        if (!p.keyframe) continue;
        auto* data = static_cast<SequenceMessageEventKeyframeData*>(FirstData(p.keyframe));
        if (!data || data->m_dataKind != SKK_MESSAGEEVENT) continue;
        for (int32_t m = 0; m < data->m_messageCount; ++m)
        {
            const char* text = data->m_messages && data->m_messages[m] ? data->m_messages[m] : "";
            const int32_t map = AsyncMap_Create(3, "event_type", 0.0, type, "element_id", (double)p.id,
                                                nullptr, "message", 0.0, text);
            g_VariableEventDataMap = map;
            ForEachPlaying(g_CurrentRoom, [&](SequenceInstance* inst, Sequence* seq)
                           { CallMethodMember(seq, "event_broadcast_message", inst); });
            Event_DispatchEventList(7, 76);
            DsMap_DestroyIndex(map); // under the data-structure lock
            g_VariableEventDataMap = -1;
        }
    }
}
} // namespace

void Sequence_BroadcastMessages()
{
    Broadcast(s_Messages, "sequence event");
}

void Sequence_CallMoments()
{
    std::vector<PendingMoment> list;
    list.swap(s_Moments);
    for (const PendingMoment& p : list)
    {
        if (!p.keyframe || !p.instance || g_SequenceManager.GetInstance(p.tableIndex) != p.instance) continue;
        CallMethodMember(FirstData(p.keyframe), "event", p.instance);
    }
}

void Sprite_BroadcastMessages()
{
    Broadcast(s_SpriteMessages, "sprite event");
}

void Sprite_ClearMessageEvents()
{
    s_SpriteMessages.clear();
}
