// Skeleton data, attachments, skins, skeletons, bones and slots, and the update order.
//
// Index of this file:
//   [SECTION] data lookups and disposal
//   [SECTION] attachments
//   [SECTION] skins
//   [SECTION] bones (world and applied transforms by inherit mode)
//   [SECTION] slots
//   [SECTION] skeleton (creation, update order, world transform)
#include "Spine/Spine_Internal.h"

#include <cmath>
#include <cstring>

namespace
{
// A null on either side counts as no match, so the lookups below report not found for a null name
// instead of passing it to strcmp.
bool NameIs(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

void DisposeVertexParts(SpVertexAttachment* v)
{
    // Frees the two arrays only. The struct itself stays with SpAttachment_Release, which frees it
    // last for every type.
    SpFree(v->bones);
    SpFree(v->vertices);
}

// Frees the pointer array alone; the bones it points to belong to the skeleton data's own bone
// list and are freed there.
void DisposeConstraintBones(SpBoneData** bones) { SpFree(bones); }
} // namespace

// ================================================================ [SECTION] data lookups and disposal

SpBoneData* SpSkeletonData_FindBone(const SpSkeletonData* data, const char* name)
{
    // Leaves the search to the index version, whose -1 for a missing name or null data becomes a
    // null pointer here.
    int i = SpSkeletonData_FindBoneIndex(data, name);
    return i < 0 ? nullptr : data->bones[i];
}

int SpSkeletonData_FindBoneIndex(const SpSkeletonData* data, const char* name)
{
    if (!data) return -1;
    // The first match wins when names repeat. The result is a position in the data's list, and a
    // skeleton's bones stand in the same order, so it serves for both.
    for (int i = 0; i < data->bonesCount; ++i)
        if (NameIs(data->bones[i]->name, name)) return i;
    return -1;
}

SpSlotData* SpSkeletonData_FindSlot(const SpSkeletonData* data, const char* name)
{
    int i = SpSkeletonData_FindSlotIndex(data, name);
    return i < 0 ? nullptr : data->slots[i];
}

int SpSkeletonData_FindSlotIndex(const SpSkeletonData* data, const char* name)
{
    if (!data) return -1;
    for (int i = 0; i < data->slotsCount; ++i)
        if (NameIs(data->slots[i]->name, name)) return i;
    return -1;
}

SpSkin* SpSkeletonData_FindSkin(const SpSkeletonData* data, const char* name)
{
    if (!data) return nullptr;
    for (int i = 0; i < data->skinsCount; ++i)
        if (NameIs(data->skins[i]->name, name)) return data->skins[i];
    return nullptr;
}

SpEventData* SpSkeletonData_FindEvent(const SpSkeletonData* data, const char* name)
{
    if (!data) return nullptr;
    for (int i = 0; i < data->eventsCount; ++i)
        if (NameIs(data->events[i]->name, name)) return data->events[i];
    return nullptr;
}

SpAnimation* SpSkeletonData_FindAnimation(const SpSkeletonData* data, const char* name)
{
    if (!data) return nullptr;
    for (int i = 0; i < data->animationsCount; ++i)
        if (NameIs(data->animations[i]->name, name)) return data->animations[i];
    return nullptr;
}

void SpTimeline_Dispose(SpTimeline* t)
{
    if (!t) return;
    // Each of names, drawOrders, deforms and events is optional and, when present, holds
    // frameCount entries. The entries have to go before the arrays that hold them, which are freed
    // at the end.
    if (t->names)
        for (int i = 0; i < t->frameCount; ++i) SpFree(t->names[i]);
    if (t->drawOrders)
        for (int i = 0; i < t->frameCount; ++i) SpFree(t->drawOrders[i]);
    if (t->deforms)
        for (int i = 0; i < t->frameCount; ++i) SpFree(t->deforms[i]);
    if (t->events)
    {
        // Events are released through the host's callback when one is set, so whoever supplies
        // events of its own must supply the matching disposal too.
        const SpineCallbacks& cb = Spine_GetCallbacks();
        for (int i = 0; i < t->frameCount; ++i)
        {
            // A frame without an event must not reach the callback.
            if (!t->events[i]) continue;
            if (cb.disposeEvent) cb.disposeEvent(t->events[i]);
            else SpEvent_DisposeDefault(t->events[i]);
        }
    }
    SpFree(t->names);
    SpFree(t->drawOrders);
    SpFree(t->deforms);
    SpFree(t->events);
    SpFree(t->frames);
    SpFree(t->curveTypes);
    SpFree(t->curves);
    SpFree(t);
}

void SpAnimation_Dispose(SpAnimation* a)
{
    if (!a) return;
    // The animation owns its timelines: each is taken apart before the array of pointers to it is
    // freed.
    for (int i = 0; i < a->timelinesCount; ++i) SpTimeline_Dispose(a->timelines[i]);
    SpFree(a->timelines);
    SpFree(a->properties);
    SpFree(a->name);
    SpFree(a);
}

void SpSkeletonData_Dispose(SpSkeletonData* data)
{
    if (!data) return;
    // Frees everything the data owns, children before the lists that hold them. Skeletons made
    // from this data keep plain pointers into it and are not told, so none may be posed or updated
    // after this call.
    for (int i = 0; i < data->animationsCount; ++i) SpAnimation_Dispose(data->animations[i]);
    SpFree(data->animations);
    // Disposing a skin drops its references to attachments, and the last skin to let go of an
    // attachment frees it.
    for (int i = 0; i < data->skinsCount; ++i) SpSkin_Dispose(data->skins[i]);
    SpFree(data->skins);
    for (int i = 0; i < data->eventsCount; ++i)
    {
        SpFree(data->events[i]->name);
        SpFree(data->events[i]->stringValue);
        SpFree(data->events[i]);
    }
    SpFree(data->events);
    for (int i = 0; i < data->ikConstraintsCount; ++i)
    {
        SpFree(data->ikConstraints[i]->name);
        // Only the constraint's own list of bone pointers goes here; the bones follow near the end
        // of this function.
        DisposeConstraintBones(data->ikConstraints[i]->bones);
        SpFree(data->ikConstraints[i]);
    }
    SpFree(data->ikConstraints);
    for (int i = 0; i < data->transformConstraintsCount; ++i)
    {
        SpFree(data->transformConstraints[i]->name);
        DisposeConstraintBones(data->transformConstraints[i]->bones);
        SpFree(data->transformConstraints[i]);
    }
    SpFree(data->transformConstraints);
    for (int i = 0; i < data->pathConstraintsCount; ++i)
    {
        SpFree(data->pathConstraints[i]->name);
        DisposeConstraintBones(data->pathConstraints[i]->bones);
        SpFree(data->pathConstraints[i]);
    }
    SpFree(data->pathConstraints);
    for (int i = 0; i < data->physicsConstraintsCount; ++i)
    {
        SpFree(data->physicsConstraints[i]->name);
        SpFree(data->physicsConstraints[i]);
    }
    SpFree(data->physicsConstraints);
    for (int i = 0; i < data->slotsCount; ++i)
    {
        SpFree(data->slots[i]->name);
        SpFree(data->slots[i]->attachmentName);
        SpFree(data->slots[i]);
    }
    SpFree(data->slots);
    for (int i = 0; i < data->bonesCount; ++i)
    {
        SpFree(data->bones[i]->name);
        SpFree(data->bones[i]);
    }
    SpFree(data->bones);
    SpFree(data->version);
    SpFree(data->hash);
    SpFree(data);
}

// ================================================================ [SECTION] attachments

void SpAttachment_AddRef(SpAttachment* attachment)
{
    // Counts one more holder. A region attachment starts at zero, so the first skin entry that
    // stores it brings the count to 1.
    if (attachment) ++attachment->refCount;
}

bool SpAttachment_IsVertex(const SpAttachment* a)
{
    // These four types share the SpVertexAttachment layout at their start, so a true result is
    // what allows the cast in SpSlot_SetAttachment. Null gives false.
    return a && (a->type == SP_ATTACHMENT_MESH || a->type == SP_ATTACHMENT_BOUNDING_BOX ||
                 a->type == SP_ATTACHMENT_CLIPPING || a->type == SP_ATTACHMENT_PATH);
}

namespace
{
void DisposeSequence(SpSequence* sequence)
{
    if (!sequence) return;
    // The array of region pointers belongs to the sequence, but the atlas regions it points to do
    // not and are left alone.
    SpFree(sequence->regions);
    SpFree(sequence);
}
} // namespace

void SpAttachment_Release(SpAttachment* attachment)
{
    // Drops one reference and destroys the attachment when none remain. With a count of 2 the
    // first call leaves 1 and returns, the second reaches 0 and frees. An attachment that no one
    // ever held goes from 0 to -1 and is freed as well, so this also discards one that was never
    // put in a skin.
    if (!attachment || --attachment->refCount > 0) return;
    // Each case frees what only that type owns; the name and the struct are common to all and
    // follow after the switch. A new type with buffers of its own needs a case here.
    switch (attachment->type)
    {
    case SP_ATTACHMENT_REGION:
        SpFree(((SpRegionAttachment*)attachment)->path);
        DisposeSequence(((SpRegionAttachment*)attachment)->sequence);
        break;
    case SP_ATTACHMENT_MESH:
    {
        SpMeshAttachment* m = (SpMeshAttachment*)attachment;
        DisposeSequence(m->sequence);
        // The bones and vertices arrays sit in the embedded base part, hence the address of super.
        DisposeVertexParts(&m->super);
        SpFree(m->path);
        SpFree(m->regionUVs);
        SpFree(m->uvs);
        SpFree(m->triangles);
        break;
    }
    case SP_ATTACHMENT_PATH:
        DisposeVertexParts((SpVertexAttachment*)attachment);
        SpFree(((SpPathAttachment*)attachment)->lengths);
        break;
    case SP_ATTACHMENT_BOUNDING_BOX:
    case SP_ATTACHMENT_CLIPPING:
        DisposeVertexParts((SpVertexAttachment*)attachment);
        break;
    default: break;
    }
    SpFree(attachment->name);
    SpFree(attachment);
}

SpRegionAttachment* SpRegionAttachment_Create(const char* name)
{
    SpRegionAttachment* a = SP_NEW(SpRegionAttachment);
    if (!a) return nullptr;
    a->super.name = Spine_StrDup(name ? name : "");
    a->super.type = SP_ATTACHMENT_REGION;
    // The creator holds no reference. The first SpSkin_SetAttachment takes it, and from then on
    // the skins decide how long it lives.
    a->super.refCount = 0;
    // Scale 1 and opaque white leave size and colour unchanged until the loader sets others. The
    // corner offsets are not computed here: SpRegionAttachment_UpdateOffset has to run once size
    // and placement are known.
    a->scaleX = a->scaleY = 1;
    a->color = {1, 1, 1, 1};
    return a;
}

void SpRegionAttachment_SetRegion(SpRegionAttachment* a, SpAtlasRegion* region)
{
    if (!a || !region) return;
    // Copies the region's measures and texture coordinates into the attachment and keeps the
    // region pointer without owning it. The corner offsets depend on these measures, so
    // SpRegionAttachment_UpdateOffset must follow whenever the new region may be trimmed
    // differently.
    a->rendererObject = region;
    a->regionOffsetX = (float)region->offsetX;
    a->regionOffsetY = (float)region->offsetY;
    a->regionWidth = (float)region->width;
    a->regionHeight = (float)region->height;
    a->regionOriginalWidth = (float)region->originalWidth;
    a->regionOriginalHeight = (float)region->originalHeight;
    // Corners BL, UL, UR, BR; v grows downward on the page.
    float u = region->u, v = region->v, u2 = region->u2, v2 = region->v2;
    if (region->rotate)
    {
        const float uv[8] = {u, v, u2, v, u2, v2, u, v2};
        memcpy(a->uvs, uv, sizeof uv);
    }
    else
    {
        const float uv[8] = {u, v2, u, v, u2, v, u2, v2};
        memcpy(a->uvs, uv, sizeof uv);
    }
}

void SpRegionAttachment_UpdateOffset(SpRegionAttachment* a)
{
    if (!a) return;
    // Turns size, trim, scale, rotation and position into four corners in bone space. A missing
    // original size falls back to the attachment's size and then to 1, so the divisions below
    // cannot hit zero. A missing region size falls back to the original, which means untrimmed.
    float ow = a->regionOriginalWidth > 0 ? a->regionOriginalWidth : (a->width > 0 ? a->width : 1);
    float oh = a->regionOriginalHeight > 0 ? a->regionOriginalHeight : (a->height > 0 ? a->height : 1);
    float rw = a->regionWidth > 0 ? a->regionWidth : ow;
    float rh = a->regionHeight > 0 ? a->regionHeight : oh;
    // Units of bone space per region pixel. With width 100, original width 50 and scale 1 this is
    // 2.
    float regionScaleX = a->width / ow * a->scaleX;
    float regionScaleY = a->height / oh * a->scaleY;
    // The left edge of the whole image, moved in by the trimmed margin. With width 100, original
    // width 50, offset 5 and region width 40, localX is -50 + 10 = -40 and localX2 is -40 + 80 =
    // 40.
    float localX = -a->width / 2 * a->scaleX + a->regionOffsetX * regionScaleX;
    float localY = -a->height / 2 * a->scaleY + a->regionOffsetY * regionScaleY;
    float localX2 = localX + rw * regionScaleX;
    float localY2 = localY + rh * regionScaleY;
    float r = a->rotation * kSpDegRad;
    float c = cosf(r), s = sinf(r);
    // Rotates a corner about the attachment's centre and then moves it by x and y. The order
    // matters: moving first would swing the position round the bone as well.
    auto put = [&](int i, float lx, float ly) {
        a->offset[i] = lx * c - ly * s + a->x;
        a->offset[i + 1] = lx * s + ly * c + a->y;
    };
    put(0, localX, localY);   // BL
    put(2, localX, localY2);  // UL
    put(4, localX2, localY2); // UR
    put(6, localX2, localY);  // BR
}

void SpRegionAttachment_ComputeWorldVertices(const SpRegionAttachment* a, const SpBone* bone, float* out, int offset,
                                             int stride)
{
    if (!a || !bone || !out) return;
    // Writes x and y for the four corners in the order the offsets were stored. Both offset and
    // stride count floats, so a stride above 2 leaves room for other vertex data, which is not
    // touched. The buffer must reach offset + 3 * stride + 2 floats.
    for (int i = 0; i < 4; ++i)
    {
        float ox = a->offset[i * 2], oy = a->offset[i * 2 + 1];
        out[offset] = ox * bone->a + oy * bone->b + bone->worldX;
        out[offset + 1] = ox * bone->c + oy * bone->d + bone->worldY;
        offset += stride;
    }
}

int SpVertexAttachment_DeformLength(const SpVertexAttachment* a)
{
    // Unweighted: x, y per vertex. Weighted: x, y per bone influence.
    return a->bones ? a->verticesCount / 3 * 2 : a->verticesCount;
}

void SpVertexAttachment_ComputeWorldVertices(const SpVertexAttachment* a, const SpSlot* slot, int start, int count,
                                             float* out, int offset, int stride)
{
    // The range is in floats of the world result, two per vertex, so an odd start would begin in
    // the middle of a vertex and is refused.
    if (!a || !slot || !out || start < 0 || count <= 0 || (start & 1)) return;
    // A count that runs past the end is cut, so fewer vertices than asked for may be written. With
    // a length of 8, start 4 and count 10, count becomes 4.
    count = start + count > a->worldVerticesLength ? a->worldVerticesLength - start : count;
    if (count <= 0) return;
    const SpSkeleton* skeleton = slot->bone->skeleton;
    // The slot's deform is used only when its length fits this attachment exactly. Values left for
    // a mesh of another size are ignored and the plain vertices are used.
    const float* deform =
        slot->deformCount > 0 && slot->deformCount == SpVertexAttachment_DeformLength(a) ? slot->deform : nullptr;
    if (!a->bones)
    {
        const SpBone* bone = slot->bone;
        // For an unweighted attachment the deform holds complete positions and replaces the
        // vertices. In the weighted case below it holds differences that are added to them.
        const float* v = deform ? deform : a->vertices;
        for (int i = start; i + 1 < start + count && i + 1 < a->verticesCount; i += 2, offset += stride)
        {
            float vx = v[i], vy = v[i + 1];
            out[offset] = vx * bone->a + vy * bone->b + bone->worldX;
            out[offset + 1] = vx * bone->c + vy * bone->d + bone->worldY;
        }
        return;
    }
    // Weighted: skip the vertices before start, then sum each vertex over its bones.
    int v = 0, b = 0, f = 0;
    // The bones array is a run per vertex: a count n, then n bone indices. Three cursors move
    // together: v in bones, b in vertices by 3 per influence, f in the deform by 2. With bones 2,
    // 4, 7, 1, 3 and start 2, one vertex is skipped, leaving v at 3, b at 6 and f at 4.
    for (int i = 0; i < start; i += 2)
    {
        if (v >= a->bonesCount) return;
        int n = a->bones[v];
        v += n + 1;
        b += n * 3;
        f += n * 2;
    }
    for (int w = start; w < start + count; w += 2, offset += stride)
    {
        // Ends early when the bones run out before the requested vertices do; the rest of the
        // output keeps what it held.
        if (v >= a->bonesCount) return;
        int n = a->bones[v++];
        float wx = 0, wy = 0;
        // The loop checks both arrays as well as n, so a count that promises more influences than
        // are stored ends at the data's end.
        for (int k = 0; k < n && v < a->bonesCount && b + 2 < a->verticesCount; ++k, ++v, b += 3, f += 2)
        {
            int bi = a->bones[v];
            // An index outside this skeleton adds nothing to the sum. The loop's own step still
            // moves all cursors on, which keeps the following influences aligned with their
            // weights.
            if (bi < 0 || bi >= skeleton->bonesCount) continue;
            const SpBone* bone = skeleton->bones[bi];
            float vx = a->vertices[b], vy = a->vertices[b + 1], weight = a->vertices[b + 2];
            if (deform)
            {
                vx += deform[f];
                vy += deform[f + 1];
            }
            // Each influence is placed by its own bone and then scaled by its weight, so the
            // weights of a vertex should add up to 1 for it to land between its bones.
            wx += (vx * bone->a + vy * bone->b + bone->worldX) * weight;
            wy += (vx * bone->c + vy * bone->d + bone->worldY) * weight;
        }
        out[offset] = wx;
        out[offset + 1] = wy;
    }
}

void SpMeshAttachment_UpdateUVs(SpMeshAttachment* m)
{
    if (!m || !m->regionUVs) return;
    int n = m->super.worldVerticesLength;
    // The array is allocated on the first call and reused afterwards, so worldVerticesLength must
    // not grow once it exists.
    if (!m->uvs) m->uvs = SP_ALLOC(float, n);
    if (!m->uvs) return;
    const SpAtlasRegion* r = (const SpAtlasRegion*)m->rendererObject;
    // Maps the mesh's own 0 to 1 coordinates into the region's rectangle on the page. Without a
    // region the rectangle is the whole 0 to 1 range, and the coordinates come out unchanged.
    float u = r ? r->u : 0, v = r ? r->v : 0, du = r ? r->u2 - r->u : 1, dv = r ? r->v2 - r->v : 1;
    bool rotate = r && r->rotate;
    for (int i = 0; i + 1 < n; i += 2)
    {
        if (rotate)
        {
            // In a rotated region the mesh's second coordinate runs along the page's u and its
            // first runs backwards along v. The point (0, 0) becomes (u, v2) and (1, 0) becomes
            // (u, v).
            m->uvs[i] = u + m->regionUVs[i + 1] * du;
            m->uvs[i + 1] = v + dv - m->regionUVs[i] * dv;
        }
        else
        {
            m->uvs[i] = u + m->regionUVs[i] * du;
            m->uvs[i + 1] = v + m->regionUVs[i + 1] * dv;
        }
    }
}

void SpAttachment_ApplySequence(SpAttachment* a, const SpSlot* slot)
{
    if (!a || !slot) return;
    // Region and mesh attachments are the two types that carry a sequence; for any other type
    // there is nothing to apply.
    SpSequence* sequence = a->type == SP_ATTACHMENT_REGION ? ((SpRegionAttachment*)a)->sequence
                           : a->type == SP_ATTACHMENT_MESH ? ((SpMeshAttachment*)a)->sequence
                                                           : nullptr;
    if (!sequence || sequence->count <= 0) return;
    int i = slot->sequenceIndex;
    // A slot index of -1, which a newly set attachment and the setup pose both store, means no
    // frame was chosen and gives the sequence's setup frame. setupIndex itself has to lie within
    // the sequence.
    if (i < 0 || i >= sequence->count) i = sequence->setupIndex;
    SpAtlasRegion* region = sequence->regions[i];
    // The attachment is shared by every skeleton of the data: it changes only when
    // another frame is asked for.
    if (a->type == SP_ATTACHMENT_REGION)
    {
        auto* r = (SpRegionAttachment*)a;
        // Comparing region pointers makes the repeated call cheap. As the attachment is shared,
        // another slot may have switched it since, so this must run for a slot right before its
        // corners or texture coordinates are read.
        if (r->rendererObject == region) return;
        SpRegionAttachment_SetRegion(r, region);
        // Frames may be trimmed differently, and the corners are derived from the trim, so they
        // are computed anew.
        SpRegionAttachment_UpdateOffset(r);
        return;
    }
    auto* m = (SpMeshAttachment*)a;
    if (m->rendererObject == region) return;
    // A mesh takes its shape from its vertices and not from the region, so only the texture
    // coordinates change.
    m->rendererObject = region;
    SpMeshAttachment_UpdateUVs(m);
}

// ================================================================ [SECTION] skins

SpSkin* SpSkin_Create(const char* name)
{
    SpSkin* skin = SP_NEW(SpSkin);
    if (skin) skin->name = Spine_StrDup(name ? name : "");
    return skin;
}

void SpSkin_Dispose(SpSkin* skin)
{
    if (!skin) return;
    for (SpSkinEntry* e = skin->entries; e;)
    {
        // The next pointer is read before the entry is freed, since it lives inside it.
        SpSkinEntry* next = e->next;
        SpAttachment_Release(e->attachment);
        SpFree(e->name);
        SpFree(e);
        e = next;
    }
    // The bone and constraint lists hold pointers into the skeleton data; the lists are freed and
    // what they point to is left.
    SpFree(skin->bones);
    SpFree(skin->constraints);
    SpFree(skin->name);
    SpFree(skin);
}

void SpSkin_SetAttachment(SpSkin* skin, int slotIndex, const char* name, SpAttachment* attachment)
{
    if (!skin || !name || !attachment) return;
    // Slot index and name together are the key, and an existing entry with the same key is
    // replaced rather than doubled. The same name under another slot is a separate entry.
    for (SpSkinEntry* e = skin->entries; e; e = e->next)
        if (e->slotIndex == slotIndex && NameIs(e->name, name))
        {
            if (e->attachment == attachment) return;
            // The entry takes its hold on the new attachment and gives up the old one, which is
            // freed here if no other skin holds it. A slot still showing the old one has to be
            // given another attachment.
            SpAttachment_AddRef(attachment);
            SpAttachment_Release(e->attachment);
            e->attachment = attachment;
            return;
        }
    SpSkinEntry* e = SP_NEW(SpSkinEntry);
    if (!e) return;
    e->slotIndex = slotIndex;
    e->name = Spine_StrDup(name);
    e->attachment = attachment;
    SpAttachment_AddRef(attachment);
    // New entries go to the front, so the list runs from the newest key to the oldest.
    e->next = skin->entries;
    skin->entries = e;
}

SpAttachment* SpSkin_GetAttachment(const SpSkin* skin, int slotIndex, const char* name)
{
    if (!skin || !name) return nullptr;
    // The pointer returned is borrowed: no reference is added, and it stays good for as long as a
    // skin holds the attachment.
    for (const SpSkinEntry* e = skin->entries; e; e = e->next)
        if (e->slotIndex == slotIndex && NameIs(e->name, name)) return e->attachment;
    return nullptr;
}

namespace
{
template <typename T> bool AppendUnique(T**& items, int& count, T* item)
{
    // An item already in the list counts as success, so false has the single meaning that memory
    // ran out.
    for (int i = 0; i < count; ++i)
        if (items[i] == item) return true;
    T** grown = (T**)MemMgr_ReAlloc(items, sizeof(T*) * (size_t)(count + 1));
    // The list and its count change only after the larger block is there, so a failed call leaves
    // both as they were.
    if (!grown) return false;
    items = grown;
    items[count++] = item;
    return true;
}
} // namespace

void SpSkin_AddSkin(SpSkin* skin, const SpSkin* other)
{
    // Merges another skin into this one. Attachments are shared by reference and not copied, and
    // where both skins have the same slot and name, the other skin's attachment wins.
    if (!skin || !other || skin == other) return;
    for (const SpSkinEntry* e = other->entries; e; e = e->next) SpSkin_SetAttachment(skin, e->slotIndex, e->name, e->attachment);
    // A skeleton already using this skin does not notice the added bones and constraints until
    // SpSkeleton_UpdateCache runs again.
    for (int i = 0; i < other->bonesCount; ++i) AppendUnique(skin->bones, skin->bonesCount, other->bones[i]);
    for (int i = 0; i < other->constraintsCount; ++i)
        AppendUnique(skin->constraints, skin->constraintsCount, other->constraints[i]);
}

// A null skin gives an empty list, so callers can loop over the result without testing the skin
// first.
const SpSkinEntry* SpSkin_GetEntries(const SpSkin* skin) { return skin ? skin->entries : nullptr; }

bool SpSkin_HasBone(const SpSkin* skin, const SpBoneData* bone)
{
    // The skin is tested in the loop condition, so a null skin lists nothing and gives false.
    for (int i = 0; skin && i < skin->bonesCount; ++i)
        if (skin->bones[i] == bone) return true;
    return false;
}

bool SpSkin_HasConstraint(const SpSkin* skin, const void* constraintData)
{
    // Constraints of all kinds share one untyped list, so they are told apart by the address of
    // their data alone.
    for (int i = 0; skin && i < skin->constraintsCount; ++i)
        if (skin->constraints[i] == constraintData) return true;
    return false;
}

// ================================================================ [SECTION] bones

void SpBone_SetToSetupPose(SpBone* bone)
{
    // Restores the local pose only. The applied values and the world matrix keep their old state
    // until the next world transform update.
    const SpBoneData* d = bone->data;
    bone->x = d->x;
    bone->y = d->y;
    bone->rotation = d->rotation;
    bone->scaleX = d->scaleX;
    bone->scaleY = d->scaleY;
    bone->shearX = d->shearX;
    bone->shearY = d->shearY;
    bone->inherit = d->transformMode;
}

void SpBone_UpdateWorldTransform(SpBone* b)
{
    // Works from the applied values and not from the local pose, so whatever a constraint wrote
    // into them earlier in the same update is kept.
    SpBone_UpdateWorldTransformWith(b, b->ax, b->ay, b->arotation, b->ascaleX, b->ascaleY, b->ashearX, b->ashearY);
}

void SpBone_UpdateWorldTransformWith(SpBone* bone, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY)
{
    // Stores the given values as the applied pose, then builds the world matrix from them. In that
    // matrix (a, c) is the bone's x axis and (b, d) its y axis in world space. The parent's matrix
    // is read as it stands, so the parent must have been updated first; the update cache sees to
    // that.
    bone->ax = x;
    bone->ay = y;
    // The two rotation fields are kept equal wherever the applied pose is written; a new writer
    // has to set both.
    bone->arotation = bone->appliedRotation = rotation;
    bone->ascaleX = scaleX;
    bone->ascaleY = scaleY;
    bone->ashearX = shearX;
    bone->ashearY = shearY;
    const SpSkeleton* s = bone->skeleton;
    const float sx = s->scaleX, sy = SpSkeleton_ScaleY(s);
    const SpBone* parent = bone->parent;
    if (!parent)
    {
        // A root takes the skeleton's scale and position directly, and its children receive them
        // through its matrix. With rotation and shear 0 and all scales 1, rx is 0 and ry is 90
        // degrees, which gives the identity matrix.
        const float rx = (rotation + shearX) * kSpDegRad, ry = (rotation + 90 + shearY) * kSpDegRad;
        bone->a = cosf(rx) * scaleX * sx;
        bone->b = cosf(ry) * scaleY * sx;
        bone->c = sinf(rx) * scaleX * sy;
        bone->d = sinf(ry) * scaleY * sy;
        bone->worldX = x * sx + s->x;
        bone->worldY = y * sy + s->y;
        return;
    }
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The position follows the parent's full matrix in every inherit mode; the modes differ only
    // in the axes computed below.
    bone->worldX = pa * x + pb * y + parent->worldX;
    bone->worldY = pc * x + pd * y + parent->worldY;
    switch (bone->inherit)
    {
    case SP_INHERIT_ONLY_TRANSLATION:
    {
        // The axes come from the bone's own values alone. The skeleton's scale, which would
        // otherwise arrive through the parent, is multiplied in after the switch.
        const float rx = (rotation + shearX) * kSpDegRad, ry = (rotation + 90 + shearY) * kSpDegRad;
        bone->a = cosf(rx) * scaleX;
        bone->b = cosf(ry) * scaleY;
        bone->c = sinf(rx) * scaleX;
        bone->d = sinf(ry) * scaleY;
        break;
    }
    case SP_INHERIT_NO_ROTATION_OR_REFLECTION:
    {
        float k = pa * pa + pc * pc, prx;
        // Here k is the squared length of the parent's x axis; one close to zero gives no usable
        // direction and would spoil the division.
        if (k > 0.0001f)
        {
            // Replaces the parent's y axis by one square to its x axis that keeps the parent's
            // area but not its mirroring. With parent a = 2, d = -3, b = c = 0 and skeleton scale
            // 1, k is 6 / 4 = 1.5 and pd becomes 2 * 1.5 = 3, so the flip is gone.
            k = fabsf(pa * pd - pb * pc) / k;
            // Takes the skeleton's scale out of the parent before it is used, because the lines
            // after the switch put it back in.
            pa /= sx;
            pc /= sy;
            pb = pc * k;
            pd = pa * k;
            prx = atan2f(pc, pa) * kSpRadDeg;
        }
        else
        {
            pa = 0;
            pc = 0;
            prx = 90 - atan2f(pd, pb) * kSpRadDeg;
        }
        // The parent's rotation is subtracted here and returns through the parent's axes in the
        // product below, so the two cancel and the parent's scale remains.
        const float rx = (rotation + shearX - prx) * kSpDegRad, ry = (rotation + shearY - prx + 90) * kSpDegRad;
        const float la = cosf(rx) * scaleX, lb = cosf(ry) * scaleY, lc = sinf(rx) * scaleX, ld = sinf(ry) * scaleY;
        bone->a = pa * la - pb * lc;
        bone->b = pa * lb - pb * ld;
        bone->c = pc * la + pd * lc;
        bone->d = pc * lb + pd * ld;
        break;
    }
    case SP_INHERIT_NO_SCALE:
    case SP_INHERIT_NO_SCALE_OR_REFLECTION:
    {
        float za, zb, zc, zd;
        SpBone_NoScaleAxes(bone, rotation, &za, &zb, &zc, &zd);
        // The axes already contain the bone's rotation, so only its shear and scale are applied on
        // top of them.
        const float rx = shearX * kSpDegRad, ry = (90 + shearY) * kSpDegRad;
        const float la = cosf(rx) * scaleX, lb = cosf(ry) * scaleY, lc = sinf(rx) * scaleX, ld = sinf(ry) * scaleY;
        bone->a = za * la + zb * lc;
        bone->b = za * lb + zb * ld;
        bone->c = zc * la + zd * lc;
        bone->d = zc * lb + zd * ld;
        break;
    }
    default:
    {
        const float rx = (rotation + shearX) * kSpDegRad, ry = (rotation + 90 + shearY) * kSpDegRad;
        const float la = cosf(rx) * scaleX, lb = cosf(ry) * scaleY, lc = sinf(rx) * scaleX, ld = sinf(ry) * scaleY;
        bone->a = pa * la + pb * lc;
        bone->b = pa * lb + pb * ld;
        bone->c = pc * la + pd * lc;
        bone->d = pc * lb + pd * ld;
        // Returns before the scaling below: the parent's matrix already carries the skeleton's
        // scale, and a second multiplication would square it.
        return;
    }
    }
    // The x row takes the horizontal scale and the y row the vertical one, for the modes that left
    // the skeleton's scale out.
    bone->a *= sx;
    bone->b *= sx;
    bone->c *= sy;
    bone->d *= sy;
}

void SpBone_NoScaleAxes(const SpBone* bone, float rotation, float* za, float* zb, float* zc, float* zd)
{
    // Finds the axes of a bone that takes its parent's rotation but not its size. Both the forward
    // transform and SpBone_UpdateAppliedTransform use them, so a change here keeps the two
    // directions in step. The bone must have a parent.
    const SpSkeleton* s = bone->skeleton;
    const float sx = s->scaleX, sy = SpSkeleton_ScaleY(s);
    const SpBone* p = bone->parent;
    const float pa = p->a, pb = p->b, pc = p->c, pd = p->d;
    const float r = rotation * kSpDegRad, cr = cosf(r), sr = sinf(r);
    // Sends the direction of the bone's rotation through the parent's matrix, with the skeleton's
    // scale taken out.
    float x = (pa * cr + pb * sr) / sx, y = (pc * cr + pd * sr) / sy;
    float k = sqrtf(x * x + y * y);
    // Brings the x axis to length 1. A length too near zero is not inverted, so a collapsed parent
    // leaves tiny axes instead of huge ones.
    if (k > 0.00001f) k = 1 / k;
    x *= k;
    y *= k;
    k = sqrtf(x * x + y * y);
    // noScale keeps a mirroring parent's reflection; y-down's flip alone is none.
    if (bone->inherit == SP_INHERIT_NO_SCALE && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))) k = -k;
    // The y axis stands a quarter turn from the x axis, and a negative k points it the other way.
    // With parent a = 3, d = -2, rotation 0 and skeleton scale 1, the x axis is (1, 0); the
    // no-scale mode then gives the y axis (0, -1), while the mode without reflection gives (0, 1).
    const float t = 3.14159265358979323846f / 2 + atan2f(y, x);
    *za = x;
    *zc = y;
    *zb = cosf(t) * k;
    *zd = sinf(t) * k;
}

namespace
{
// Rotation, scales and shear of a local matrix [la lb; lc ld] (no x shear).
void DecomposeLocal(SpBone* bone, float la, float lb, float lc, float ld, float rotationOffset)
{
    // All shear is expressed on the y axis, so the values may differ from those that built the
    // matrix while giving the same one. Rotation 20 with x shear 10 comes back as rotation 30 with
    // y shear -10.
    bone->ashearX = 0;
    bone->ascaleX = sqrtf(la * la + lc * lc);
    if (bone->ascaleX > 0.0001f)
    {
        const float det = la * ld - lb * lc, dot = la * lb + lc * ld;
        // A mirrored matrix has a negative determinant, and the flip is put into the y scale. For
        // la = 1, ld = -2 and no other terms, the x scale is 1, the y scale -2 and the shear 0.
        const float sign = det < 0 ? -1.0f : 1.0f;
        bone->ascaleY = sqrtf(lb * lb + ld * ld) * sign;
        bone->ashearY = atan2f(-dot * sign, det * sign) * kSpRadDeg;
        bone->arotation = atan2f(lc, la) * kSpRadDeg + rotationOffset;
    }
    else
    {
        // With no x axis left, the y axis alone supplies rotation and scale, and there is no angle
        // between axes to call shear.
        bone->ascaleX = 0;
        bone->ascaleY = sqrtf(lb * lb + ld * ld);
        bone->ashearY = 0;
        bone->arotation = 90 - atan2f(ld, lb) * kSpRadDeg + rotationOffset;
    }
    bone->appliedRotation = bone->arotation;
}

// The inverse of [a b; c d] applied to (x, y); false when it has none.
bool Solve(float a, float b, float c, float d, float x, float y, float* ox, float* oy)
{
    const float det = a * d - b * c;
    // On failure the outputs are not written, so callers can leave before touching the bone.
    if (det == 0 || !std::isfinite(det)) return false;
    const float inv = 1 / det;
    *ox = (x * d - y * b) * inv;
    *oy = (y * a - x * c) * inv;
    return true;
}

// M' = inverse([a b; c d]) x M, each column solved.
bool SolveMatrix(float a, float b, float c, float d, float ma, float mb, float mc, float md, float* la, float* lb,
                 float* lc, float* ld)
{
    // Column (ma, mc) gives la and lc, column (mb, md) gives lb and ld. Both share one
    // determinant, so they succeed or fail together.
    return Solve(a, b, c, d, ma, mc, la, lc) && Solve(a, b, c, d, mb, md, lb, ld);
}
} // namespace

void SpBone_UpdateAppliedTransform(SpBone* bone)
{
    // The reverse of SpBone_UpdateWorldTransformWith: recovers the applied pose from a world
    // matrix that was changed directly. Each inherit mode has to undo exactly what its forward
    // case does, so the two switches must be changed together. Where no inverse exists, the values
    // that cannot be found stay as they were.
    const SpSkeleton* s = bone->skeleton;
    const float sx = s->scaleX, sy = SpSkeleton_ScaleY(s);
    const SpBone* parent = bone->parent;
    float la, lb, lc, ld;
    if (!parent)
    {
        if (sx == 0 || sy == 0) return;
        bone->ax = (bone->worldX - s->x) / sx;
        bone->ay = (bone->worldY - s->y) / sy;
        DecomposeLocal(bone, bone->a / sx, bone->b / sx, bone->c / sy, bone->d / sy, 0);
        return;
    }
    float ax, ay;
    // The position is solved against the parent's full matrix in all modes, just as the forward
    // transform applied it.
    if (!Solve(parent->a, parent->b, parent->c, parent->d, bone->worldX - parent->worldX, bone->worldY - parent->worldY,
               &ax, &ay))
        return;
    bone->ax = ax;
    bone->ay = ay;
    // Without a skeleton scale to divide by, the new position is kept and rotation, scale and
    // shear stay as they were.
    if (sx == 0 || sy == 0) return;
    // The world matrix without the skeleton's scale, for the modes that apply it last.
    const float ma = bone->a / sx, mb = bone->b / sx, mc = bone->c / sy, md = bone->d / sy;
    switch (bone->inherit)
    {
    case SP_INHERIT_ONLY_TRANSLATION: DecomposeLocal(bone, ma, mb, mc, md, 0); return;
    case SP_INHERIT_NO_ROTATION_OR_REFLECTION:
    {
        const float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
        float k = pa * pa + pc * pc;
        // The same limit as in the forward case. Below it the parent's x axis gives no rotation to
        // work from, and only the position has been refreshed.
        if (k <= 0.0001f) return;
        k = fabsf(pa * pd - pb * pc) / k;
        // Rebuilds the unmirrored parent axes of the forward case. There the parent's rotation was
        // subtracted from the bone's, so it is handed to DecomposeLocal to be added back.
        const float qa = pa / sx, qc = pc / sy, qb = qc * k, qd = qa * k;
        if (!SolveMatrix(qa, -qb, qc, qd, ma, mb, mc, md, &la, &lb, &lc, &ld)) return;
        DecomposeLocal(bone, la, lb, lc, ld, atan2f(qc, qa) * kSpRadDeg);
        return;
    }
    case SP_INHERIT_NO_SCALE:
    case SP_INHERIT_NO_SCALE_OR_REFLECTION:
    {
        // The bone's x axis points where the parent takes its rotation: found from the
        // world x axis, then the axes at that rotation leave scale and shear.
        float ux, uy;
        if (!Solve(parent->a, parent->b, parent->c, parent->d, bone->a, bone->c, &ux, &uy)) return;
        const float rotation = atan2f(uy, ux) * kSpRadDeg;
        float za, zb, zc, zd;
        SpBone_NoScaleAxes(bone, rotation, &za, &zb, &zc, &zd);
        // Takes the matrix apart in the frame of those axes. The rotation already used to build
        // them is added again as the offset.
        if (!SolveMatrix(za, zb, zc, zd, ma, mb, mc, md, &la, &lb, &lc, &ld)) return;
        DecomposeLocal(bone, la, lb, lc, ld, rotation);
        return;
    }
    default:
        // Uses the raw matrix and not the one without the skeleton's scale: bone and parent both
        // contain that scale, so it cancels.
        if (!SolveMatrix(parent->a, parent->b, parent->c, parent->d, bone->a, bone->b, bone->c, bone->d, &la, &lb, &lc,
                         &ld))
            return;
        DecomposeLocal(bone, la, lb, lc, ld, 0);
        return;
    }
}

// The world rotations are in degrees and are the directions of the two matrix columns; the scales
// are the columns' lengths, so they come out non-negative even for a mirrored bone.
float SpBone_GetWorldRotationX(const SpBone* bone) { return atan2f(bone->c, bone->a) * kSpRadDeg; }
float SpBone_GetWorldRotationY(const SpBone* bone) { return atan2f(bone->d, bone->b) * kSpRadDeg; }
float SpBone_GetWorldScaleX(const SpBone* bone) { return sqrtf(bone->a * bone->a + bone->c * bone->c); }
float SpBone_GetWorldScaleY(const SpBone* bone) { return sqrtf(bone->b * bone->b + bone->d * bone->d); }

void SpBone_WorldToLocal(const SpBone* bone, float worldX, float worldY, float* localX, float* localY)
{
    // Applies the inverse of the bone's matrix after taking off its world position. Either output
    // may be null when only one is wanted.
    float det = bone->a * bone->d - bone->b * bone->c;
    float x = worldX - bone->worldX, y = worldY - bone->worldY;
    // A bone scaled to nothing has no inverse: its origin stands for every point.
    float inv = det != 0 ? 1 / det : 0;
    if (localX) *localX = (x * bone->d - y * bone->b) * inv;
    if (localY) *localY = (y * bone->a - x * bone->c) * inv;
}

void SpBone_LocalToWorld(const SpBone* bone, float localX, float localY, float* worldX, float* worldY)
{
    if (worldX) *worldX = localX * bone->a + localY * bone->b + bone->worldX;
    if (worldY) *worldY = localX * bone->c + localY * bone->d + bone->worldY;
}

// ================================================================ [SECTION] slots

void SpSlot_SetAttachment(SpSlot* slot, SpAttachment* attachment)
{
    // The slot takes no reference, so a skin has to keep the attachment alive for as long as the
    // slot shows it. Setting the same attachment again changes nothing, which preserves a running
    // deform and sequence frame.
    if (!slot || slot->attachment == attachment) return;
    // Two vertex attachments with the same timelineAttachment share their deform, so a switch
    // between them keeps it. In any other case the deform belongs to the old shape and is dropped.
    const bool keep = SpAttachment_IsVertex(attachment) && SpAttachment_IsVertex(slot->attachment) &&
                      ((SpVertexAttachment*)attachment)->timelineAttachment ==
                          ((SpVertexAttachment*)slot->attachment)->timelineAttachment;
    if (!keep) slot->deformCount = 0;
    // No frame chosen: SpAttachment_ApplySequence then falls back to the setup frame of the new
    // attachment.
    slot->sequenceIndex = -1;
    slot->attachment = attachment;
}

void SpSlot_SetToSetupPose(SpSlot* slot)
{
    slot->color = slot->data->color;
    slot->darkColor = slot->data->darkColor;
    slot->hasDarkColor = slot->data->hasDarkColor;
    slot->deformCount = 0;
    slot->sequenceIndex = -1;
    // The field is written directly and not through SpSlot_SetAttachment, as the deform has been
    // dropped anyway. A name that neither the current nor the default skin knows leaves the slot
    // empty.
    slot->attachment = nullptr;
    if (slot->data->attachmentName)
        slot->attachment =
            SpSkeleton_GetAttachmentForSlotIndex(slot->bone->skeleton, slot->data->index, slot->data->attachmentName);
}

bool SpSlot_ReserveDeform(SpSlot* slot, int count)
{
    // Makes room only; the caller fills the values and sets deformCount. The buffer does not
    // shrink, and after a failure the old one is still in place with its old capacity.
    if (count <= slot->deformCapacity) return true;
    float* grown = (float*)MemMgr_ReAlloc(slot->deform, sizeof(float) * (size_t)count);
    if (!grown) return false;
    slot->deform = grown;
    slot->deformCapacity = count;
    return true;
}

// ================================================================ [SECTION] skeleton

namespace
{
// Arrays of pointers; the items they point to are allocated one by one in SpSkeleton_Create.
template <typename T> T** AllocItems(int count) { return SP_ALLOC(T*, count); }

// Constraint bones by their data's bones.
SpBone** MapBones(SpSkeleton* s, SpBoneData** bones, int count)
{
    SpBone** out = SP_ALLOC(SpBone*, count);
    if (!out) return nullptr;
    // Relies on each data bone's index being its position in the skeleton's list, so all bones
    // must exist before any constraint is mapped. The caller owns the returned array.
    for (int i = 0; i < count; ++i) out[i] = s->bones[bones[i]->index];
    return out;
}

bool AddUpdate(SpSkeleton* s, int kind, void* item)
{
    if (s->updateCacheCount == s->updateCacheCapacity)
    {
        // Room grows from 16 to 32, 64 and so on, and is kept between rebuilds of the cache.
        int capacity = s->updateCacheCapacity ? s->updateCacheCapacity * 2 : 16;
        auto* grown = (SpUpdateItem*)MemMgr_ReAlloc(s->updateCache, sizeof(SpUpdateItem) * (size_t)capacity);
        if (!grown) return false;
        s->updateCache = grown;
        s->updateCacheCapacity = capacity;
    }
    // The cache borrows the pointer. The kind is what tells SpSkeleton_UpdateWorldTransformPhysics
    // which type to cast it back to, so the two must match.
    s->updateCache[s->updateCacheCount++] = {kind, item};
    return true;
}

void SortBone(SpSkeleton* s, SpBone* bone)
{
    // Parents first: walk up to the first sorted ancestor, then add down the chain.
    if (bone->sorted) return;
    // The sorted flag says the cache already updates this bone in its present state. SortReset can
    // clear it again, so one bone may stand in the cache several times, once after each constraint
    // that moves something above it.
    if (bone->parent) SortBone(s, bone->parent);
    bone->sorted = true;
    AddUpdate(s, SP_UPDATE_BONE, bone);
}

void SortReset(SpBone** bones, int count)
{
    // Clears the flag on the bones below one that a constraint moves, so that the next SortBone
    // adds them again behind that constraint. Without it they would keep the world transform
    // computed from the old parent.
    for (int i = 0; i < count; ++i)
    {
        SpBone* b = bones[i];
        // Inactive bones keep the flag set, and that is what holds them out of the cache.
        if (!b->active) continue;
        if (b->sorted) SortReset(b->children, b->childrenCount);
        b->sorted = false;
    }
}

bool NeedsSkin(const SpSkeleton* s, bool skinRequired, const void* data)
{
    // A constraint that requires a skin runs only when the current skin lists it; the default skin
    // is not asked.
    return !skinRequired || (s->skin && SpSkin_HasConstraint(s->skin, data));
}

void SortIk(SpSkeleton* s, SpIkConstraint* c)
{
    // One inactive bone, or an inactive target, switches the whole constraint off. It is then left
    // out of the cache and its update is not called.
    c->active = c->target->active && NeedsSkin(s, c->data->skinRequired, c->data);
    for (int i = 0; c->active && i < c->bonesCount; ++i) c->active = c->bones[i]->active;
    if (!c->active) return;
    // The target and the bones are queued ahead of the constraint so that it works with world
    // transforms from this update. The constraint must have at least one bone.
    SortBone(s, c->target);
    SpBone* parent = c->bones[0];
    SortBone(s, parent);
    if (c->bonesCount == 1)
    {
        AddUpdate(s, SP_UPDATE_IK, c);
        SortReset(parent->children, parent->childrenCount);
        return;
    }
    SpBone* child = c->bones[c->bonesCount - 1];
    // With two bones the child is queued before the constraint too, since the constraint works on
    // both.
    SortBone(s, child);
    AddUpdate(s, SP_UPDATE_IK, c);
    SortReset(parent->children, parent->childrenCount);
    // Must come after the reset, which clears this flag together with those of the child's own
    // children. The child then counts as done by the constraint, while the bones below it are
    // queued again.
    child->sorted = true;
}

void SortPathAttachment(SpSkeleton* s, const SpAttachment* a, SpBone* slotBone)
{
    if (!a || a->type != SP_ATTACHMENT_PATH) return;
    const SpVertexAttachment* v = (const SpVertexAttachment*)a;
    // An unweighted path moves with the slot's bone alone; a weighted one depends on each bone it
    // names.
    if (!v->bones)
    {
        SortBone(s, slotBone);
        return;
    }
    // Walks the same runs of count and indices as the weighted vertices. For 2, 5, 6, 1, 3 the
    // bones sorted are 5, 6 and 3.
    for (int i = 0; i < v->bonesCount;)
    {
        int n = v->bones[i++];
        for (int end = i + n; i < end && i < v->bonesCount; ++i)
            if (v->bones[i] >= 0 && v->bones[i] < s->bonesCount) SortBone(s, s->bones[v->bones[i]]);
    }
}

void SortPathSkin(SpSkeleton* s, const SpSkin* skin, int slotIndex, SpBone* slotBone)
{
    // Takes in all paths the slot could show from this skin and not just the present one, because
    // changing a slot's attachment does not rebuild the cache.
    for (const SpSkinEntry* e = SpSkin_GetEntries(skin); e; e = e->next)
        if (e->slotIndex == slotIndex) SortPathAttachment(s, e->attachment, slotBone);
}

void SortPath(SpSkeleton* s, SpPathConstraint* c)
{
    c->active = c->target->bone->active && NeedsSkin(s, c->data->skinRequired, c->data);
    for (int i = 0; c->active && i < c->bonesCount; ++i) c->active = c->bones[i]->active;
    if (!c->active) return;
    const int slotIndex = c->target->data->index;
    SpBone* slotBone = c->target->bone;
    if (s->skin) SortPathSkin(s, s->skin, slotIndex, slotBone);
    // The default skin also supplies attachments that the current skin lacks. It is passed over
    // when it is the current skin and has been covered already.
    if (s->data->defaultSkin && s->data->defaultSkin != s->skin)
        SortPathSkin(s, s->data->defaultSkin, slotIndex, slotBone);
    // The attachment shown now may have been set directly and belong to neither skin.
    SortPathAttachment(s, c->target->attachment, slotBone);
    for (int i = 0; i < c->bonesCount; ++i) SortBone(s, c->bones[i]);
    AddUpdate(s, SP_UPDATE_PATH, c);
    // The resets for all bones come before any flag is set again. If one constrained bone lies
    // below another, a single mixed loop could clear a flag it had just set and queue that bone a
    // second time over the constraint's result.
    for (int i = 0; i < c->bonesCount; ++i) SortReset(c->bones[i]->children, c->bones[i]->childrenCount);
    for (int i = 0; i < c->bonesCount; ++i) c->bones[i]->sorted = true;
}

void SortPhysics(SpSkeleton* s, SpPhysicsConstraint* c)
{
    SpBone* bone = c->bone;
    // The old state is read before it is overwritten, because it tells a constraint that stays
    // active across a rebuild, and keeps its motion, from one that has just come back.
    const bool was = c->active;
    c->active = bone->active && NeedsSkin(s, c->data->skinRequired, c->data);
    if (!c->active) return;
    if (!was) c->reset = true; // what it held is as old as the skin that last had it
    SortBone(s, bone);
    AddUpdate(s, SP_UPDATE_PHYSICS, c);
    // The bones below follow the moved bone, while the bone itself counts as finished by the
    // constraint.
    SortReset(bone->children, bone->childrenCount);
    bone->sorted = true;
}

void SortTransform(SpSkeleton* s, SpTransformConstraint* c)
{
    c->active = c->target->active && NeedsSkin(s, c->data->skinRequired, c->data);
    for (int i = 0; c->active && i < c->bonesCount; ++i) c->active = c->bones[i]->active;
    if (!c->active) return;
    SortBone(s, c->target);
    for (int i = 0; i < c->bonesCount; ++i) SortBone(s, c->bones[i]);
    AddUpdate(s, SP_UPDATE_TRANSFORM, c);
    // Reset first and set the flags afterwards, in two loops, for the same reason as in SortPath.
    for (int i = 0; i < c->bonesCount; ++i) SortReset(c->bones[i]->children, c->bones[i]->childrenCount);
    for (int i = 0; i < c->bonesCount; ++i) c->bones[i]->sorted = true;
}
} // namespace

SpSkeleton* SpSkeleton_Create(SpSkeletonData* data)
{
    if (!data) return nullptr;
    SpSkeleton* s = SP_NEW(SpSkeleton);
    if (!s) return nullptr;
    // The data is borrowed and shared between skeletons, so it must outlive this one's use. The
    // steps that follow depend on each other: bones first, then slots, then constraints that point
    // to both.
    s->data = data;
    s->bones = AllocItems<SpBone>(data->bonesCount);
    s->slots = AllocItems<SpSlot>(data->slotsCount);
    s->drawOrder = AllocItems<SpSlot>(data->slotsCount);
    s->ikConstraints = AllocItems<SpIkConstraint>(data->ikConstraintsCount);
    s->transformConstraints = AllocItems<SpTransformConstraint>(data->transformConstraintsCount);
    s->pathConstraints = AllocItems<SpPathConstraint>(data->pathConstraintsCount);
    s->physicsConstraints = AllocItems<SpPhysicsConstraint>(data->physicsConstraintsCount);
    if (!s->bones || !s->slots || !s->drawOrder || !s->ikConstraints || !s->transformConstraints ||
        !s->pathConstraints || !s->physicsConstraints)
    {
        // SpSkeleton_Dispose serves as the clean-up at every stage. It goes by the counts, so a
        // count may rise only after its item is stored, and SP_NEW has to give zeroed memory.
        SpSkeleton_Dispose(s);
        return nullptr;
    }
    for (int i = 0; i < data->bonesCount; ++i)
    {
        SpBone* b = SP_NEW(SpBone);
        if (!b)
        {
            SpSkeleton_Dispose(s);
            return nullptr;
        }
        b->data = data->bones[i];
        b->skeleton = s;
        // Parents come before their children in the data.
        if (b->data->parent) b->parent = s->bones[b->data->parent->index];
        // The bone is stored and counted before it is added to its parent's children, so that it
        // is freed with the rest if that step fails.
        s->bones[i] = b;
        s->bonesCount = i + 1;
        if (b->parent && !AppendUnique(b->parent->children, b->parent->childrenCount, b))
        {
            SpSkeleton_Dispose(s);
            return nullptr;
        }
    }
    s->root = s->bonesCount ? s->bones[0] : nullptr;
    for (int i = 0; i < data->slotsCount; ++i)
    {
        SpSlot* slot = SP_NEW(SpSlot);
        if (!slot)
        {
            SpSkeleton_Dispose(s);
            return nullptr;
        }
        slot->data = data->slots[i];
        slot->bone = s->bones[slot->data->boneData->index];
        slot->sequenceIndex = -1;
        s->slots[i] = slot;
        s->drawOrder[i] = slot;
        s->slotsCount = i + 1;
    }
    // Once a constraint cannot be made, the remaining loops are skipped and the skeleton is
    // disposed of in one place below.
    bool ok = true;
    for (int i = 0; ok && i < data->ikConstraintsCount; ++i)
    {
        SpIkConstraintData* d = data->ikConstraints[i];
        SpIkConstraint* c = SP_NEW(SpIkConstraint);
        // The constraint is not in the skeleton's list yet, so it is freed here by itself. When it
        // exists but its bones do not, there is only the struct to free.
        if (!c || !(c->bones = MapBones(s, d->bones, d->bonesCount)))
        {
            SpFree(c);
            ok = false;
            break;
        }
        c->data = d;
        c->bonesCount = d->bonesCount;
        c->target = s->bones[d->target->index];
        s->ikConstraints[s->ikConstraintsCount++] = c;
    }
    for (int i = 0; ok && i < data->transformConstraintsCount; ++i)
    {
        SpTransformConstraintData* d = data->transformConstraints[i];
        SpTransformConstraint* c = SP_NEW(SpTransformConstraint);
        if (!c || !(c->bones = MapBones(s, d->bones, d->bonesCount)))
        {
            SpFree(c);
            ok = false;
            break;
        }
        c->data = d;
        c->bonesCount = d->bonesCount;
        c->target = s->bones[d->target->index];
        s->transformConstraints[s->transformConstraintsCount++] = c;
    }
    for (int i = 0; ok && i < data->pathConstraintsCount; ++i)
    {
        SpPathConstraintData* d = data->pathConstraints[i];
        SpPathConstraint* c = SP_NEW(SpPathConstraint);
        if (!c || !(c->bones = MapBones(s, d->bones, d->bonesCount)))
        {
            SpFree(c);
            ok = false;
            break;
        }
        c->data = d;
        c->bonesCount = d->bonesCount;
        // A path constraint targets a slot and not a bone, since the path is whatever attachment
        // that slot shows.
        c->target = s->slots[d->target->index];
        s->pathConstraints[s->pathConstraintsCount++] = c;
    }
    for (int i = 0; ok && i < data->physicsConstraintsCount; ++i)
    {
        SpPhysicsConstraint* c = SP_NEW(SpPhysicsConstraint);
        if (!c)
        {
            ok = false;
            break;
        }
        c->data = data->physicsConstraints[i];
        c->bone = s->bones[c->data->bone->index];
        // Starts fresh, in the same way as SortPhysics asks for when a constraint becomes active
        // again.
        c->reset = true;
        s->physicsConstraints[s->physicsConstraintsCount++] = c;
    }
    if (!ok)
    {
        SpSkeleton_Dispose(s);
        return nullptr;
    }
    s->color = {1, 1, 1, 1};
    s->scaleX = s->scaleY = 1;
    s->windX = 1;
    s->gravityY = -1;
    // The setup pose comes before the cache, because sorting a path constraint looks at the
    // attachment its slot shows. World transforms are not computed until the first world transform
    // update.
    SpSkeleton_SetToSetupPose(s);
    SpSkeleton_UpdateCache(s);
    return s;
}

void SpSkeleton_Dispose(SpSkeleton* s)
{
    if (!s) return;
    // Frees what the skeleton allocated for itself. The data, the skins and the attachments shown
    // in its slots have other owners and are not touched.
    for (int i = 0; i < s->bonesCount; ++i)
    {
        SpFree(s->bones[i]->children);
        SpFree(s->bones[i]);
    }
    for (int i = 0; i < s->slotsCount; ++i)
    {
        SpFree(s->slots[i]->deform);
        SpFree(s->slots[i]);
    }
    for (int i = 0; i < s->ikConstraintsCount; ++i)
    {
        SpFree(s->ikConstraints[i]->bones);
        SpFree(s->ikConstraints[i]);
    }
    for (int i = 0; i < s->transformConstraintsCount; ++i)
    {
        SpFree(s->transformConstraints[i]->bones);
        SpFree(s->transformConstraints[i]);
    }
    for (int i = 0; i < s->pathConstraintsCount; ++i)
    {
        SpPathConstraint* c = s->pathConstraints[i];
        SpFree(c->bones);
        SpFree(c->spaces);
        SpFree(c->positions);
        SpFree(c->world);
        SpFree(c->curves);
        SpFree(c->lengths);
        SpFree(c);
    }
    SpFree(s->bones);
    SpFree(s->slots);
    SpFree(s->drawOrder);
    SpFree(s->ikConstraints);
    SpFree(s->transformConstraints);
    SpFree(s->pathConstraints);
    for (int i = 0; i < s->physicsConstraintsCount; ++i) SpFree(s->physicsConstraints[i]);
    SpFree(s->physicsConstraints);
    SpFree(s->updateCache);
    SpFree(s);
}

void SpSkeleton_UpdateCache(SpSkeleton* s)
{
    if (!s) return;
    // Rebuilds the order in which bones and constraints are updated. It has to run again when the
    // skin changes, or when bones or constraints are added to the current skin. Take a root with
    // children target, arm and, below arm, hand, and a one-bone IK on arm: the result is root,
    // target, arm, IK, hand.
    s->updateCacheCount = 0;
    for (int i = 0; i < s->bonesCount; ++i)
    {
        SpBone* b = s->bones[i];
        // A bone that needs a skin starts out marked as sorted, which makes SortBone pass over it.
        // The loop below lifts the mark for the bones the current skin lists.
        b->sorted = b->data->skinRequired;
        b->active = !b->sorted;
    }
    if (s->skin)
        for (int i = 0; i < s->skin->bonesCount; ++i)
        {
            const int index = s->skin->bones[i]->index;
            if (index < 0 || index >= s->bonesCount) continue;
            // The ancestors are switched on as well, since a bone cannot be placed without its
            // parents' transforms.
            for (SpBone* b = s->bones[index]; b; b = b->parent)
            {
                b->sorted = false;
                b->active = true;
            }
        }
    // Constraints by their order (a stable sort: IK, then transform, then path, then
    // physics, each in data order, among equal orders).
    const int total = s->ikConstraintsCount + s->transformConstraintsCount + s->pathConstraintsCount +
                      s->physicsConstraintsCount;
    SpUpdateItem* order = SP_ALLOC(SpUpdateItem, total);
    int* orders = SP_ALLOC(int, total);
    if (total > 0 && (!order || !orders))
    {
        SpFree(order);
        SpFree(orders);
        // Without the scratch arrays no order can be made, and the cache stays empty until the
        // next rebuild.
        return;
    }
    int n = 0;
    // The two arrays run in parallel. The comma makes sure the order value is stored at n before
    // the second assignment moves n on.
    for (int i = 0; i < s->ikConstraintsCount; ++i)
        orders[n] = s->ikConstraints[i]->data->order, order[n++] = {SP_UPDATE_IK, s->ikConstraints[i]};
    for (int i = 0; i < s->transformConstraintsCount; ++i)
        orders[n] = s->transformConstraints[i]->data->order,
        order[n++] = {SP_UPDATE_TRANSFORM, s->transformConstraints[i]};
    for (int i = 0; i < s->pathConstraintsCount; ++i)
        orders[n] = s->pathConstraints[i]->data->order, order[n++] = {SP_UPDATE_PATH, s->pathConstraints[i]};
    for (int i = 0; i < s->physicsConstraintsCount; ++i)
        orders[n] = s->physicsConstraints[i]->data->order,
        order[n++] = {SP_UPDATE_PHYSICS, s->physicsConstraints[i]};
    // An insertion sort that swaps only when the earlier value is strictly greater, which is what
    // keeps equal ones in place: orders 2, 0, 0 become 0, 0, 2 with the two zeros as they stood.
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && orders[k - 1] > orders[k]; --k)
        {
            std::swap(orders[k - 1], orders[k]);
            std::swap(order[k - 1], order[k]);
        }
    for (int i = 0; i < n; ++i)
    {
        if (order[i].kind == SP_UPDATE_IK) SortIk(s, (SpIkConstraint*)order[i].item);
        else if (order[i].kind == SP_UPDATE_TRANSFORM) SortTransform(s, (SpTransformConstraint*)order[i].item);
        else if (order[i].kind == SP_UPDATE_PATH) SortPath(s, (SpPathConstraint*)order[i].item);
        else SortPhysics(s, (SpPhysicsConstraint*)order[i].item);
    }
    SpFree(order);
    SpFree(orders);
    // Adds the active bones that no constraint asked for and those reset by a constraint and not
    // queued since. Inactive bones are still marked as sorted and drop out here.
    for (int i = 0; i < s->bonesCount; ++i) SortBone(s, s->bones[i]);
}

void SpSkeleton_UpdateWorldTransform(SpSkeleton* s) { SpSkeleton_UpdateWorldTransformPhysics(s, SP_PHYSICS_UPDATE); }

void SpSkeleton_UpdateWorldTransformPhysics(SpSkeleton* s, int physics)
{
    if (!s) return;
    // Every bone's applied pose is refreshed from its local pose before anything in the cache
    // runs. Doing it bone by bone inside the next loop would wipe out what a constraint had
    // already written, above all for a bone that comes up more than once.
    for (int i = 0; i < s->bonesCount; ++i)
    {
        SpBone* b = s->bones[i];
        b->ax = b->x;
        b->ay = b->y;
        b->arotation = b->appliedRotation = b->rotation;
        b->ascaleX = b->scaleX;
        b->ascaleY = b->scaleY;
        b->ashearX = b->shearX;
        b->ashearY = b->shearY;
    }
    // The order is the one SpSkeleton_UpdateCache made and must be followed as it is. Inactive
    // bones are not in it and keep the world matrix they had.
    for (int i = 0; i < s->updateCacheCount; ++i)
    {
        const SpUpdateItem& u = s->updateCache[i];
        switch (u.kind)
        {
        case SP_UPDATE_BONE: SpBone_UpdateWorldTransform((SpBone*)u.item); break;
        case SP_UPDATE_IK: SpIkConstraint_Update((SpIkConstraint*)u.item); break;
        case SP_UPDATE_TRANSFORM: SpTransformConstraint_Update((SpTransformConstraint*)u.item); break;
        case SP_UPDATE_PATH: SpPathConstraint_Update((SpPathConstraint*)u.item); break;
        // The physics mode matters to this kind alone and is passed through unchanged.
        default: SpPhysicsConstraint_Update((SpPhysicsConstraint*)u.item, physics); break;
        }
    }
}

void SpSkeleton_SetBonesToSetupPose(SpSkeleton* s)
{
    if (!s) return;
    for (int i = 0; i < s->bonesCount; ++i) SpBone_SetToSetupPose(s->bones[i]);
    // Despite the name, the settings of all four kinds of constraint go back to the setup pose
    // too, as animations can change them like a bone's pose.
    for (int i = 0; i < s->ikConstraintsCount; ++i)
    {
        SpIkConstraint* c = s->ikConstraints[i];
        c->mix = c->data->mix;
        c->softness = c->data->softness;
        c->bendDirection = c->data->bendDirection;
        c->compress = c->data->compress;
        c->stretch = c->data->stretch;
    }
    for (int i = 0; i < s->transformConstraintsCount; ++i)
    {
        SpTransformConstraint* c = s->transformConstraints[i];
        const SpTransformConstraintData* d = c->data;
        c->mixRotate = d->mixRotate;
        c->mixX = d->mixX;
        c->mixY = d->mixY;
        c->mixScaleX = d->mixScaleX;
        c->mixScaleY = d->mixScaleY;
        c->mixShearY = d->mixShearY;
    }
    for (int i = 0; i < s->pathConstraintsCount; ++i)
    {
        SpPathConstraint* c = s->pathConstraints[i];
        c->position = c->data->position;
        c->spacing = c->data->spacing;
        c->mixRotate = c->data->mixRotate;
        c->mixX = c->data->mixX;
        c->mixY = c->data->mixY;
    }
    // Only the settings are restored. The motion a physics constraint has built up stays;
    // SpSkeleton_ResetPhysics is the call for that.
    for (int i = 0; i < s->physicsConstraintsCount; ++i)
    {
        SpPhysicsConstraint* c = s->physicsConstraints[i];
        const SpPhysicsConstraintData* d = c->data;
        c->inertia = d->inertia;
        c->strength = d->strength;
        c->damping = d->damping;
        c->mass = d->mass;
        c->wind = d->wind;
        c->gravity = d->gravity;
        c->mix = d->mix;
    }
}

void SpSkeleton_Update(SpSkeleton* s, float delta)
{
    // Moves the clock and nothing else: bones change at the next world transform update. Zero,
    // negative and non-finite steps are ignored, so time cannot run back or become unusable.
    if (s && std::isfinite(delta) && delta > 0) s->time += delta;
}

void SpSkeleton_PhysicsTranslate(SpSkeleton* s, float x, float y)
{
    // A value that is not finite would stay in the running sums below for good, so it is refused
    // as a whole.
    if (!s || !std::isfinite(x) || !std::isfinite(y)) return;
    for (int i = 0; i < s->physicsConstraintsCount; ++i)
    {
        SpPhysicsConstraint* c = s->physicsConstraints[i];
        // Adds to what is already waiting, so several moves between two updates count together.
        c->tx += x;
        c->ty += y;
    }
}

void SpSkeleton_PhysicsRotate(SpSkeleton* s, float x, float y, float degrees)
{
    if (!s || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(degrees)) return;
    const float r = degrees * kSpDegRad, cr = cosf(r), sr = sinf(r);
    for (int i = 0; i < s->physicsConstraintsCount; ++i)
    {
        // Where the bone stood at its last step, carried round the point.
        SpPhysicsConstraint* c = s->physicsConstraints[i];
        const float dx = c->ux - x, dy = c->uy - y;
        // Adds the difference between the turned place and the old one. Turning 90 degrees about
        // (0, 0) with the last place at (10, 0) adds -10 to tx and 10 to ty, which leads to (0,
        // 10).
        c->tx += dx * cr - dy * sr - dx;
        c->ty += dx * sr + dy * cr - dy;
        // The turn is summed in radians, though the argument is in degrees.
        c->turn += r;
    }
}

void SpSkeleton_PhysicsMirror(SpSkeleton* s, bool flipX, bool flipY)
{
    if (!s || !(flipX || flipY)) return;
    for (int i = 0; i < s->physicsConstraintsCount; ++i)
    {
        SpPhysicsConstraint* c = s->physicsConstraints[i];
        // The bone's last place flips with it (the world's moves and turns since
        // then do not: the world did not flip).
        if (flipX)
        {
            // Mirrors the place about the skeleton's own x: with the skeleton at 5, a bone at 8
            // goes to 2. Offset and velocity are differences without a fixed origin, so they only
            // change sign.
            c->ux = 2 * s->x - c->ux;
            c->xOffset = -c->xOffset;
            c->xVelocity = -c->xVelocity;
        }
        if (flipY)
        {
            c->uy = 2 * s->y - c->uy;
            c->yOffset = -c->yOffset;
            c->yVelocity = -c->yVelocity;
        }
        // One reflection turns angles the other way; two make a half turn, which
        // leaves them be.
        if (flipX != flipY)
        {
            c->rotateOffset = -c->rotateOffset;
            c->rotateVelocity = -c->rotateVelocity;
        }
    }
}

void SpSkeleton_ResetPhysics(SpSkeleton* s)
{
    if (!s) return;
    for (int i = 0; i < s->physicsConstraintsCount; ++i) SpPhysicsConstraint_Reset(s->physicsConstraints[i]);
}

void SpSkeleton_SetSlotsToSetupPose(SpSkeleton* s)
{
    if (!s) return;
    for (int i = 0; i < s->slotsCount; ++i)
    {
        // The draw order goes back to slot order along with the slots. Each slot looks up its
        // attachment in the current skin, so a skin should be set before this call to show its
        // attachments.
        s->drawOrder[i] = s->slots[i];
        SpSlot_SetToSetupPose(s->slots[i]);
    }
}

void SpSkeleton_SetToSetupPose(SpSkeleton* s)
{
    SpSkeleton_SetBonesToSetupPose(s);
    SpSkeleton_SetSlotsToSetupPose(s);
}

SpBone* SpSkeleton_FindBone(const SpSkeleton* s, const char* name)
{
    if (!s) return nullptr;
    // The name is kept in the shared data, so the search goes through each bone's data; the first
    // match is returned.
    for (int i = 0; i < s->bonesCount; ++i)
        if (NameIs(s->bones[i]->data->name, name)) return s->bones[i];
    return nullptr;
}

SpSlot* SpSkeleton_FindSlot(const SpSkeleton* s, const char* name)
{
    if (!s) return nullptr;
    for (int i = 0; i < s->slotsCount; ++i)
        if (NameIs(s->slots[i]->data->name, name)) return s->slots[i];
    return nullptr;
}

SpAttachment* SpSkeleton_GetAttachmentForSlotIndex(const SpSkeleton* s, int slotIndex, const char* name)
{
    if (!s || !name) return nullptr;
    // The current skin is asked first and the default skin fills the gaps. A data set without a
    // default skin simply finds nothing.
    if (s->skin)
        if (SpAttachment* a = SpSkin_GetAttachment(s->skin, slotIndex, name)) return a;
    return SpSkin_GetAttachment(s->data->defaultSkin, slotIndex, name);
}

bool SpSkeleton_SetAttachment(SpSkeleton* s, const char* slotName, const char* attachmentName)
{
    SpSlot* slot = SpSkeleton_FindSlot(s, slotName);
    if (!slot) return false;
    // A null name empties the slot and counts as success. An unknown slot or attachment gives
    // false and leaves the slot as it was.
    if (!attachmentName)
    {
        SpSlot_SetAttachment(slot, nullptr);
        return true;
    }
    SpAttachment* a = SpSkeleton_GetAttachmentForSlotIndex(s, slot->data->index, attachmentName);
    if (!a) return false;
    SpSlot_SetAttachment(slot, a);
    return true;
}

void SpSkeleton_SetSkin(SpSkeleton* s, SpSkin* skin)
{
    // Setting the current skin again does nothing, not even a rebuild, so after adding to that
    // skin SpSkeleton_UpdateCache has to be called directly.
    if (!s || s->skin == skin) return;
    if (skin)
    {
        if (s->skin)
        {
            for (const SpSkinEntry* e = s->skin->entries; e; e = e->next)
            {
                if (e->slotIndex < 0 || e->slotIndex >= s->slotsCount) continue;
                SpSlot* slot = s->slots[e->slotIndex];
                // Only slots that still show the old skin's attachment are switched to the new
                // skin's one of the same name. A slot changed by hand or by an animation keeps
                // what it has, and so does one for which the new skin has no counterpart.
                if (slot->attachment != e->attachment) continue;
                if (SpAttachment* a = SpSkin_GetAttachment(skin, e->slotIndex, e->name)) SpSlot_SetAttachment(slot, a);
            }
        }
        else
        {
            // Coming from no skin, the slots take the attachments named in their setup pose where
            // the new skin has them. Removing a skin with null passes over both branches and
            // leaves the slots unchanged.
            for (int i = 0; i < s->slotsCount; ++i)
            {
                const char* name = s->slots[i]->data->attachmentName;
                if (!name) continue;
                if (SpAttachment* a = SpSkin_GetAttachment(skin, i, name)) SpSlot_SetAttachment(s->slots[i], a);
            }
        }
    }
    s->skin = skin;
    // Must follow the assignment, because the rebuild reads the new skin to decide which bones and
    // constraints are active.
    SpSkeleton_UpdateCache(s);
}

bool SpSkeleton_SetSkinByName(SpSkeleton* s, const char* name)
{
    if (!s) return false;
    // A null name removes the skin, while an unknown name gives false and keeps the current one.
    if (!name)
    {
        SpSkeleton_SetSkin(s, nullptr);
        return true;
    }
    SpSkin* skin = SpSkeletonData_FindSkin(s->data, name);
    if (!skin) return false;
    SpSkeleton_SetSkin(s, skin);
    return true;
}
