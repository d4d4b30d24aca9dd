// Instance, audio and particle tracks while a sequence plays: the set-up walks of
// the first update, the per-step actions the track walk runs, pause and play, and
// the releases when the sequence finishes or its instance goes (see the header).
//
// Index of this file:
//   [SECTION] pause and play
//   [SECTION] instance tracks
//   [SECTION] audio tracks
//   [SECTION] particle tracks
#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sequence/Sequence_World.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <cmath>

namespace
{
// Set on instances a sequence drives (beside in_sequence).
constexpr uint32_t INSTANCE_SEQUENCE_DRIVEN = 0x800000;
// An instance with this flag takes the track's position even without a position
// track or a pending change.
constexpr uint32_t INSTANCE_SEQUENCE_POSITIONED = 0x2000000;

constexpr uint64_t Bit(int kind)
{
    // The 64-bit constant matches the masks, so kind must stay within 0 to 63.
    return 1ull << kind;
}

SequenceKeyframeData* FirstData(const SequenceKeyframe* k)
{
    // Takes the first entry in channel order that has data, and gives null when all are empty. The
    // particle track uses it because it plays one system per keyframe.
    for (const auto& [ch, d] : k->m_channels.m_entries)
        if (d) return d;
    return nullptr;
}

CInstance* LiveInstance(int32_t id)
{
    if (id < 0) return nullptr;
    CInstance* inst = VM_FindInstanceById(id);
    // An instance can still be found by id after it was marked dead, so the flag is checked as
    // well. Callers treat dead, missing and negative ids alike.
    return inst && !(inst->m_Instflags & INSTANCE_DEAD) ? inst : nullptr;
}

// Cuts a nesting cycle met by a set-up walk (one line per instance).
bool Reenters(SequenceInstance* self, const Sequence* nested)
{
    // The path holds the sequences already entered, so finding nested there means the walk would
    // never end. This has to be asked before nested itself goes on the path.
    if (!SequenceTrackPath_Contains(nested)) return false;
    // The flag lives on the sequence instance, so a second cycle in the same instance is cut
    // without another line.
    if (!self->m_cycleReported)
        g_ConsoleOutput.Output("Sequence \"%s\" contains itself: the nested track is not played\n",
                               nested->m_name ? nested->m_name : "");
    self->m_cycleReported = true;
    return true;
}

// Runs walk over each nested sequence a sequence track's own keyframes name, with
// the keyframe, data and nested sequence on the path.
template <typename F> void ForEachNested(SequenceInstance* self, SequenceTrack* t, F&& walk)
{
    SequenceKeyframeStore* store = t->GetOwnKeyframeStore();
    // A track without its own store skips the loop through the condition.
    for (int32_t k = 0; store && k < store->GetCount(); ++k)
    {
        SequenceKeyframe* kf = store->Keyframe(k);
        // The scopes nest as keyframe, data, nested sequence. That order becomes part of each map
        // key, so the walks that later look up entries must build their path the same way.
        SequenceTrackPathScope a(kf);
        for (const auto& [ch, d] : kf->m_channels.m_entries)
        {
            auto* sd = static_cast<SequenceSequenceKeyframeData*>(d);
            if (!sd || sd->m_sequenceIndex == -1) continue;
            SequenceTrackPathScope b(sd);
            Sequence* nested = g_SequenceManager.GetSequence(sd->m_sequenceIndex);
            // A missing sequence and a cycle are both skipped here, before the next scope puts
            // nested on the path; after it, every sequence would seem to contain itself.
            if (!nested || Reenters(self, nested)) continue;
            SequenceTrackPathScope c(nested);
            walk(nested);
        }
    }
}
} // namespace

// =============================================================================
// [SECTION] pause and play
// =============================================================================

void SequenceInstance::Pause()
{
    // A second call does nothing, so voices are not touched again and instances are not released
    // twice.
    if (m_paused) return;
    m_paused = 1;
    m_voices.ForEach(
        [](const SequenceTrackPath&, SequenceVoiceEntry& e)
        {
            if (e.voice != -1 && !Audio_SoundIsPaused(e.voice)) Audio_SoundPause(e.voice);
        });
    // Releases the track instances from the sequence while it stands still. Play does not undo
    // this: UpdateInstanceTrack sets the flag and the pointer again when it next handles each
    // instance.
    BindTrackInstances(false);
}

void SequenceInstance::Play()
{
    if (!m_paused) return;
    m_paused = 0;
    m_voices.ForEach(
        [](const SequenceTrackPath&, SequenceVoiceEntry& e)
        {
            // Resumes each voice that is paused at this moment, without recording which of them
            // Pause had stopped.
            if (e.voice != -1 && Audio_SoundIsPaused(e.voice)) Audio_SoundResume(e.voice);
        });
}

// =============================================================================
// [SECTION] instance tracks
// =============================================================================

namespace
{
// A track instance owned by the sequence instance; a missing object is reported
// and makes none.
CInstance* CreateTrackInstance(SequenceInstance* self, int32_t object, int32_t layerId)
{
    if (!Object_Exists(object))
    {
        g_ConsoleOutput.Output("Creating instance for non-existing object: %d\n", object);
        return nullptr;
    }
    // Creation goes through a table of function pointers. An entry that is not set yields no
    // instance, which callers handle like a missing object.
    const SequenceTrackInstances& make = g_SequenceTrackInstances;
    CInstance* inst = nullptr;
    if (layerId == -1)
        inst = make.createAtDepth ? make.createAtDepth(object, 0, self) : nullptr;
    else
        inst = make.createOnLayer ? make.createOnLayer(object, layerId, self) : nullptr;
    // The sequence instance now refers to the new instance, so the collector is told of the link.
    if (inst) GC_WriteBarrier(self, inst);
    return inst;
}
} // namespace

void SequenceInstance::SetupInstanceTracks(const SequenceObjectList& tracks, int32_t filter,
                                           int32_t replacement, int32_t layerId)
{
    // Walks the tracks, their children and nested sequences. For keyframes that match the filter
    // it swaps the map entry for the replacement; for the others it creates the instance still
    // missing. Running it again leaves existing entries alone unless the filter matches them.
    for (SequenceObjectBase* o : tracks)
    {
        auto* t = static_cast<SequenceTrack*>(o);
        SequenceTrackPathScope path(t);
        if (t->m_trackType == SEQTRACK_SEQUENCE)
            ForEachNested(this, t,
                          [&](Sequence* nested)
                          { SetupInstanceTracks(nested->m_tracks, filter, replacement, layerId); });
        else if (t->m_trackType == SEQTRACK_INSTANCE)
        {
            SequenceKeyframeStore* store = t->GetOwnKeyframeStore();
            for (int32_t k = 0; store && k < store->GetCount(); ++k)
            {
                SequenceKeyframe* kf = store->Keyframe(k);
                SequenceTrackPathScope a(kf);
                for (const auto& [ch, d] : kf->m_channels.m_entries)
                {
                    auto* id = static_cast<SequenceInstanceKeyframeData*>(d);
                    if (!id || id->m_objectIndex == -1) continue;
                    SequenceTrackPathScope b(id);
                    // The key is taken with track, keyframe and data on the path.
                    // UpdateInstanceTrack adds only the keyframe and data, so its caller must
                    // already have the track there.
                    const SequenceTrackPath key = SequenceTrackPath_Key();
                    SequenceTrackInstanceEntry* entry = m_trackInstances.Find(key);
                    // A filter of -3 matches every object. Any other value matches the object the
                    // keyframe names, not one an earlier replacement put in its place.
                    if (filter == -3 || filter == id->m_objectIndex)
                    {
                        // Only an instance the sequence made is destroyed; one handed in from
                        // outside stays alive and merely loses its entry. After the destroy the
                        // entry pointer is not used again, as events may have changed the map, and
                        // the removal below goes by key.
                        if (entry && entry->createdBySequence)
                            if (CInstance* old = LiveInstance(entry->instanceId)) Instance_Destroy(old);
                        m_trackInstances.Delete(key);
                        SequenceTrackInstanceEntry fresh;
                        fresh.data = id;
                        // Values below 10000 are object indexes and the rest instance ids. A
                        // replacement of 7 records object 7, whose instance a later pass creates;
                        // 100005 binds that existing instance and does not mark it as the
                        // sequence's own.
                        if (replacement < 10000)
                        {
                            fresh.objectIndex = replacement;
                            fresh.createdBySequence = 1;
                        }
                        else
                            fresh.instanceId = replacement;
                        m_trackInstances.Insert(key, fresh);
                    }
                    else if (entry && entry->objectIndex != -1 && entry->instanceId == -1)
                    {
                        // The entry names a replacement object without an instance yet, so this
                        // uses that object and not the keyframe's.
                        CInstance* made = CreateTrackInstance(this, entry->objectIndex, layerId);
                        // The Create event may have changed the map: find the entry again.
                        if (made)
                            if (SequenceTrackInstanceEntry* again = m_trackInstances.Find(key))
                                again->instanceId = made->i_id;
                    }
                    else if (!entry)
                    {
                        // First visit to this key. If creation fails nothing is inserted, so the
                        // next set-up pass tries again.
                        if (CInstance* made = CreateTrackInstance(this, id->m_objectIndex, layerId))
                        {
                            SequenceTrackInstanceEntry fresh;
                            fresh.data = id;
                            fresh.instanceId = made->i_id;
                            fresh.createdBySequence = 1;
                            m_trackInstances.Insert(key, fresh);
                        }
                    }
                }
            }
        }
        // Children are visited with t still on the path, so their keys include the parent track.
        SetupInstanceTracks(t->m_children, filter, replacement, layerId);
    }
}

void SequenceInstance::BindTrackInstances(bool bind)
{
    m_trackInstances.ForEach(
        [&](const SequenceTrackPath&, SequenceTrackInstanceEntry& e)
        {
            // Entries without an instance, or whose instance has died, are passed over in both
            // directions.
            CInstance* inst = LiveInstance(e.instanceId);
            if (!inst) return;
            if (bind)
            {
                inst->m_Instflags |= INSTANCE_IN_SEQUENCE;
                inst->m_pSequenceInstance = this;
                // The reference runs from the track instance to the sequence here, the reverse of
                // the one reported on creation.
                GC_WriteBarrier(inst, this);
            }
            else
            {
                inst->m_Instflags &= ~INSTANCE_IN_SEQUENCE;
                inst->m_pSequenceInstance = nullptr;
            }
        });
}

void SequenceInstance::ReleaseTrackInstances()
{
    // Destroy events run scripts: take the ids first, then act on them.
    std::vector<std::pair<int32_t, bool>> ids;
    m_trackInstances.ForEach(
        [&](const SequenceTrackPath&, SequenceTrackInstanceEntry& e)
        {
            if (e.instanceId >= 0) ids.push_back({e.instanceId, e.createdBySequence != 0});
            // Cleared before any event runs, so a script that gets back here finds nothing left to
            // release.
            e.instanceId = -1;
        });
    for (const auto& [id, created] : ids)
        if (CInstance* inst = LiveInstance(id))
        {
            // The link is cut before the destroy, so the instance's event no longer sees itself as
            // part of the sequence. Instances from outside are only unlinked and live on.
            inst->m_Instflags &= ~(INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_DRIVEN);
            inst->m_pSequenceInstance = nullptr;
            if (created) Instance_Destroy(inst);
        }
}

void SequenceInstance::UpdateInstanceTrack(SequenceEvalNode* node, const SequenceElementStep* step,
                                           Sequence* played, const Matrix4* world, SequenceTrack* track,
                                           float head)
{
    // Preset to -4, so every path that finds no active instance leaves that value in the node.
    node->m_kindIndex = -4;
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    if (!store) return;
    const float* w = world->m;
    // The angle comes from the matrix's first row, negated and turned into degrees: w[0] = 0 and
    // w[1] = -1 give 90. The lengths of the first two rows give the scales, which are positive
    // until the mirror check.
    float angle = -std::atan2(w[1], w[0]) * 57.2957764f;
    float sx = std::sqrt(w[0] * w[0] + w[1] * w[1]);
    float sy = std::sqrt(w[4] * w[4] + w[5] * w[5]);
    // A negative determinant means one axis is mirrored, which the row lengths cannot show. The
    // same matrix can be read as a flip in x or in y half a turn apart, so the node's own rotation
    // decides.
    if (w[0] * w[5] - w[1] * w[4] < 0)
    {
        // With rotation 0 and x scale -1, the angle comes out half a turn off: it turns by 180
        // degrees and sx becomes -1. With y scale -1 the angle already agrees and only sy changes
        // sign.
        if (std::fabs(angle - node->m_rotation) > 0.0001f)
        {
            angle -= 180;
            sx = -sx;
        }
        else
            sy = -sy;
    }
    const float x = w[12], y = w[13];
    // The index of the keyframe under the head. When there is none, no index in the loop matches
    // and all the track's instances are hidden.
    const int32_t active = SequenceKeyframeStore_FindKeyframe(store, head, played->m_length);
    const SequenceElementFields* el = step ? step->fields : nullptr;
    // Without a step there are no pending changes, and the colour falls back to white with alpha
    // 1.
    const uint64_t pending = el ? el->changeMask : 0;
    const bool layerOffset = step && step->layerOffset;
    for (int32_t i = 0; i < store->GetCount(); ++i)
    {
        SequenceKeyframe* kf = store->Keyframe(i);
        SequenceTrackPathScope a(kf);
        for (const auto& [ch, d] : kf->m_channels.m_entries)
        {
            if (!d) continue;
            SequenceTrackPathScope b(d);
            SequenceTrackInstanceEntry* entry = m_trackInstances.Find(SequenceTrackPath_Key());
            CInstance* inst = entry ? LiveInstance(entry->instanceId) : nullptr;
            if (!inst) continue;
            // Set on every step, which also restores the link that Pause removed.
            inst->m_Instflags |= INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_DRIVEN;
            inst->m_pSequenceInstance = this;
            GC_WriteBarrier(inst, this);
            // Instances of the other keyframes stay alive and linked, only hidden, so they are
            // ready when the head reaches them.
            if (i != active)
            {
                inst->m_Instflags &= ~INSTANCE_VISIBLE;
                continue;
            }
            // When the keyframe has several channels with live instances, the node keeps the id of
            // the last one.
            node->m_kindIndex = inst->i_id;
            inst->m_Instflags |= INSTANCE_VISIBLE;
            // Transform parts are written only when the node's mask or a pending change covers
            // them. Otherwise the instance keeps its own value, so its scripts can still move,
            // turn or scale it.
            if ((inst->m_Instflags & INSTANCE_SEQUENCE_POSITIONED) || (node->m_overrideMask & Bit(14)) ||
                (pending & Bit(14)) || layerOffset)
                inst->SetPosition(x, y);
            if ((node->m_overrideMask & Bit(8)) || (pending & Bit(8))) inst->SetImageAngle(angle);
            // Both scales go together, because the mirror check may have put the sign on either of
            // them.
            if ((node->m_overrideMask & Bit(15)) || (pending & Bit(15)))
            {
                inst->SetImageXScale(sx);
                inst->SetImageYScale(sy);
            }
            // Colour: the element's blend tinted by the node's multiply.
            const uint32_t c = el ? (uint32_t)el->blend & 0xFFFFFF : 0xFFFFFF;
            const float alpha = el ? el->alpha : 1;
            const float* cm = node->m_colourMultiply;
            bool set = false;
            uint32_t rgb[3] = {0, 0, 0};
            // Each channel is the blend byte times the node's factor, cut to a whole number. With
            // c = 0x0000FF and cm[0] = 0.5, the lowest byte becomes 127 (from 127.5) and the other
            // two stay 0.
            if (c != 0xFFFFFF)
            {
                for (int k = 0; k < 3; ++k)
                    rgb[k] = (uint32_t)(int32_t)(((float)((c >> (8 * k)) & 0xFF) / 255.0f) * cm[k] * 255.0f);
                set = true;
            }
            else if ((node->m_overrideMask & Bit(10)) || alpha != 1)
            {
                // The blend is white here, so the node's factors are the whole colour. An alpha
                // below 1 alone is enough to get here, as alpha is only written together with the
                // colour.
                for (int k = 0; k < 3; ++k)
                    rgb[k] = (uint32_t)(int32_t)(cm[k] * 255.0f);
                set = true;
            }
            // With a white blend, full alpha and no colour override, the instance's own blend and
            // alpha are left alone.
            if (set)
            {
                inst->i_imageblend = (rgb[0] & 0xFF) | ((rgb[1] & 0xFF) << 8) | ((rgb[2] & 0xFF) << 16);
                inst->i_imagealpha = cm[3] * alpha;
                // Blend and alpha were stored straight into the fields, so the flag that marks an
                // untransformed instance is worked out again from all five values.
                const bool plain = inst->i_imagescalex == 1 && inst->i_imagescaley == 1 &&
                                   inst->i_imageangle == 0 && inst->i_imageblend == 0xFFFFFF &&
                                   inst->i_imagealpha == 1;
                if (plain)
                    inst->m_Instflags |= INSTANCE_UNTRANSFORMED;
                else
                    inst->m_Instflags &= ~INSTANCE_UNTRANSFORMED;
            }
            if (node->m_overrideMask & Bit(17))
            {
                inst->i_imagespeed = node->m_imageSpeed;
                // With bit 18 set the node gives the image index itself, so the sprite is not
                // looked up and the time-based frame is skipped.
                CSprite* sprite =
                    (node->m_overrideMask & Bit(18)) ? nullptr : Sprite_Get(inst->i_spriteindex);
                Sequence* s = sprite ? Sequence_OfSprite(sprite->m_sequence) : nullptr;
                // The index is derived from time only if the sprite has a sequence with a frames
                // track, the node has a time that is not negative, and the played sequence has a
                // speed other than 0.
                if (s && node->m_imageTime >= 0 && played->m_playbackSpeed != 0 &&
                    Sequence_SpriteFramesTrack(s))
                {
                    // The sprite's own position at the node's image time, and the frame
                    // the sprite's sequence shows there (-1 for none).
                    const float rate = Sequence_SpriteRate(s, played, (float)g_GameTimer.GetFPS());
                    inst->i_imageindex = Sequence_SpriteFrameAt(s, rate * node->m_imageTime);
                }
            }
            // Comes last, so an index given by the node wins over the rest.
            if (node->m_overrideMask & Bit(18)) inst->i_imageindex = node->m_imageIndex;
        }
    }
}

// =============================================================================
// [SECTION] audio tracks
// =============================================================================

namespace
{
void SetupAudio(SequenceInstance* self, const SequenceObjectList& tracks, size_t from);

// The clip mask's walk starts at its first child of the type and runs on along
// the sibling list from there.
void FromFirstChildOfType(SequenceInstance* self, SequenceTrack* t, int32_t type)
{
    // If no child has the type, nothing is walked.
    for (size_t i = 0; i < t->m_children.size(); ++i)
        if (t->Child(i)->m_trackType == type)
        {
            // One call is enough, since SetupAudio goes on through the later siblings by itself.
            SetupAudio(self, t->m_children, i);
            return;
        }
}

void SetupAudio(SequenceInstance* self, const SequenceObjectList& tracks, size_t from)
{
    for (size_t n = from; n < tracks.size(); ++n)
    {
        auto* t = static_cast<SequenceTrack*>(tracks[n]);
        SequenceTrackPathScope path(t);
        if (t->m_trackType == SEQTRACK_CLIPMASK)
        {
            // The two walks can overlap. With children mask, subject, the first covers both and
            // the second the subject again; the check for an existing key keeps a keyframe from
            // getting a second emitter.
            FromFirstChildOfType(self, t, SEQTRACK_CLIPMASK_MASK);
            FromFirstChildOfType(self, t, SEQTRACK_CLIPMASK_SUBJECT);
        }
        else if (t->m_trackType == SEQTRACK_SEQUENCE)
            ForEachNested(self, t, [&](Sequence* nested) { SetupAudio(self, nested->m_tracks, 0); });
        else if (t->m_trackType == SEQTRACK_AUDIO)
        {
            SequenceKeyframeStore* store = t->GetOwnKeyframeStore();
            for (int32_t k = 0; store && k < store->GetCount(); ++k)
            {
                SequenceKeyframe* kf = store->Keyframe(k);
                SequenceTrackPathScope a(kf);
                for (const auto& [ch, d] : kf->m_channels.m_entries)
                {
                    auto* ad = static_cast<SequenceAudioKeyframeData*>(d);
                    // Keyframes without a sound get no entry, and UpdateAudioTrack passes over
                    // them for that reason.
                    if (!ad || ad->m_soundIndex == -1) continue;
                    SequenceTrackPathScope b(ad);
                    const SequenceTrackPath key = SequenceTrackPath_Key();
                    // An entry from an earlier pass is kept with its emitter and voice, so
                    // repeating the set-up does not cut off a playing sound.
                    if (self->m_voices.Find(key)) continue;
                    const int32_t emitter = Audio_EmitterCreate();
                    // If no emitter could be made nothing is inserted; the keyframe stays silent
                    // and a later set-up pass can try again.
                    if (!Audio_EmitterExists(emitter)) continue;
                    SequenceVoiceEntry e;
                    e.emitter = emitter;
                    self->m_voices.Insert(key, e);
                }
            }
        }
        SetupAudio(self, t->m_children, 0);
    }
}
} // namespace

void SequenceInstance::SetupAudioEmitters(const SequenceObjectList& tracks)
{
    SetupAudio(this, tracks, 0);
}

void SequenceInstance::UpdateAudioTrack(SequenceEvalNode* node, Sequence* played, const Matrix4* world,
                                        SequenceTrack* track, float head, float previous, float direction)
{
    node->m_kindIndex = -1;
    // Both results are preset, so a track without a store or an active keyframe reports no emitter
    // and no sound.
    node->m_soundIndex = -1;
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    if (!store) return;
    int32_t active = SequenceKeyframeStore_FindKeyframe(store, head, played->m_length);
    // The node's gain is scaled by the volume of this instance and that of the played sequence;
    // 0.5, 0.5 and 1 give 0.25.
    const float gain = node->m_gain * m_volume * played->m_volume;
    const float x = world->m[12], y = world->m[13];
    // No keyframe counts as active then, so the loop below stops whatever still plays. Returning
    // here instead would leave the voices sounding.
    if (m_finished || m_paused || track->m_invisible) active = -1;
    // The track's own bus, when its effects or bus parameters made one: its sounds
    // play through it while they play, and leave it when they stop.
    AudioTrack* audio = track->m_trackType == SEQTRACK_AUDIO ? static_cast<AudioTrack*>(track) : nullptr;
    AudioBus* bus = audio ? audio->m_bus : nullptr;
    // Captures bus by reference, so a stop later in the loop uses the bus as last read after the
    // effects were assigned.
    auto stop = [&](SequenceVoiceEntry* e)
    {
        Audio_SoundStop(e->voice);
        e->voice = -1;
        if (bus) Audio_BusClearEmitters(bus);
    };
    for (int32_t i = 0; i < store->GetCount(); ++i)
    {
        SequenceKeyframe* kf = store->Keyframe(i);
        SequenceTrackPathScope a(kf);
        for (const auto& [ch, d] : kf->m_channels.m_entries)
        {
            if (!d) continue;
            SequenceTrackPathScope b(d);
            SequenceVoiceEntry* e = m_voices.Find(SequenceTrackPath_Key());
            if (!e) continue;
            // Leaving a keyframe ends its sound, but the emitter stays in the entry for the next
            // time the head comes by.
            if (i != active)
            {
                if (e->voice != -1) stop(e);
                continue;
            }
            // A sound plays on only while the head moves the way it did at the start. Started
            // forwards, a head that goes from 50 to 10 gives -40, so the voice stops and, with
            // voice at -1, starts again below at the new position.
            if (e->voice != -1 && ((float)e->startDirection * direction < 0 ||
                                   (head - previous) * (float)e->startDirection < 0))
                stop(e);
            if (e->voice == -1)
            {
                auto* ad = static_cast<SequenceAudioKeyframeData*>(d);
                e->startDirection = (int32_t)direction;
                // The emitter joins the bus before the sound starts, so the sound passes through
                // it from its first moment.
                if (bus) Audio_EmitterSetBus(e->emitter, bus);
                SoundPlayParams params;
                params.spatialMode = 2;
                params.emitter = e->emitter;
                params.sound = ad->m_soundIndex;
                params.gain = 1.0;
                params.loop = ad->m_playbackMode == 1;
                // How far into the keyframe the head is, in frames. Forwards, key 20 and head 30
                // give 10. Backwards it is counted from the last frame: key 20, length 11 and head
                // 27 give 3, with 0 as the lower limit.
                const float v = e->startDirection >= 1
                                    ? head - kf->m_key
                                    : std::fmax(0.0f, kf->m_key + (kf->m_length - 1) - head);
                // Frames into seconds for both speed types, and for a negative
                // speed scale too.
                const float fps = (float)g_GameTimer.GetFPS();
                // A speed type other than 0 means the speed counts per game frame: 2 at 60 frames
                // a second gives 120 sequence frames per second. With type 0 the speed is already
                // per second.
                const float perSecond =
                    played->m_speedType != 0 ? played->m_playbackSpeed * fps : played->m_playbackSpeed;
                const float wv = std::fabs(perSecond * m_speedScale);
                // An offset of 30 frames at 60 frames per second starts the sound half a second
                // in. At a rate of 0 the frame count is passed on as it is, which avoids dividing
                // by zero.
                params.offset = wv > 0 ? v / wv : v;
                // Placed before the sound starts, so that it does not begin at the emitter's
                // former position.
                Audio_EmitterSetPosition(e->emitter, x, y, 0);
                e->voice = Audio_SoundPlay(params);
                // The entry keeps -1, so the next step tries to play again. The node still reports
                // the emitter, but no sound.
                if (e->voice == -1)
                {
                    node->m_kindIndex = e->emitter;
                    node->m_soundIndex = -1;
                    continue;
                }
            }
            // Runs on every step, for a voice just started as well as for one already playing, so
            // gain, pitch, falloff and position follow the animation.
            if (Audio_EmitterExists(e->emitter))
            {
                Audio_EmitterSetGain(e->emitter, 0, gain);
                Audio_EmitterSetPitch(e->emitter, node->m_pitch);
                Audio_EmitterSetFalloff(e->emitter, node->m_falloffRef, node->m_falloffMax,
                                        node->m_falloffFactor);
                Audio_EmitterSetPosition(e->emitter, x, y, 0);
                if (audio) AudioTrack::AssignEffects(audio);
                // Assigning the effects can give the track a bus, so the pointer is read again and
                // the emitter moved if it is still on another one.
                bus = audio ? audio->m_bus : nullptr;
                if (bus && Audio_EmitterGetBus(e->emitter) != bus) Audio_EmitterSetBus(e->emitter, bus);
            }
            node->m_kindIndex = e->emitter;
            node->m_soundIndex = e->voice;
        }
    }
}

void SequenceInstance::FreeAudioEmitters()
{
    m_voices.ForEach(
        [](const SequenceTrackPath&, SequenceVoiceEntry& e)
        {
            // An emitter that no longer exists leaves its entry untouched, voice included.
            if (!Audio_EmitterExists(e.emitter)) return;
            if (e.voice != -1) Audio_SoundStop(e.voice);
            Audio_EmitterFree(e.emitter);
            // The entries stay in the map with both ids at -1, unlike in ReleaseAudio, which
            // empties it.
            e.voice = e.emitter = -1;
        });
}

void SequenceInstance::StopAudio()
{
    m_voices.ForEach(
        [](const SequenceTrackPath&, SequenceVoiceEntry& e)
        {
            if (e.voice != -1) Audio_SoundStop(e.voice);
            // With the voice at -1 and the emitter kept, UpdateAudioTrack can start the sound
            // again without another set-up pass.
            e.voice = -1;
            // The emitters stay; a track's bus lets them go.
            AudioBus* bus = Audio_EmitterExists(e.emitter) ? Audio_EmitterGetBus(e.emitter) : nullptr;
            // The main bus is left out; only a bus of a track's own is cleared.
            if (bus && bus != Audio_BusGetMain()) Audio_BusClearEmitters(bus);
        });
}

void SequenceInstance::ReleaseAudio()
{
    m_voices.ForEach(
        [](const SequenceTrackPath&, SequenceVoiceEntry& e)
        {
            if (e.voice != -1) Audio_SoundStop(e.voice);
            if (e.emitter != -1 && Audio_EmitterExists(e.emitter)) Audio_EmitterFree(e.emitter);
        });
    // With the map empty, a later set-up pass builds new emitters for every key.
    m_voices.Clear();
}

// =============================================================================
// [SECTION] particle tracks
// =============================================================================

void SequenceInstance::UpdateParticleTrack(SequenceEvalNode* node, Sequence* played, const Matrix4* world,
                                           SequenceTrack* track, float head)
{
    node->m_kindIndex = -1;
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    SequenceParticleKeyframeData* data = nullptr;
    if (store)
    {
        const int32_t k = SequenceKeyframeStore_FindKeyframe(store, head, played->m_length);
        // Between keyframes data stays null, which the check below takes as a reason to end the
        // running system.
        if (k >= 0) data = static_cast<SequenceParticleKeyframeData*>(FirstData(store->Keyframe(k)));
    }
    // One system per track and nesting: the track twice ends the key.
    SequenceTrackPathScope again(track);
    // Taken without a keyframe on the path, so all keyframes of the track share one entry and
    // follow each other in it.
    const SequenceTrackPath key = SequenceTrackPath_Key();
    SequenceParticleEntry* e = m_particleSystems.Find(key);
    // A system belongs to the data it was made from. When the head moves to another keyframe, or
    // to none, the old one is destroyed before a new one can be made.
    if (e && e->handle != -1 && e->data != data)
    {
        ParticleSystem_Destroy(e->handle);
        e->handle = -1;
    }
    if (!data || data->m_particleSystemIndex == -1) return;
    if (!e)
    {
        m_particleSystems.Insert(key, SequenceParticleEntry{});
        // Looked up again because Insert was handed a temporary, and the handle has to be written
        // to the entry in the map.
        e = m_particleSystems.Find(key);
        if (!e) return;
    }
    if (e->handle == -1)
    {
        const CParticleSystemAsset* asset = ParticleSystemAsset_Get(data->m_particleSystemIndex);
        const int32_t h = asset ? ParticleSystem_Instantiate(asset, -1, true, nullptr, -1) : -1;
        if (h != -1)
        {
            // The sequence steps the system itself at the end of this method. Left on automatic,
            // it would be updated and drawn a second time outside the track's control.
            ParticleSystem_SetAutomaticDraw(h, false);
            ParticleSystem_SetAutomaticUpdate(h, false);
        }
        // A failed creation stores -1, so the next step tries again; the node then keeps its
        // preset of -1.
        e->handle = h;
        e->data = data;
        if (h == -1) return;
    }
    else
        e->data = data;
    node->m_kindIndex = e->handle;
    // Set before the bursts and the update, so both work with this step's transform.
    ParticleSystem_SetMatrix(e->handle, world->m);
    // When playback has wrapped round, the system lives on if the keyframe data is the same, so
    // its emitters have to be started again by hand.
    if (m_wrapped)
        if (CParticleSystem* ps = ParticleSystem_Get(e->handle))
            for (int32_t i = 0; i < ps->emitterCount; ++i)
            {
                CParticleEmitter* em = ps->emitters[i];
                if (!em) continue;
                // The delay is reset first because the test below reads what is left of it: an
                // emitter with a delay does not burst here.
                ParticleEmitter_ResetDelay(e->handle, i);
                if (em->exists && em->enabled && em->mode == 1 && em->delayRemaining <= 0)
                    ParticleSystem_EmitterBurst(e->handle, i, em->particleType, em->number);
            }
    // With automatic updates off, this one call per step is what moves the particles on.
    ParticleSystem_Update(e->handle);
}

void SequenceInstance::DestroyParticleSystems()
{
    m_particleSystems.ForEach(
        [](const SequenceTrackPath&, SequenceParticleEntry& e)
        {
            if (e.handle != -1) ParticleSystem_Destroy(e.handle);
            // The handle is cleared as soon as its system is gone, before the whole map is
            // emptied.
            e.handle = -1;
        });
    m_particleSystems.Clear();
}
