// Skeleton data, attachments, skins, skeletons, bones and slots.
#include "Spine/Spine_Internal.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;

bool NameIs(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

void DisposeVertexParts(SpVertexAttachment* v)
{
    SpFree(v->bones);
    SpFree(v->vertices);
}
} // namespace

// ---------------------------------------------------------------- data lookups

SpBoneData* SpSkeletonData_FindBone(const SpSkeletonData* data, const char* name)
{
    int i = SpSkeletonData_FindBoneIndex(data, name);
    return i < 0 ? nullptr : data->bones[i];
}

int SpSkeletonData_FindBoneIndex(const SpSkeletonData* data, const char* name)
{
    if (!data) return -1;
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
    if (t->names)
        for (int i = 0; i < t->frameCount; ++i) SpFree(t->names[i]);
    if (t->drawOrders)
        for (int i = 0; i < t->frameCount; ++i) SpFree(t->drawOrders[i]);
    if (t->events)
    {
        const SpineCallbacks& cb = Spine_GetCallbacks();
        for (int i = 0; i < t->frameCount; ++i)
        {
            if (!t->events[i]) continue;
            if (cb.disposeEvent) cb.disposeEvent(t->events[i]);
            else SpEvent_DisposeDefault(t->events[i]);
        }
    }
    SpFree(t->names);
    SpFree(t->drawOrders);
    SpFree(t->events);
    SpFree(t->frames);
    SpFree(t->curveTypes);
    SpFree(t->curves);
    SpFree(t);
}

void SpAnimation_Dispose(SpAnimation* a)
{
    if (!a) return;
    for (int i = 0; i < a->timelinesCount; ++i) SpTimeline_Dispose(a->timelines[i]);
    SpFree(a->timelines);
    SpFree(a->name);
    SpFree(a);
}

void SpSkeletonData_Dispose(SpSkeletonData* data)
{
    if (!data) return;
    for (int i = 0; i < data->animationsCount; ++i) SpAnimation_Dispose(data->animations[i]);
    SpFree(data->animations);
    for (int i = 0; i < data->skinsCount; ++i) SpSkin_Dispose(data->skins[i]);
    SpFree(data->skins);
    for (int i = 0; i < data->eventsCount; ++i)
    {
        SpFree(data->events[i]->name);
        SpFree(data->events[i]->stringValue);
        SpFree(data->events[i]);
    }
    SpFree(data->events);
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

// ---------------------------------------------------------------- attachments

void SpAttachment_AddRef(SpAttachment* attachment)
{
    if (attachment) ++attachment->refCount;
}

void SpAttachment_Release(SpAttachment* attachment)
{
    if (!attachment || --attachment->refCount > 0) return;
    switch (attachment->type)
    {
    case SP_ATTACHMENT_REGION:
        SpFree(((SpRegionAttachment*)attachment)->path);
        break;
    case SP_ATTACHMENT_MESH:
    {
        SpMeshAttachment* m = (SpMeshAttachment*)attachment;
        DisposeVertexParts(&m->super);
        SpFree(m->path);
        SpFree(m->regionUVs);
        SpFree(m->uvs);
        SpFree(m->triangles);
        break;
    }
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
    a->super.refCount = 0;
    a->scaleX = a->scaleY = 1;
    a->color = {1, 1, 1, 1};
    return a;
}

void SpRegionAttachment_SetRegion(SpRegionAttachment* a, SpAtlasRegion* region)
{
    if (!a || !region) return;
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
    float ow = a->regionOriginalWidth > 0 ? a->regionOriginalWidth : (a->width > 0 ? a->width : 1);
    float oh = a->regionOriginalHeight > 0 ? a->regionOriginalHeight : (a->height > 0 ? a->height : 1);
    float rw = a->regionWidth > 0 ? a->regionWidth : ow;
    float rh = a->regionHeight > 0 ? a->regionHeight : oh;
    float regionScaleX = a->width / ow * a->scaleX;
    float regionScaleY = a->height / oh * a->scaleY;
    float localX = -a->width / 2 * a->scaleX + a->regionOffsetX * regionScaleX;
    float localY = -a->height / 2 * a->scaleY + a->regionOffsetY * regionScaleY;
    float localX2 = localX + rw * regionScaleX;
    float localY2 = localY + rh * regionScaleY;
    float r = a->rotation * kDegRad;
    float c = cosf(r), s = sinf(r);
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
    for (int i = 0; i < 4; ++i)
    {
        float ox = a->offset[i * 2], oy = a->offset[i * 2 + 1];
        out[offset] = ox * bone->a + oy * bone->b + bone->worldX;
        out[offset + 1] = ox * bone->c + oy * bone->d + bone->worldY;
        offset += stride;
    }
}

void SpVertexAttachment_ComputeWorldVertices(const SpVertexAttachment* a, const SpSlot* slot, int start, int count,
                                             float* out, int offset, int stride)
{
    if (!a || !slot || !out || start < 0 || count <= 0 || (start & 1)) return;
    count = start + count > a->worldVerticesLength ? a->worldVerticesLength - start : count;
    if (count <= 0) return;
    const SpSkeleton* skeleton = slot->bone->skeleton;
    if (!a->bones)
    {
        const SpBone* bone = slot->bone;
        for (int v = start; v + 1 < start + count && v + 1 < a->verticesCount; v += 2, offset += stride)
        {
            float vx = a->vertices[v], vy = a->vertices[v + 1];
            out[offset] = vx * bone->a + vy * bone->b + bone->worldX;
            out[offset + 1] = vx * bone->c + vy * bone->d + bone->worldY;
        }
        return;
    }
    // Weighted: skip the vertices before start, then sum each vertex over its bones.
    int v = 0, b = 0;
    for (int i = 0; i < start; i += 2)
    {
        if (v >= a->bonesCount) return;
        int n = a->bones[v];
        v += n + 1;
        b += n * 3;
    }
    for (int w = start; w < start + count; w += 2, offset += stride)
    {
        if (v >= a->bonesCount) return;
        int n = a->bones[v++];
        float wx = 0, wy = 0;
        for (int k = 0; k < n && v < a->bonesCount && b + 2 < a->verticesCount; ++k, ++v, b += 3)
        {
            int bi = a->bones[v];
            if (bi < 0 || bi >= skeleton->bonesCount) continue;
            const SpBone* bone = skeleton->bones[bi];
            float vx = a->vertices[b], vy = a->vertices[b + 1], weight = a->vertices[b + 2];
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
    if (!m->uvs) m->uvs = SP_ALLOC(float, n);
    if (!m->uvs) return;
    const SpAtlasRegion* r = (const SpAtlasRegion*)m->rendererObject;
    float u = r ? r->u : 0, v = r ? r->v : 0, du = r ? r->u2 - r->u : 1, dv = r ? r->v2 - r->v : 1;
    bool rotate = r && r->rotate;
    for (int i = 0; i + 1 < n; i += 2)
    {
        if (rotate)
        {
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

// ---------------------------------------------------------------- skins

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
        SpSkinEntry* next = e->next;
        SpAttachment_Release(e->attachment);
        SpFree(e->name);
        SpFree(e);
        e = next;
    }
    SpFree(skin->name);
    SpFree(skin);
}

void SpSkin_SetAttachment(SpSkin* skin, int slotIndex, const char* name, SpAttachment* attachment)
{
    if (!skin || !name || !attachment) return;
    for (SpSkinEntry* e = skin->entries; e; e = e->next)
        if (e->slotIndex == slotIndex && NameIs(e->name, name))
        {
            if (e->attachment == attachment) return;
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
    e->next = skin->entries;
    skin->entries = e;
}

SpAttachment* SpSkin_GetAttachment(const SpSkin* skin, int slotIndex, const char* name)
{
    if (!skin || !name) return nullptr;
    for (const SpSkinEntry* e = skin->entries; e; e = e->next)
        if (e->slotIndex == slotIndex && NameIs(e->name, name)) return e->attachment;
    return nullptr;
}

void SpSkin_AddSkin(SpSkin* skin, const SpSkin* other)
{
    if (!skin || !other || skin == other) return;
    for (const SpSkinEntry* e = other->entries; e; e = e->next) SpSkin_SetAttachment(skin, e->slotIndex, e->name, e->attachment);
}

const SpSkinEntry* SpSkin_GetEntries(const SpSkin* skin) { return skin ? skin->entries : nullptr; }

// ---------------------------------------------------------------- bones and slots

void SpBone_SetToSetupPose(SpBone* bone)
{
    const SpBoneData* d = bone->data;
    bone->x = d->x;
    bone->y = d->y;
    bone->rotation = d->rotation;
    bone->scaleX = d->scaleX;
    bone->scaleY = d->scaleY;
    bone->shearX = d->shearX;
    bone->shearY = d->shearY;
}

void SpBone_UpdateWorldTransform(SpBone* bone)
{
    bone->appliedRotation = bone->rotation;
    float rx = (bone->rotation + bone->shearX) * kDegRad;
    float ry = (bone->rotation + 90 + bone->shearY) * kDegRad;
    float la = cosf(rx) * bone->scaleX, lb = cosf(ry) * bone->scaleY;
    float lc = sinf(rx) * bone->scaleX, ld = sinf(ry) * bone->scaleY;
    const SpBone* parent = bone->parent;
    if (!parent)
    {
        const SpSkeleton* s = bone->skeleton;
        float sx = s->scaleX, sy = Spine_GetYDown() ? -s->scaleY : s->scaleY;
        bone->a = la * sx;
        bone->b = lb * sx;
        bone->c = lc * sy;
        bone->d = ld * sy;
        bone->worldX = bone->x * sx + s->x;
        bone->worldY = bone->y * sy + s->y;
        return;
    }
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    bone->worldX = pa * bone->x + pb * bone->y + parent->worldX;
    bone->worldY = pc * bone->x + pd * bone->y + parent->worldY;
    bone->a = pa * la + pb * lc;
    bone->b = pa * lb + pb * ld;
    bone->c = pc * la + pd * lc;
    bone->d = pc * lb + pd * ld;
}

float SpBone_GetWorldRotationX(const SpBone* bone) { return atan2f(bone->c, bone->a) / kDegRad; }
float SpBone_GetWorldRotationY(const SpBone* bone) { return atan2f(bone->d, bone->b) / kDegRad; }
float SpBone_GetWorldScaleX(const SpBone* bone) { return sqrtf(bone->a * bone->a + bone->c * bone->c); }
float SpBone_GetWorldScaleY(const SpBone* bone) { return sqrtf(bone->b * bone->b + bone->d * bone->d); }

void SpBone_WorldToLocal(const SpBone* bone, float worldX, float worldY, float* localX, float* localY)
{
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

void SpSlot_SetAttachment(SpSlot* slot, SpAttachment* attachment)
{
    if (slot) slot->attachment = attachment;
}

void SpSlot_SetToSetupPose(SpSlot* slot)
{
    slot->color = slot->data->color;
    slot->darkColor = slot->data->darkColor;
    slot->hasDarkColor = slot->data->hasDarkColor;
    slot->attachment = nullptr;
    if (slot->data->attachmentName)
        slot->attachment =
            SpSkeleton_GetAttachmentForSlotIndex(slot->bone->skeleton, slot->data->index, slot->data->attachmentName);
}

// ---------------------------------------------------------------- skeleton

SpSkeleton* SpSkeleton_Create(SpSkeletonData* data)
{
    if (!data) return nullptr;
    SpSkeleton* s = SP_NEW(SpSkeleton);
    if (!s) return nullptr;
    s->data = data;
    s->bones = SP_ALLOC(SpBone*, data->bonesCount);
    s->slots = SP_ALLOC(SpSlot*, data->slotsCount);
    s->drawOrder = SP_ALLOC(SpSlot*, data->slotsCount);
    if (!s->bones || !s->slots || !s->drawOrder)
    {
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
        s->bones[i] = b;
        s->bonesCount = i + 1;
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
        s->slots[i] = slot;
        s->drawOrder[i] = slot;
        s->slotsCount = i + 1;
    }
    s->color = {1, 1, 1, 1};
    s->scaleX = s->scaleY = 1;
    SpSkeleton_SetToSetupPose(s);
    return s;
}

void SpSkeleton_Dispose(SpSkeleton* s)
{
    if (!s) return;
    for (int i = 0; i < s->bonesCount; ++i) SpFree(s->bones[i]);
    for (int i = 0; i < s->slotsCount; ++i) SpFree(s->slots[i]);
    SpFree(s->bones);
    SpFree(s->slots);
    SpFree(s->drawOrder);
    SpFree(s);
}

void SpSkeleton_UpdateWorldTransform(SpSkeleton* s)
{
    if (!s) return;
    for (int i = 0; i < s->bonesCount; ++i) SpBone_UpdateWorldTransform(s->bones[i]);
}

void SpSkeleton_SetBonesToSetupPose(SpSkeleton* s)
{
    if (!s) return;
    for (int i = 0; i < s->bonesCount; ++i) SpBone_SetToSetupPose(s->bones[i]);
}

void SpSkeleton_SetSlotsToSetupPose(SpSkeleton* s)
{
    if (!s) return;
    for (int i = 0; i < s->slotsCount; ++i)
    {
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
    if (s->skin)
        if (SpAttachment* a = SpSkin_GetAttachment(s->skin, slotIndex, name)) return a;
    return SpSkin_GetAttachment(s->data->defaultSkin, slotIndex, name);
}

bool SpSkeleton_SetAttachment(SpSkeleton* s, const char* slotName, const char* attachmentName)
{
    SpSlot* slot = SpSkeleton_FindSlot(s, slotName);
    if (!slot) return false;
    if (!attachmentName)
    {
        slot->attachment = nullptr;
        return true;
    }
    SpAttachment* a = SpSkeleton_GetAttachmentForSlotIndex(s, slot->data->index, attachmentName);
    if (!a) return false;
    slot->attachment = a;
    return true;
}

void SpSkeleton_SetSkin(SpSkeleton* s, SpSkin* skin)
{
    if (!s || s->skin == skin) return;
    if (skin)
    {
        if (s->skin)
        {
            for (const SpSkinEntry* e = s->skin->entries; e; e = e->next)
            {
                if (e->slotIndex < 0 || e->slotIndex >= s->slotsCount) continue;
                SpSlot* slot = s->slots[e->slotIndex];
                if (slot->attachment != e->attachment) continue;
                if (SpAttachment* a = SpSkin_GetAttachment(skin, e->slotIndex, e->name)) slot->attachment = a;
            }
        }
        else
        {
            for (int i = 0; i < s->slotsCount; ++i)
            {
                const char* name = s->slots[i]->data->attachmentName;
                if (!name) continue;
                if (SpAttachment* a = SpSkin_GetAttachment(skin, i, name)) s->slots[i]->attachment = a;
            }
        }
    }
    s->skin = skin;
}

bool SpSkeleton_SetSkinByName(SpSkeleton* s, const char* name)
{
    if (!s) return false;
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
