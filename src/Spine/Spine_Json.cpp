// The JSON skeleton reader (json-c).
//
// Reads "skeleton", "bones", "slots", "skins" (the array form and the older object
// form), "events" and "animations" (bone rotate, translate, scale and shear keys; slot
// attachment, color and twoColor keys; drawOrder and events). Curves: absent (linear),
// "stepped", an array [cx1, cy1, cx2, cy2], or a number cx1 with "c2", "c3", "c4".
// Attachments: region, mesh, boundingbox and clipping; other types are skipped.
// Regions and meshes find their region in the atlas by path (else by name).
#include "Spine/Spine_Internal.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int kMaxDepth = 128;

struct Reader
{
    SpSkeletonJson* json;
    SpSkeletonData* data;
};

void SetError(SpSkeletonJson* json, const char* text, const char* detail)
{
    SpFree(json->error);
    char buf[512];
    snprintf(buf, sizeof buf, "%s%s", text, detail ? detail : "");
    json->error = Spine_StrDup(buf);
}

json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (!o || !json_object_is_type(o, json_type_object)) return nullptr;
    return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

float Float(json_object* o, const char* key, float def)
{
    json_object* v = Get(o, key);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return def;
    double d = json_object_get_double(v);
    if (!std::isfinite(d)) return def;
    if (d > 1e30) d = 1e30;
    if (d < -1e30) d = -1e30;
    return (float)d;
}

int Int(json_object* o, const char* key, int def)
{
    json_object* v = Get(o, key);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return def;
    double d = json_object_get_double(v);
    if (!(d > -2147483648.0 && d < 2147483647.0)) return def;
    return (int)d;
}

const char* String(json_object* o, const char* key, const char* def)
{
    json_object* v = Get(o, key);
    if (!v || !json_object_is_type(v, json_type_string)) return def;
    return json_object_get_string(v);
}

int HexByte(const char* s)
{
    int v = 0;
    for (int i = 0; i < 2; ++i)
    {
        char c = s[i];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return -1;
    }
    return v;
}

// "rrggbb" or "rrggbbaa"; false for anything else.
bool ParseColor(const char* s, SpColor& c, bool withAlpha)
{
    if (!s) return false;
    size_t n = strlen(s);
    if (n != (withAlpha ? 8u : 6u) && !(withAlpha && n == 6)) return false;
    float parts[4] = {1, 1, 1, 1};
    for (size_t i = 0; i * 2 < n; ++i)
    {
        int b = HexByte(s + i * 2);
        if (b < 0) return false;
        parts[i] = b / 255.0f;
    }
    c = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

bool ReadColor(json_object* o, const char* key, SpColor& c, bool withAlpha)
{
    const char* s = String(o, key, nullptr);
    return s && ParseColor(s, c, withAlpha);
}

int ArrayLength(json_object* a)
{
    return a && json_object_is_type(a, json_type_array) ? (int)json_object_array_length(a) : 0;
}

float ArrayFloat(json_object* a, int i)
{
    json_object* v = json_object_array_get_idx(a, (size_t)i);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return 0;
    double d = json_object_get_double(v);
    if (!std::isfinite(d)) return 0;
    if (d > 1e30) d = 1e30;
    if (d < -1e30) d = -1e30;
    return (float)d;
}

// ------------------------------------------------------------ attachments

// Reads "vertices" for vertexCount vertices: weighted when the array is longer than
// two floats a vertex.
bool ReadVertices(Reader& r, json_object* map, SpVertexAttachment* v, int vertexCount)
{
    json_object* arr = Get(map, "vertices");
    int n = ArrayLength(arr);
    if (vertexCount < 0 || vertexCount > (1 << 20)) return false;
    v->worldVerticesLength = vertexCount * 2;
    float scale = r.json->scale;
    if (n == vertexCount * 2)
    {
        v->vertices = SP_ALLOC(float, n);
        if (!v->vertices && n) return false;
        for (int i = 0; i < n; ++i) v->vertices[i] = ArrayFloat(arr, i) * scale;
        v->verticesCount = n;
        return true;
    }
    // Weighted: count, then bone index, x, y, weight per bone, per vertex.
    v->bones = SP_ALLOC(int, n);
    v->vertices = SP_ALLOC(float, n);
    if (!v->bones || !v->vertices) return false;
    int i = 0, done = 0;
    while (i < n && done < vertexCount)
    {
        float cf = ArrayFloat(arr, i++);
        int count = (int)cf;
        if (count < 0 || count > (n - i) / 4) return false;
        v->bones[v->bonesCount++] = count;
        for (int k = 0; k < count; ++k)
        {
            int bone = (int)ArrayFloat(arr, i);
            if (bone < 0 || bone >= r.data->bonesCount) return false;
            v->bones[v->bonesCount++] = bone;
            v->vertices[v->verticesCount++] = ArrayFloat(arr, i + 1) * scale;
            v->vertices[v->verticesCount++] = ArrayFloat(arr, i + 2) * scale;
            v->vertices[v->verticesCount++] = ArrayFloat(arr, i + 3);
            i += 4;
        }
        ++done;
    }
    return done == vertexCount && i == n;
}

SpAttachment* ReadAttachment(Reader& r, json_object* map, int slotIndex, const char* keyName)
{
    const char* name = String(map, "name", keyName);
    const char* type = String(map, "type", "region");
    const char* path = String(map, "path", name);
    float scale = r.json->scale;
    if (strcmp(type, "region") == 0)
    {
        SpAtlasRegion* region = SpAtlas_FindRegion(r.json->atlas, path);
        if (!region)
        {
            SetError(r.json, "Region not found: ", path);
            return nullptr;
        }
        SpRegionAttachment* a = SpRegionAttachment_Create(name);
        if (!a) return nullptr;
        a->path = Spine_StrDup(path);
        a->x = Float(map, "x", 0) * scale;
        a->y = Float(map, "y", 0) * scale;
        a->scaleX = Float(map, "scaleX", 1);
        a->scaleY = Float(map, "scaleY", 1);
        a->rotation = Float(map, "rotation", 0);
        a->width = Float(map, "width", 32) * scale;
        a->height = Float(map, "height", 32) * scale;
        ReadColor(map, "color", a->color, true);
        SpRegionAttachment_SetRegion(a, region);
        SpRegionAttachment_UpdateOffset(a);
        return &a->super;
    }
    if (strcmp(type, "mesh") == 0)
    {
        SpAtlasRegion* region = SpAtlas_FindRegion(r.json->atlas, path);
        if (!region)
        {
            SetError(r.json, "Region not found: ", path);
            return nullptr;
        }
        SpMeshAttachment* m = SP_NEW(SpMeshAttachment);
        if (!m) return nullptr;
        m->super.super.name = Spine_StrDup(name);
        m->super.super.type = SP_ATTACHMENT_MESH;
        m->path = Spine_StrDup(path);
        m->rendererObject = region;
        m->color = {1, 1, 1, 1};
        ReadColor(map, "color", m->color, true);
        m->width = Float(map, "width", 0) * scale;
        m->height = Float(map, "height", 0) * scale;
        m->hullLength = Int(map, "hull", 0) * 2;
        json_object* uvs = Get(map, "uvs");
        int uvCount = ArrayLength(uvs);
        json_object* tris = Get(map, "triangles");
        int triCount = ArrayLength(tris);
        bool ok = (uvCount & 1) == 0 && ReadVertices(r, map, &m->super, uvCount / 2);
        if (ok)
        {
            m->regionUVs = SP_ALLOC(float, uvCount);
            m->triangles = SP_ALLOC(uint16_t, triCount);
            ok = m->regionUVs && m->triangles;
        }
        for (int i = 0; ok && i < uvCount; ++i) m->regionUVs[i] = ArrayFloat(uvs, i);
        for (int i = 0; ok && i < triCount; ++i)
        {
            float t = ArrayFloat(tris, i);
            if (!(t >= 0 && t < uvCount / 2)) ok = false;
            else m->triangles[i] = (uint16_t)t;
        }
        if (!ok || uvCount / 2 > 65536)
        {
            SpAttachment_Release(&m->super.super);
            SetError(r.json, "Invalid mesh: ", name);
            return nullptr;
        }
        m->trianglesCount = triCount;
        SpMeshAttachment_UpdateUVs(m);
        return &m->super.super;
    }
    if (strcmp(type, "boundingbox") == 0 || strcmp(type, "clipping") == 0)
    {
        bool clipping = type[0] == 'c';
        SpVertexAttachment* v = clipping ? (SpVertexAttachment*)SP_NEW(SpClippingAttachment)
                                         : (SpVertexAttachment*)SP_NEW(SpBoundingBoxAttachment);
        if (!v) return nullptr;
        v->super.name = Spine_StrDup(name);
        v->super.type = clipping ? SP_ATTACHMENT_CLIPPING : SP_ATTACHMENT_BOUNDING_BOX;
        if (!ReadVertices(r, map, v, Int(map, "vertexCount", 0)))
        {
            SpAttachment_Release(&v->super);
            SetError(r.json, "Invalid vertices: ", name);
            return nullptr;
        }
        if (clipping)
        {
            const char* end = String(map, "end", nullptr);
            ((SpClippingAttachment*)v)->endSlot = end ? SpSkeletonData_FindSlot(r.data, end) : nullptr;
        }
        return &v->super;
    }
    (void)slotIndex;
    return nullptr; // a type this runtime does not show: skipped
}

bool ReadSkinAttachments(Reader& r, SpSkin* skin, json_object* slotsMap)
{
    if (!slotsMap || !json_object_is_type(slotsMap, json_type_object)) return true;
    json_object_object_foreach(slotsMap, slotName, attachments)
    {
        int slotIndex = SpSkeletonData_FindSlotIndex(r.data, slotName);
        if (slotIndex < 0)
        {
            SetError(r.json, "Skin slot not found: ", slotName);
            return false;
        }
        if (!json_object_is_type(attachments, json_type_object)) continue;
        json_object_object_foreach(attachments, attName, attMap)
        {
            if (!json_object_is_type(attMap, json_type_object)) continue;
            SpFree(r.json->error);
            r.json->error = nullptr;
            SpAttachment* a = ReadAttachment(r, attMap, slotIndex, attName);
            if (!a)
            {
                if (r.json->error) return false;
                continue;
            }
            SpSkin_SetAttachment(skin, slotIndex, attName, a);
        }
    }
    return true;
}

bool AddSkin(Reader& r, SpSkin* skin)
{
    SpSkin** grown = (SpSkin**)MemMgr_ReAlloc(r.data->skins, sizeof(SpSkin*) * (size_t)(r.data->skinsCount + 1));
    if (!grown)
    {
        SpSkin_Dispose(skin);
        return false;
    }
    r.data->skins = grown;
    r.data->skins[r.data->skinsCount++] = skin;
    if (strcmp(skin->name, "default") == 0) r.data->defaultSkin = skin;
    return true;
}

// ------------------------------------------------------------ animations

void ReadCurve(json_object* key, SpTimeline* t, int frame)
{
    json_object* c = Get(key, "curve");
    if (!c) return;
    float* out = t->curves + frame * 4;
    if (json_object_is_type(c, json_type_string))
    {
        if (strcmp(json_object_get_string(c), "stepped") == 0) t->curveTypes[frame] = SP_CURVE_STEPPED;
        return;
    }
    if (json_object_is_type(c, json_type_array))
    {
        if (ArrayLength(c) < 4) return;
        for (int i = 0; i < 4; ++i) out[i] = ArrayFloat(c, i);
    }
    else if (json_object_is_type(c, json_type_double) || json_object_is_type(c, json_type_int))
    {
        out[0] = (float)json_object_get_double(c);
        out[1] = Float(key, "c2", 0);
        out[2] = Float(key, "c3", 1);
        out[3] = Float(key, "c4", 1);
    }
    else return;
    // The curve's x must run forward for it to be a function of time.
    for (int i = 0; i < 4; i += 2) out[i] = out[i] < 0 ? 0 : (out[i] > 1 ? 1 : out[i]);
    t->curveTypes[frame] = SP_CURVE_BEZIER;
}

SpTimeline* NewTimeline(int type, int index, int frames, int stride)
{
    SpTimeline* t = SP_NEW(SpTimeline);
    if (!t) return nullptr;
    t->type = type;
    t->index = index;
    t->frameCount = frames;
    t->stride = stride;
    t->frames = SP_ALLOC(float, (long long)frames * stride);
    t->curveTypes = SP_ALLOC(uint8_t, frames);
    t->curves = SP_ALLOC(float, (long long)frames * 4);
    if (!t->frames || !t->curveTypes || !t->curves)
    {
        SpFree(t->frames);
        SpFree(t->curveTypes);
        SpFree(t->curves);
        SpFree(t);
        return nullptr;
    }
    return t;
}

struct TimelineList
{
    SpTimeline** items = nullptr;
    int count = 0;
    bool Add(SpTimeline* t)
    {
        SpTimeline** grown = (SpTimeline**)MemMgr_ReAlloc(items, sizeof(SpTimeline*) * (size_t)(count + 1));
        if (!grown) return false;
        items = grown;
        items[count++] = t;
        return true;
    }
};

float FrameTime(json_object* key)
{
    float t = Float(key, "time", 0);
    return t < 0 ? 0 : t;
}

// Keys must be in time order for the search; a key earlier than its predecessor is
// taken at the predecessor's time.
float OrderedTime(json_object* key, const SpTimeline* t, int frame)
{
    float time = FrameTime(key);
    if (frame > 0 && time < t->frames[(frame - 1) * t->stride]) time = t->frames[(frame - 1) * t->stride];
    return time;
}

bool ReadBoneTimelines(Reader& r, json_object* bones, TimelineList& list, float& duration)
{
    if (!bones || !json_object_is_type(bones, json_type_object)) return true;
    json_object_object_foreach(bones, boneName, boneMap)
    {
        int boneIndex = SpSkeletonData_FindBoneIndex(r.data, boneName);
        if (boneIndex < 0)
        {
            SetError(r.json, "Bone not found: ", boneName);
            return false;
        }
        if (!json_object_is_type(boneMap, json_type_object)) continue;
        json_object_object_foreach(boneMap, timelineName, keys)
        {
            int n = ArrayLength(keys);
            if (n == 0) continue;
            int type;
            float def;
            if (strcmp(timelineName, "rotate") == 0) type = SP_TIMELINE_ROTATE, def = 0;
            else if (strcmp(timelineName, "translate") == 0) type = SP_TIMELINE_TRANSLATE, def = 0;
            else if (strcmp(timelineName, "scale") == 0) type = SP_TIMELINE_SCALE, def = 1;
            else if (strcmp(timelineName, "shear") == 0) type = SP_TIMELINE_SHEAR, def = 0;
            else continue;
            int stride = type == SP_TIMELINE_ROTATE ? 2 : 3;
            SpTimeline* t = NewTimeline(type, boneIndex, n, stride);
            if (!t || !list.Add(t))
            {
                SpTimeline_Dispose(t);
                return false;
            }
            float scale = type == SP_TIMELINE_TRANSLATE ? r.json->scale : 1;
            for (int i = 0; i < n; ++i)
            {
                json_object* key = json_object_array_get_idx(keys, (size_t)i);
                float* f = t->frames + i * stride;
                f[0] = OrderedTime(key, t, i);
                if (type == SP_TIMELINE_ROTATE) f[1] = Float(key, "angle", Float(key, "value", 0));
                else
                {
                    f[1] = Float(key, "x", def) * scale;
                    f[2] = Float(key, "y", def) * scale;
                }
                if (i < n - 1) ReadCurve(key, t, i);
            }
            if (t->frames[(n - 1) * stride] > duration) duration = t->frames[(n - 1) * stride];
        }
    }
    return true;
}

bool ReadSlotTimelines(Reader& r, json_object* slots, TimelineList& list, float& duration)
{
    if (!slots || !json_object_is_type(slots, json_type_object)) return true;
    json_object_object_foreach(slots, slotName, slotMap)
    {
        int slotIndex = SpSkeletonData_FindSlotIndex(r.data, slotName);
        if (slotIndex < 0)
        {
            SetError(r.json, "Slot not found: ", slotName);
            return false;
        }
        if (!json_object_is_type(slotMap, json_type_object)) continue;
        json_object_object_foreach(slotMap, timelineName, keys)
        {
            int n = ArrayLength(keys);
            if (n == 0) continue;
            SpTimeline* t = nullptr;
            if (strcmp(timelineName, "attachment") == 0)
            {
                t = NewTimeline(SP_TIMELINE_ATTACHMENT, slotIndex, n, 1);
                if (t) t->names = SP_ALLOC(char*, n);
                if (!t || !t->names || !list.Add(t))
                {
                    SpTimeline_Dispose(t);
                    return false;
                }
                for (int i = 0; i < n; ++i)
                {
                    json_object* key = json_object_array_get_idx(keys, (size_t)i);
                    t->frames[i] = OrderedTime(key, t, i);
                    t->names[i] = Spine_StrDup(String(key, "name", nullptr));
                }
            }
            else if (strcmp(timelineName, "color") == 0 || strcmp(timelineName, "twoColor") == 0)
            {
                bool two = timelineName[0] == 't';
                int stride = two ? 8 : 5;
                t = NewTimeline(two ? SP_TIMELINE_TWOCOLOR : SP_TIMELINE_COLOR, slotIndex, n, stride);
                if (!t || !list.Add(t))
                {
                    SpTimeline_Dispose(t);
                    return false;
                }
                for (int i = 0; i < n; ++i)
                {
                    json_object* key = json_object_array_get_idx(keys, (size_t)i);
                    float* f = t->frames + i * stride;
                    f[0] = OrderedTime(key, t, i);
                    SpColor c = {1, 1, 1, 1}, d = {0, 0, 0, 1};
                    ReadColor(key, two ? "light" : "color", c, true);
                    if (two) ReadColor(key, "dark", d, false);
                    f[1] = c.r, f[2] = c.g, f[3] = c.b, f[4] = c.a;
                    if (two) f[5] = d.r, f[6] = d.g, f[7] = d.b;
                    if (i < n - 1) ReadCurve(key, t, i);
                }
            }
            else continue;
            if (t->frames[(n - 1) * t->stride] > duration) duration = t->frames[(n - 1) * t->stride];
        }
    }
    return true;
}

bool ReadDrawOrder(Reader& r, json_object* keys, TimelineList& list, float& duration)
{
    int n = ArrayLength(keys);
    if (n == 0) return true;
    int slots = r.data->slotsCount;
    SpTimeline* t = NewTimeline(SP_TIMELINE_DRAWORDER, 0, n, 1);
    if (t) t->drawOrders = SP_ALLOC(int*, n);
    if (!t || !t->drawOrders || !list.Add(t))
    {
        SpTimeline_Dispose(t);
        return false;
    }
    for (int i = 0; i < n; ++i)
    {
        json_object* key = json_object_array_get_idx(keys, (size_t)i);
        t->frames[i] = OrderedTime(key, t, i);
        json_object* offsets = Get(key, "offsets");
        int m = ArrayLength(offsets);
        if (m == 0) continue; // the setup order
        int* order = SP_ALLOC(int, slots);
        int* unchanged = SP_ALLOC(int, slots);
        bool ok = order && unchanged;
        for (int s = 0; ok && s < slots; ++s) order[s] = -1;
        int original = 0, unchangedCount = 0;
        for (int k = 0; ok && k < m; ++k)
        {
            json_object* off = json_object_array_get_idx(offsets, (size_t)k);
            int slot = SpSkeletonData_FindSlotIndex(r.data, String(off, "slot", ""));
            if (slot < 0 || slot < original)
            {
                ok = false;
                break;
            }
            while (original != slot) unchanged[unchangedCount++] = original++;
            long long to = (long long)original + Int(off, "offset", 0);
            if (to < 0 || to >= slots || order[to] != -1)
            {
                ok = false;
                break;
            }
            order[to] = original++;
        }
        while (ok && original < slots) unchanged[unchangedCount++] = original++;
        for (int s = slots - 1; ok && s >= 0; --s)
            if (order[s] == -1)
            {
                if (unchangedCount == 0) ok = false;
                else order[s] = unchanged[--unchangedCount];
            }
        SpFree(unchanged);
        if (!ok)
        {
            SpFree(order);
            SetError(r.json, "Invalid draw order", nullptr);
            return false;
        }
        t->drawOrders[i] = order;
    }
    if (t->frames[n - 1] > duration) duration = t->frames[n - 1];
    return true;
}

bool ReadEvents(Reader& r, json_object* keys, TimelineList& list, float& duration)
{
    int n = ArrayLength(keys);
    if (n == 0) return true;
    SpTimeline* t = NewTimeline(SP_TIMELINE_EVENT, 0, n, 1);
    if (t) t->events = SP_ALLOC(SpEvent*, n);
    if (!t || !t->events || !list.Add(t))
    {
        SpTimeline_Dispose(t);
        return false;
    }
    const SpineCallbacks& cb = Spine_GetCallbacks();
    for (int i = 0; i < n; ++i)
    {
        json_object* key = json_object_array_get_idx(keys, (size_t)i);
        const char* name = String(key, "name", "");
        SpEventData* ed = SpSkeletonData_FindEvent(r.data, name);
        if (!ed)
        {
            SetError(r.json, "Event not found: ", name);
            return false;
        }
        t->frames[i] = OrderedTime(key, t, i);
        SpEvent* e = cb.createEvent ? cb.createEvent(ed, t->frames[i]) : SpEvent_CreateDefault(ed, t->frames[i]);
        if (!e) return false;
        e->intValue = Int(key, "int", ed->intValue);
        e->floatValue = Float(key, "float", ed->floatValue);
        const char* s = String(key, "string", ed->stringValue);
        e->stringValue = Spine_StrDup(s);
        t->events[i] = e;
    }
    if (t->frames[n - 1] > duration) duration = t->frames[n - 1];
    return true;
}

bool ReadAnimation(Reader& r, const char* name, json_object* map)
{
    TimelineList list;
    float duration = 0;
    json_object* drawOrder = Get(map, "drawOrder");
    if (!drawOrder) drawOrder = Get(map, "draworder");
    bool ok = ReadBoneTimelines(r, Get(map, "bones"), list, duration) &&
              ReadSlotTimelines(r, Get(map, "slots"), list, duration) &&
              ReadDrawOrder(r, drawOrder, list, duration) && ReadEvents(r, Get(map, "events"), list, duration);
    SpAnimation* a = ok ? SP_NEW(SpAnimation) : nullptr;
    SpAnimation** grown = a ? (SpAnimation**)MemMgr_ReAlloc(r.data->animations,
                                                           sizeof(SpAnimation*) * (size_t)(r.data->animationsCount + 1))
                            : nullptr;
    if (!grown)
    {
        for (int i = 0; i < list.count; ++i) SpTimeline_Dispose(list.items[i]);
        SpFree(list.items);
        SpFree(a);
        return false;
    }
    a->name = Spine_StrDup(name);
    a->duration = duration;
    a->timelines = list.items;
    a->timelinesCount = list.count;
    r.data->animations = grown;
    r.data->animations[r.data->animationsCount++] = a;
    return true;
}

// ------------------------------------------------------------ the skeleton

bool ReadBones(Reader& r, json_object* bones)
{
    int n = ArrayLength(bones);
    r.data->bones = SP_ALLOC(SpBoneData*, n);
    if (!r.data->bones) return false;
    float scale = r.json->scale;
    for (int i = 0; i < n; ++i)
    {
        json_object* map = json_object_array_get_idx(bones, (size_t)i);
        const char* name = String(map, "name", nullptr);
        if (!name)
        {
            SetError(r.json, "Bone without a name", nullptr);
            return false;
        }
        SpBoneData* parent = nullptr;
        if (const char* parentName = String(map, "parent", nullptr))
        {
            parent = SpSkeletonData_FindBone(r.data, parentName);
            if (!parent)
            {
                SetError(r.json, "Parent bone not found: ", parentName);
                return false;
            }
        }
        else if (i > 0)
        {
            SetError(r.json, "Bone without a parent: ", name);
            return false;
        }
        SpBoneData* b = SP_NEW(SpBoneData);
        if (!b) return false;
        b->index = i;
        b->name = Spine_StrDup(name);
        b->parent = parent;
        b->length = Float(map, "length", 0) * scale;
        b->x = Float(map, "x", 0) * scale;
        b->y = Float(map, "y", 0) * scale;
        b->rotation = Float(map, "rotation", 0);
        b->scaleX = Float(map, "scaleX", 1);
        b->scaleY = Float(map, "scaleY", 1);
        b->shearX = Float(map, "shearX", 0);
        b->shearY = Float(map, "shearY", 0);
        r.data->bones[r.data->bonesCount++] = b;
    }
    return true;
}

bool ReadSlots(Reader& r, json_object* slots)
{
    int n = ArrayLength(slots);
    r.data->slots = SP_ALLOC(SpSlotData*, n);
    if (!r.data->slots) return false;
    for (int i = 0; i < n; ++i)
    {
        json_object* map = json_object_array_get_idx(slots, (size_t)i);
        const char* name = String(map, "name", nullptr);
        const char* boneName = String(map, "bone", "");
        SpBoneData* bone = SpSkeletonData_FindBone(r.data, boneName);
        if (!name || !bone)
        {
            SetError(r.json, "Slot bone not found: ", boneName);
            return false;
        }
        SpSlotData* s = SP_NEW(SpSlotData);
        if (!s) return false;
        s->index = i;
        s->name = Spine_StrDup(name);
        s->boneData = bone;
        s->color = {1, 1, 1, 1};
        ReadColor(map, "color", s->color, true);
        s->darkColor = {0, 0, 0, 1};
        s->hasDarkColor = ReadColor(map, "dark", s->darkColor, false);
        s->attachmentName = Spine_StrDup(String(map, "attachment", nullptr));
        const char* blend = String(map, "blend", "normal");
        s->blendMode = strcmp(blend, "additive") == 0   ? SP_BLEND_ADDITIVE
                       : strcmp(blend, "multiply") == 0 ? SP_BLEND_MULTIPLY
                       : strcmp(blend, "screen") == 0   ? SP_BLEND_SCREEN
                                                        : SP_BLEND_NORMAL;
        r.data->slots[r.data->slotsCount++] = s;
    }
    return true;
}

bool ReadSkins(Reader& r, json_object* skins)
{
    if (!skins) return true;
    if (json_object_is_type(skins, json_type_array))
    {
        for (int i = 0, n = ArrayLength(skins); i < n; ++i)
        {
            json_object* map = json_object_array_get_idx(skins, (size_t)i);
            SpSkin* skin = SpSkin_Create(String(map, "name", ""));
            if (!skin || !AddSkin(r, skin)) return false;
            if (!ReadSkinAttachments(r, skin, Get(map, "attachments"))) return false;
        }
        return true;
    }
    if (!json_object_is_type(skins, json_type_object)) return true;
    json_object_object_foreach(skins, skinName, slotsMap)
    {
        SpSkin* skin = SpSkin_Create(skinName);
        if (!skin || !AddSkin(r, skin)) return false;
        if (!ReadSkinAttachments(r, skin, slotsMap)) return false;
    }
    return true;
}

bool ReadEventData(Reader& r, json_object* events)
{
    if (!events || !json_object_is_type(events, json_type_object)) return true;
    int n = json_object_object_length(events);
    r.data->events = SP_ALLOC(SpEventData*, n);
    if (!r.data->events) return false;
    json_object_object_foreach(events, name, map)
    {
        SpEventData* e = SP_NEW(SpEventData);
        if (!e) return false;
        e->name = Spine_StrDup(name);
        e->intValue = Int(map, "int", 0);
        e->floatValue = Float(map, "float", 0);
        e->stringValue = Spine_StrDup(String(map, "string", nullptr));
        r.data->events[r.data->eventsCount++] = e;
    }
    return true;
}

bool ReadAll(Reader& r, json_object* root)
{
    json_object* skeleton = Get(root, "skeleton");
    r.data->version = Spine_StrDup(String(skeleton, "spine", ""));
    r.data->hash = Spine_StrDup(String(skeleton, "hash", ""));
    r.data->x = Float(skeleton, "x", 0);
    r.data->y = Float(skeleton, "y", 0);
    r.data->width = Float(skeleton, "width", 0);
    r.data->height = Float(skeleton, "height", 0);
    if (!ReadBones(r, Get(root, "bones")) || !ReadSlots(r, Get(root, "slots")) ||
        !ReadEventData(r, Get(root, "events")))
        return false;
    // Clipping attachments name their end slot, so slots come before skins.
    if (!ReadSkins(r, Get(root, "skins"))) return false;
    json_object* animations = Get(root, "animations");
    if (animations && json_object_is_type(animations, json_type_object))
    {
        json_object_object_foreach(animations, name, map)
        {
            if (!ReadAnimation(r, name, map)) return false;
        }
    }
    return true;
}
} // namespace

SpSkeletonJson* SpSkeletonJson_Create(SpAtlas* atlas)
{
    SpSkeletonJson* json = SP_NEW(SpSkeletonJson);
    if (!json) return nullptr;
    json->atlas = atlas;
    json->scale = 1;
    return json;
}

void SpSkeletonJson_Dispose(SpSkeletonJson* json)
{
    if (!json) return;
    SpFree(json->error);
    SpFree(json);
}

SpSkeletonData* SpSkeletonJson_ReadSkeletonData(SpSkeletonJson* json, const char* text, int length)
{
    if (!json) return nullptr;
    SpFree(json->error);
    json->error = nullptr;
    if (!text || length < 0)
    {
        SetError(json, "No skeleton text", nullptr);
        return nullptr;
    }
    json_tokener* tok = json_tokener_new_ex(kMaxDepth);
    if (!tok)
    {
        SetError(json, "Out of memory", nullptr);
        return nullptr;
    }
    json_object* root = json_tokener_parse_ex(tok, text, length);
    json_tokener_error err = json_tokener_get_error(tok);
    if (!root || err != json_tokener_success || !json_object_is_type(root, json_type_object))
    {
        SetError(json, "Invalid skeleton JSON: ",
                 err != json_tokener_success ? json_tokener_error_desc(err) : "not an object");
        json_object_put(root);
        json_tokener_free(tok);
        return nullptr;
    }
    json_tokener_free(tok);
    SpSkeletonData* data = SP_NEW(SpSkeletonData);
    Reader r{json, data};
    bool ok = data && ReadAll(r, root);
    json_object_put(root);
    if (!ok)
    {
        if (!json->error) SetError(json, "Invalid skeleton data", nullptr);
        SpSkeletonData_Dispose(data);
        return nullptr;
    }
    if (!data->bonesCount)
    {
        SetError(json, "Skeleton without bones", nullptr);
        SpSkeletonData_Dispose(data);
        return nullptr;
    }
    return data;
}
