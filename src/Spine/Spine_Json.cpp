// The JSON skeleton reader (json-c), for the 3.8 form and the 4.0-4.2 forms.
//
// The form is the file's: a "skeleton" header whose "spine" version starts with "4"
// is read as 4.x, anything else as 3.x. What differs:
//   curves     3.x: "curve" is "stepped", [cx1, cy1, cx2, cy2] or a number cx1 with
//              "c2", "c3", "c4", normalised to the key's span, one for all values;
//              4.x: "stepped" or four numbers per value in absolute time and value.
//   rotation   3.x keys turn the short way between keys ("angle"); 4.x keys turn by
//              the difference ("value").
//   slots      3.x "color", "twoColor"; 4.x "rgba", "rgb", "alpha", "rgba2", "rgb2"
//              (either set is read in either form).
//   bones      4.x also "translatex", "translatey", "scalex", "scaley", "shearx",
//              "sheary"; the inherit mode is "transform" (4.2: "inherit", which
//              4.2 animations also key).
//   mixes      3.x "rotateMix", "translateMix", "scaleMix", "shearMix"; 4.x
//              "mixRotate", "mixX", "mixY", "mixScaleX", "mixScaleY", "mixShearY".
//   paths      3.x animation "paths" (keys "position", "spacing"); 4.x "path"
//              (keys "value").
//   deforms    3.x animation "deform" {skin {slot {attachment: keys}}}; 4.x
//              "attachments" {skin {slot {attachment {"deform": keys,
//              "sequence": keys}}}}.
//   physics    4.2 "physics" constraints and their animation timelines ("inertia",
//              "strength", "damping", "mass", "wind", "gravity", "mix", "reset"; the
//              constraint "" keys every constraint whose property is global).
// Skins: the array form (3.8, 4.x, with the 4.x "bones", "ik", "transform", "path",
// "physics" lists) and the older object form. Attachments: region, mesh, linkedmesh,
// boundingbox, clipping and path (regions and meshes find their atlas region by path,
// else by name; a 4.1 "sequence" names a region per frame, keyed in the 4.1
// "attachments" section); point attachments and other types are skipped.
//
// Every count, index and size taken from the file is checked against what the text
// holds (and a mesh's vertices against its 16-bit triangles) before it is used;
// numbers become integers only once they are known to fit.
#include "Spine/Spine_Internal.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Passed to json_tokener_new_ex as the nesting limit. A text nested deeper than this ends in a
// tokener error, which SpSkeletonJson_ReadSkeletonData reports like other malformed text.
constexpr int kMaxDepth = 128;
// 65536 vertices have indices 0 to 65535, the full range of uint16_t, so a triangle index checked
// against the vertex count survives the narrowing in ReadAttachment.
constexpr int kMaxVertices = 65536; // triangles index vertices with 16 bits

// A mesh read without geometry, waiting for ResolveLinkedMeshes to copy its parent's. The entry
// owns nothing: the mesh sits in a skin, and the strings belong to the parsed JSON tree, so
// entries must be used up before the root is released.
struct LinkedMesh
{
    SpMeshAttachment* mesh;
    // Null stands for the data's default skin.
    const char* skin; // the text's, alive while the root is
    int slotIndex;
    const char* parent;
    // When true the mesh answers to the deform timelines of its parent's timelineAttachment; when
    // false it answers to its own.
    bool inheritTimelines;
};

// State of one read, living on the stack of SpSkeletonJson_ReadSkeletonData. That function
// disposes of data on failure, so a reader that has hung a half-filled record on data can simply
// return false and leave the cleanup to it.
struct Reader
{
    SpSkeletonJson* json;
    SpSkeletonData* data;
    // Set by ReadAll before the first section is read; the section readers branch on it to choose
    // key names, defaults and the curve form.
    bool v4;
    // Grown by ReadAttachment, walked by ResolveLinkedMeshes, and freed by
    // SpSkeletonJson_ReadSkeletonData whether or not the read succeeds.
    LinkedMesh* linked = nullptr;
    int linkedCount = 0;
};

// The old message is freed before the new one is formatted, so neither a nor b may point into
// json->error; ReadAnimation copies the text out first for this reason. A null argument prints as
// nothing, and a message longer than 511 characters is cut.
void SetError(SpSkeletonJson* json, const char* format, const char* a = nullptr, const char* b = nullptr)
{
    SpFree(json->error);
    char buf[512];
    snprintf(buf, sizeof buf, format, a ? a : "", b ? b : "");
    json->error = Spine_StrDup(buf);
}

// Null covers three cases: o is not an object, the key is absent, or its value is JSON null, which
// json-c represents as a null pointer. The result is borrowed from o and must not be released by
// the caller.
json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (!o || !json_object_is_type(o, json_type_object)) return nullptr;
    return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

// The type is checked because json-c would otherwise convert on request: its get_double turns the
// string "12" into 12. Here a quoted number counts as no number, and the caller's default applies.
bool IsNumber(json_object* v)
{
    return v && (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int));
}

// Clamping comes before the cast because a double outside float's range has no defined conversion.
// A value of 1e300 becomes 1e30, well under float's limit of about 3.4e38; infinities and NaN
// become def instead.
float ToFloat(double d, float def)
{
    if (!std::isfinite(d)) return def;
    if (d > 1e30) d = 1e30;
    if (d < -1e30) d = -1e30;
    return (float)d;
}

float Float(json_object* o, const char* key, float def)
{
    json_object* v = Get(o, key);
    return IsNumber(v) ? ToFloat(json_object_get_double(v), def) : def;
}

// Goes through double, so a fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2. A number
// that does not fit gives def, not a clamped value.
int Int(json_object* o, const char* key, int def)
{
    json_object* v = Get(o, key);
    if (!IsNumber(v)) return def;
    double d = json_object_get_double(v);
    // Written as a negated range so that NaN, for which both comparisons are false, also takes the
    // default. Both ends are excluded, so 2147483647 itself falls back to def.
    if (!(d > -2147483648.0 && d < 2147483647.0)) return def;
    return (int)d;
}

// Accepts JSON booleans and, for tolerance, numbers, where anything but 0 is true. A string such
// as "true" is neither and yields def.
bool Bool(json_object* o, const char* key, bool def)
{
    json_object* v = Get(o, key);
    if (!v) return def;
    if (json_object_is_type(v, json_type_boolean)) return json_object_get_boolean(v) != 0;
    if (IsNumber(v)) return json_object_get_double(v) != 0;
    return def;
}

// The pointer belongs to the JSON value and dies with the root. What outlives the read is
// therefore copied with Spine_StrDup; LinkedMesh may keep the raw pointer because its entries are
// resolved while the root is alive.
const char* String(json_object* o, const char* key, const char* def)
{
    json_object* v = Get(o, key);
    if (!v || !json_object_is_type(v, json_type_string)) return def;
    return json_object_get_string(v);
}

// Returns 0 to 255, or -1 for a character that is not a hex digit. Each digit shifts the earlier
// one up four bits: "8f" gives 8, then 8 * 16 + 15 = 143. Both letter cases are accepted.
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
    // With alpha wanted, eight digits or six will do, and six leave alpha at 1. Without alpha only
    // six pass, so an "rrggbbaa" string given for an rgb colour is refused, not shortened.
    if (n != (withAlpha ? 8u : 6u) && !(withAlpha && n == 6)) return false;
    // Channels are collected here and copied to c only after the last digit pair has parsed, so a
    // bad digit leaves the caller's colour untouched. "ff8000" gives 1, 128/255 (about 0.502), 0
    // and alpha 1.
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

// On false c keeps what it held, so callers fill in the default colour first and may ignore the
// result. ReadSlots does use the result, to tell whether a slot has a dark colour.
bool ReadColor(json_object* o, const char* key, SpColor& c, bool withAlpha)
{
    const char* s = String(o, key, nullptr);
    return s && ParseColor(s, c, withAlpha);
}

// A missing value or one of another type counts as an empty array, which lets callers loop without
// a check of their own. The cast fits: the text's length is an int and an element takes at least
// one byte of it.
int ArrayLength(json_object* a)
{
    return a && json_object_is_type(a, json_type_array) ? (int)json_object_array_length(a) : 0;
}

// The caller must know that a is an array, usually by having taken a nonzero ArrayLength from it.
// An element that is not a number reads as 0 and is not an error; use ArrayIndex where a wrong
// value has to be refused.
float ArrayFloat(json_object* a, int i)
{
    json_object* v = json_object_array_get_idx(a, (size_t)i);
    return IsNumber(v) ? ToFloat(json_object_get_double(v), 0) : 0;
}

// A whole number in [0, limit) at a[i]; false for anything else.
bool ArrayIndex(json_object* a, int i, int limit, int* out)
{
    json_object* v = json_object_array_get_idx(a, (size_t)i);
    if (!IsNumber(v)) return false;
    const double d = json_object_get_double(v);
    // limit itself is excluded, a fraction such as 1.5 is refused and not rounded, and NaN fails
    // the negated range test. The comparison is done on the double, so the cast below sees only
    // values that fit an int.
    if (!(d >= 0 && d < (double)limit) || d != floor(d)) return false;
    *out = (int)d;
    return true;
}

template <typename T> bool Append(T**& items, int& count, T* item)
{
    // The new block goes into a local first, so a failed allocation does not overwrite the list
    // pointer with null. On failure items and count are unchanged and item still belongs to the
    // caller, who must dispose of it.
    T** grown = (T**)MemMgr_ReAlloc(items, sizeof(T*) * (size_t)(count + 1));
    if (!grown) return false;
    items = grown;
    items[count++] = item;
    return true;
}

// A new constraint record named from its map and kept in its list; null when
// memory runs out.
template <typename T> T* AddConstraint(T**& items, int& count, json_object* map)
{
    // Once Append succeeds the record belongs to the skeleton data. Readers that fail later on its
    // bones or target return false without freeing it, and it goes when the data is disposed of.
    T* c = SP_NEW(T);
    if (!c || !Append(items, count, c))
    {
        // A plain free is enough here, since the record has no name or array of its own yet.
        SpFree(c);
        return nullptr;
    }
    c->name = Spine_StrDup(String(map, "name", ""));
    return c;
}

// ------------------------------------------------------------ attachments

// Reads "vertices" for vertexCount vertices: weighted when the array is longer than
// two floats a vertex (per vertex a bone count, then bone index, x, y, weight each).
bool ReadVertices(Reader& r, json_object* map, SpVertexAttachment* v, int vertexCount)
{
    // Any arrays allocated here hang on v at once, even when the result is false; the caller then
    // releases the whole attachment. r.data->bones must already be complete, because weighted
    // vertices are checked against its count.
    json_object* arr = Get(map, "vertices");
    const int n = ArrayLength(arr);
    // Checked before the count is doubled, so the product cannot overflow: at most 131072. The
    // count can come straight from the file's "vertexCount", hence the test for negatives too.
    if (vertexCount < 0 || vertexCount > kMaxVertices) return false;
    // Length of the posed output, x and y per vertex, whatever the number of bones that influence
    // a vertex.
    v->worldVerticesLength = vertexCount * 2;
    // An attachment starts out following its own deform timelines; ResolveLinkedMeshes changes
    // this for linked meshes that inherit.
    v->timelineAttachment = v;
    // The length alone tells the two layouts apart. Four vertices take 8 numbers when unweighted;
    // with one bone each they take 4 * (1 + 4) = 20. With no vertices and no numbers this branch
    // succeeds with an empty list, as SP_ALLOC still returns a block for a count of 0.
    if (n == vertexCount * 2)
    {
        v->vertices = SP_ALLOC(float, n);
        if (!v->vertices) return false;
        for (int i = 0; i < n; ++i) v->vertices[i] = ArrayFloat(arr, i);
        v->verticesCount = n;
        return true;
    }
    // Each vertex takes at least one float, each bone of it four.
    if (n < vertexCount) return false;
    // Both arrays get n elements, an upper bound that needs no first pass over the data: a number
    // of the source goes to just one of them, counts and bone indices to bones, x, y and weight to
    // vertices.
    v->bones = SP_ALLOC(int, n);
    v->vertices = SP_ALLOC(float, n);
    if (!v->bones || !v->vertices) return false;
    int i = 0, done = 0;
    while (i < n && done < vertexCount)
    {
        int count = 0;
        // After the count at i there are n - i - 1 numbers left, and a bone takes four. The extra
        // 1 is there because ArrayIndex excludes its limit. With n = 20 and i = 0, 19 / 4 = 4, so
        // counts 0 to 4 pass. This bound keeps the inner loop's i + 3 inside the array.
        const int limit = (n - i - 1) / 4 + 1;
        if (!ArrayIndex(arr, i++, limit, &count)) return false;
        // bones becomes a run per vertex, the count and then that many bone indices, while
        // vertices holds the matching x, y, weight triples in the same order. A reader must walk
        // both together.
        v->bones[v->bonesCount++] = count;
        for (int k = 0; k < count; ++k)
        {
            int bone = 0;
            if (!ArrayIndex(arr, i, r.data->bonesCount, &bone)) return false;
            v->bones[v->bonesCount++] = bone;
            v->vertices[v->verticesCount++] = ArrayFloat(arr, i + 1);
            v->vertices[v->verticesCount++] = ArrayFloat(arr, i + 2);
            v->vertices[v->verticesCount++] = ArrayFloat(arr, i + 3);
            i += 4;
        }
        ++done;
    }
    // Both must hold: running out of numbers before the last vertex and having numbers left after
    // it are equally signs of a wrong count.
    return done == vertexCount && i == n;
}

// A sequence frame's region name: the path, then the frame number padded to
// "digits" (a path of any length: a cut name would find another region).
std::string FrameName(const char* path, int digits, long long frame)
{
    // The width pads with zeros but does not cut: path "run_" with digits 2 gives "run_03" for
    // frame 3 and "run_123" for frame 123. With digits 0 the number stands bare, "run_3".
    char number[32];
    snprintf(number, sizeof number, "%0*lld", digits, frame);
    return std::string(path) + number;
}

// The atlas region an attachment draws: its path, or for a sequence its setup frame.
SpAtlasRegion* FindRegion(Reader& r, json_object* map, const char* path)
{
    // With a sequence the bare path need not name a region, so the lookup uses a frame's name. The
    // first region is wanted before the attachment is created, which is why ReadAttachment calls
    // this ahead of ReadSequence.
    json_object* sequence = Get(map, "sequence");
    if (!sequence) return SpAtlas_FindRegion(r.json->atlas, path);
    int digits = Int(sequence, "digits", 0);
    // Held to 0 to 9 just as ReadSequence does it; the two must agree or they would build
    // different names for the same frame.
    digits = digits < 0 ? 0 : (digits > 9 ? 9 : digits);
    // Widened before the addition, as two ints from the file could overflow when summed. A start
    // of 1 and a setup of 0 give frame 1.
    const long long frame = (long long)Int(sequence, "start", 1) + Int(sequence, "setup", 0);
    return SpAtlas_FindRegion(r.json->atlas, FrameName(path, digits, frame).c_str());
}

// A region's or mesh's sequence: every frame's region found (path, then the frame
// number padded to "digits"); null without one, false (the error set) when a frame's
// region is missing or the count is no count.
bool ReadSequence(Reader& r, json_object* map, const char* path, SpSequence** out)
{
    *out = nullptr;
    json_object* sequence = Get(map, "sequence");
    if (!sequence) return true;
    const int count = Int(sequence, "count", 0);
    // The count sizes an allocation and a loop of atlas lookups, so it is bounded before either.
    if (count < 1 || count > 65536)
    {
        SetError(r.json, "Invalid sequence: %s", path);
        return false;
    }
    int digits = Int(sequence, "digits", 0);
    digits = digits < 0 ? 0 : (digits > 9 ? 9 : digits);
    SpSequence* q = SP_NEW(SpSequence);
    if (!q || !(q->regions = SP_ALLOC(SpAtlasRegion*, count)))
    {
        SpFree(q);
        return false;
    }
    q->count = count;
    q->start = Int(sequence, "start", 1);
    q->digits = digits;
    const int setup = Int(sequence, "setup", 0);
    // Kept to an index the regions array has: with a count of 5, a setup of 9 becomes 4 and a
    // setup of -2 becomes 0.
    q->setupIndex = setup < 0 ? 0 : (setup >= count ? count - 1 : setup);
    // The frames are looked up now so that a missing image fails the load with its name, not
    // during playback. Frame i is numbered start + i, in long long because start may be close to
    // the int limit.
    for (int i = 0; i < count; ++i)
    {
        const std::string name = FrameName(path, digits, (long long)q->start + i);
        if (!(q->regions[i] = SpAtlas_FindRegion(r.json->atlas, name.c_str())))
        {
            SetError(r.json, "Region not found: %.480s", name.c_str());
            // The regions come from the atlas, so only the array of pointers and the sequence
            // record are freed. *out is still null at this point.
            SpFree(q->regions);
            SpFree(q);
            return false;
        }
    }
    *out = q;
    return true;
}

// Null with the error set, or null with no error for a type that is skipped.
SpAttachment* ReadAttachment(Reader& r, json_object* map, int slotIndex, const char* keyName)
{
    // The key in the skin is the fallback for the name, and the name is the fallback for the path.
    // An entry "head" with neither field is thus called "head" and looks for the region "head".
    const char* name = String(map, "name", keyName);
    const char* type = String(map, "type", "region");
    const char* path = String(map, "path", name);
    if (strcmp(type, "region") == 0)
    {
        // Looked up before the attachment exists, so this failure has nothing to release.
        SpAtlasRegion* region = FindRegion(r, map, path);
        if (!region)
        {
            SetError(r.json, "Region not found: %s", path);
            return nullptr;
        }
        SpRegionAttachment* a = SpRegionAttachment_Create(name);
        if (!a) return nullptr;
        a->path = Spine_StrDup(path);
        a->x = Float(map, "x", 0);
        a->y = Float(map, "y", 0);
        a->scaleX = Float(map, "scaleX", 1);
        a->scaleY = Float(map, "scaleY", 1);
        a->rotation = Float(map, "rotation", 0);
        a->width = Float(map, "width", 32);
        a->height = Float(map, "height", 32);
        ReadColor(map, "color", a->color, true);
        // Region and offsets come after the position, scale, rotation and size have been read,
        // because the corner offsets are worked out from those values.
        SpRegionAttachment_SetRegion(a, region);
        SpRegionAttachment_UpdateOffset(a);
        if (!ReadSequence(r, map, path, &a->sequence))
        {
            // By now the attachment holds its own name and path, so it is let go through
            // SpAttachment_Release and not by freeing the record alone.
            SpAttachment_Release(&a->super);
            return nullptr;
        }
        return &a->super;
    }
    const bool linked = strcmp(type, "linkedmesh") == 0;
    if (strcmp(type, "mesh") == 0 || linked)
    {
        SpAtlasRegion* region = FindRegion(r, map, path);
        if (!region)
        {
            SetError(r.json, "Region not found: %s", path);
            return nullptr;
        }
        SpMeshAttachment* m = SP_NEW(SpMeshAttachment);
        if (!m) return nullptr;
        m->super.super.name = Spine_StrDup(name);
        m->super.super.type = SP_ATTACHMENT_MESH;
        m->super.timelineAttachment = &m->super;
        m->path = Spine_StrDup(path);
        m->rendererObject = region;
        // White is set first because ReadColor leaves the colour alone when the key is missing or
        // malformed.
        m->color = {1, 1, 1, 1};
        ReadColor(map, "color", m->color, true);
        m->width = Float(map, "width", 0);
        m->height = Float(map, "height", 0);
        if (!ReadSequence(r, map, path, &m->sequence))
        {
            SpAttachment_Release(&m->super.super);
            return nullptr;
        }
        if (linked)
        {
            const char* parent = String(map, "parent", nullptr);
            LinkedMesh* grown =
                parent ? (LinkedMesh*)MemMgr_ReAlloc(r.linked, sizeof(LinkedMesh) * (size_t)(r.linkedCount + 1))
                       : nullptr;
            if (!grown)
            {
                SpAttachment_Release(&m->super.super);
                SetError(r.json, "Linked mesh without a parent: %s", name);
                return nullptr;
            }
            r.linked = grown;
            // The same setting goes by two names, "timelines" in 4.x and "deform" in 3.x, and is
            // on when absent.
            const bool inherit = r.v4 ? Bool(map, "timelines", true) : Bool(map, "deform", true);
            r.linked[r.linkedCount++] = {m, String(map, "skin", nullptr), slotIndex, parent, inherit};
            // Returned with regionUVs still null. ResolveLinkedMeshes reads that as "not resolved
            // yet" when this mesh is in turn the parent of another.
            return &m->super.super;
        }
        json_object* uvs = Get(map, "uvs");
        const int uvCount = ArrayLength(uvs);
        json_object* tris = Get(map, "triangles");
        const int triCount = ArrayLength(tris);
        const int hull = Int(map, "hull", 0);
        // The tests run left to right and the cheap ones guard the costly one: ReadVertices
        // allocates only once the UV count is even and within range. A quad passes with 8 UV
        // numbers (4 vertices), 6 triangle indices and a hull of at most 4.
        bool ok = (uvCount & 1) == 0 && uvCount / 2 <= kMaxVertices && triCount % 3 == 0 && hull >= 0 &&
                  hull <= uvCount / 2 && ReadVertices(r, map, &m->super, uvCount / 2);
        if (ok)
        {
            // The file counts hull vertices; the field counts floats, so 4 becomes 8.
            m->hullLength = hull * 2;
            m->regionUVs = SP_ALLOC(float, uvCount);
            m->triangles = SP_ALLOC(uint16_t, triCount);
            ok = m->regionUVs && m->triangles;
        }
        for (int i = 0; ok && i < uvCount; ++i) m->regionUVs[i] = ArrayFloat(uvs, i);
        for (int i = 0; ok && i < triCount; ++i)
        {
            int t = 0;
            // Checked against the vertex count, not just 16 bits: with 4 vertices an index of 4
            // fails the mesh. Later code can then index vertices and UVs without testing again.
            if (!ArrayIndex(tris, i, uvCount / 2, &t)) ok = false;
            else m->triangles[i] = (uint16_t)t;
        }
        if (!ok)
        {
            // Released before the message is written, which works because name points into the
            // JSON text and not at the mesh's own copy.
            SpAttachment_Release(&m->super.super);
            SetError(r.json, "Invalid mesh: %s", name);
            return nullptr;
        }
        // Counts indices, not triangles: 6 for a quad made of two triangles.
        m->trianglesCount = triCount;
        // Comes last because it maps regionUVs into the atlas region, and needs both in place
        // along with the vertex length that ReadVertices set.
        SpMeshAttachment_UpdateUVs(m);
        return &m->super.super;
    }
    const bool clipping = strcmp(type, "clipping") == 0, pathType = strcmp(type, "path") == 0;
    if (strcmp(type, "boundingbox") == 0 || clipping || pathType)
    {
        // The three records differ in size but begin with an SpVertexAttachment, so name, type and
        // vertices are filled through that view. The type set below is what later tells them
        // apart, and it has to match the record allocated here.
        SpVertexAttachment* v = clipping   ? (SpVertexAttachment*)SP_NEW(SpClippingAttachment)
                                : pathType ? (SpVertexAttachment*)SP_NEW(SpPathAttachment)
                                           : (SpVertexAttachment*)SP_NEW(SpBoundingBoxAttachment);
        if (!v) return nullptr;
        v->super.name = Spine_StrDup(name);
        v->super.type = clipping ? SP_ATTACHMENT_CLIPPING : pathType ? SP_ATTACHMENT_PATH : SP_ATTACHMENT_BOUNDING_BOX;
        const int vertexCount = Int(map, "vertexCount", 0);
        bool ok = ReadVertices(r, map, v, vertexCount);
        if (ok && pathType)
        {
            // Knots of three vertices, at least two of them; a length per curve.
            auto* p = (SpPathAttachment*)v;
            p->closed = Bool(map, "closed", false);
            p->constantSpeed = Bool(map, "constantSpeed", true);
            json_object* lengths = Get(map, "lengths");
            const int n = ArrayLength(lengths);
            // The allocation is the last term, so it happens only after the counts agree. A path
            // of 12 vertices has 4 knots and needs exactly 4 lengths; 3 vertices are refused even
            // though they divide by three.
            ok = vertexCount >= 6 && vertexCount % 3 == 0 && n == vertexCount / 3 &&
                 (p->lengths = SP_ALLOC(float, n)) != nullptr;
            for (int i = 0; ok && i < n; ++i) p->lengths[i] = ArrayFloat(lengths, i);
            // Set after the lengths are filled in, so the count is nonzero only when the array is
            // complete.
            if (ok) p->lengthsCount = n;
        }
        if (!ok)
        {
            SpAttachment_Release(&v->super);
            SetError(r.json, "Invalid vertices: %s", name);
            return nullptr;
        }
        if (clipping)
        {
            // The slot is found by name, so slots must already be read. Without an "end" the field
            // is null.
            const char* end = String(map, "end", nullptr);
            ((SpClippingAttachment*)v)->endSlot = end ? SpSkeletonData_FindSlot(r.data, end) : nullptr;
        }
        return &v->super;
    }
    return nullptr; // a type this runtime does not show: skipped
}

bool ReadSkinAttachments(Reader& r, SpSkin* skin, json_object* slotsMap)
{
    // A skin without attachments is valid, so a missing or mistyped map counts as success.
    if (!slotsMap || !json_object_is_type(slotsMap, json_type_object)) return true;
    json_object_object_foreach(slotsMap, slotName, attachments)
    {
        int slotIndex = SpSkeletonData_FindSlotIndex(r.data, slotName);
        if (slotIndex < 0)
        {
            SetError(r.json, "Skin slot not found: %s", slotName);
            return false;
        }
        if (!json_object_is_type(attachments, json_type_object)) continue;
        json_object_object_foreach(attachments, attName, attMap)
        {
            if (!json_object_is_type(attMap, json_type_object)) continue;
            // ReadAttachment returns null both for a failure and for a type it skips, and the
            // error text is what tells them apart. It is cleared before each attachment so that an
            // older message cannot turn a skip into a failure.
            SpFree(r.json->error);
            r.json->error = nullptr;
            SpAttachment* a = ReadAttachment(r, attMap, slotIndex, attName);
            if (!a)
            {
                if (r.json->error) return false;
                continue;
            }
            // Filed under the skin's key, which may differ from the attachment's own name. Linked
            // mesh parents and deform timelines are later looked up by this same key and slot
            // index.
            SpSkin_SetAttachment(skin, slotIndex, attName, a);
        }
    }
    return true;
}

// Takes over the skin: it is either listed in the data or disposed of here. Callers add a skin
// before filling it, so a failure halfway through its attachments needs no cleanup of theirs.
bool AddSkin(Reader& r, SpSkin* skin)
{
    if (!Append(r.data->skins, r.data->skinsCount, skin))
    {
        SpSkin_Dispose(skin);
        return false;
    }
    if (strcmp(skin->name, "default") == 0) r.data->defaultSkin = skin;
    return true;
}

// The 4.x skin's own bones and constraints.
bool ReadSkinParts(Reader& r, SpSkin* skin, json_object* map)
{
    // The lists hold borrowed pointers to bones and constraints of the data, so those sections
    // must have been read before. A name that is not found fails the load.
    json_object* bones = Get(map, "bones");
    for (int i = 0, n = ArrayLength(bones); i < n; ++i)
    {
        const char* name = json_object_get_string(json_object_array_get_idx(bones, (size_t)i));
        SpBoneData* bone = SpSkeletonData_FindBone(r.data, name);
        if (!bone)
        {
            SetError(r.json, "Skin bone not found: %s", name);
            return false;
        }
        if (!Append(skin->bones, skin->bonesCount, bone)) return false;
    }
    // The order matters: the position in this list is the k tested by the four searches below, so
    // that a single one of them runs for a given kind.
    const char* kinds[4] = {"ik", "transform", "path", "physics"};
    for (int k = 0; k < 4; ++k)
    {
        json_object* list = Get(map, kinds[k]);
        for (int i = 0, n = ArrayLength(list); i < n; ++i)
        {
            const char* name = json_object_get_string(json_object_array_get_idx(list, (size_t)i));
            void* found = nullptr;
            for (int c = 0; k == 0 && c < r.data->ikConstraintsCount; ++c)
                if (name && strcmp(r.data->ikConstraints[c]->name, name) == 0) found = r.data->ikConstraints[c];
            for (int c = 0; k == 1 && c < r.data->transformConstraintsCount; ++c)
                if (name && strcmp(r.data->transformConstraints[c]->name, name) == 0)
                    found = r.data->transformConstraints[c];
            for (int c = 0; k == 2 && c < r.data->pathConstraintsCount; ++c)
                if (name && strcmp(r.data->pathConstraints[c]->name, name) == 0) found = r.data->pathConstraints[c];
            for (int c = 0; k == 3 && c < r.data->physicsConstraintsCount; ++c)
                if (name && strcmp(r.data->physicsConstraints[c]->name, name) == 0)
                    found = r.data->physicsConstraints[c];
            if (!found)
            {
                SetError(r.json, "Skin constraint not found: %s", name);
                return false;
            }
            // The four kinds go into one list of untyped pointers. The pointer itself is the
            // identity, and no kind is stored beside it.
            if (!Append(skin->constraints, skin->constraintsCount, found)) return false;
        }
    }
    return true;
}

// Linked meshes take their parent's vertices, triangles and UV layout (over their own
// region) once every skin is read; a parent that is itself linked is resolved first.
bool ResolveLinkedMeshes(Reader& r)
{
    // Works in passes, as a parent may come later in the list than its child. If A links to B, B
    // links to the plain mesh C, and A is listed first, pass one skips A and resolves B, and pass
    // two resolves A.
    int left = r.linkedCount;
    bool* done = SP_ALLOC(bool, r.linkedCount);
    if (r.linkedCount && !done) return false;
    while (left > 0)
    {
        int progress = 0;
        for (int i = 0; i < r.linkedCount; ++i)
        {
            if (done[i]) continue;
            const LinkedMesh& l = r.linked[i];
            SpSkin* skin = l.skin ? SpSkeletonData_FindSkin(r.data, l.skin) : r.data->defaultSkin;
            if (!skin)
            {
                SetError(r.json, "Skin not found: %s", l.skin ? l.skin : "default");
                SpFree(done);
                return false;
            }
            // Looked up in the child's slot, under the parent's key in the chosen skin. The type
            // test is needed before the cast below, since another kind of attachment may be filed
            // there.
            SpAttachment* a = SpSkin_GetAttachment(skin, l.slotIndex, l.parent);
            if (!a || a->type != SP_ATTACHMENT_MESH)
            {
                SetError(r.json, "Parent mesh not found: %s", l.parent);
                SpFree(done);
                return false;
            }
            auto* parent = (SpMeshAttachment*)a;
            if (!parent->regionUVs) continue; // a linked parent not yet resolved
            SpMeshAttachment* m = l.mesh;
            const SpVertexAttachment& pv = parent->super;
            // UVs take two floats per vertex just like the posed output, so one length serves for
            // both.
            const int uvCount = pv.worldVerticesLength;
            // bones stays null for an unweighted parent. That null is what marks a mesh as
            // unweighted, for example in ReadDeformKeys, so an empty array here would change how
            // the vertices are read.
            m->super.bones = pv.bones ? SP_ALLOC(int, pv.bonesCount) : nullptr;
            m->super.vertices = SP_ALLOC(float, pv.verticesCount);
            m->regionUVs = SP_ALLOC(float, uvCount);
            m->triangles = SP_ALLOC(uint16_t, parent->trianglesCount);
            // Arrays already allocated stay on the mesh and go when the data is disposed of; only
            // done is local to this function.
            if ((pv.bones && !m->super.bones) || !m->super.vertices || !m->regionUVs || !m->triangles)
            {
                SpFree(done);
                return false;
            }
            if (pv.bones) memcpy(m->super.bones, pv.bones, sizeof(int) * (size_t)pv.bonesCount);
            memcpy(m->super.vertices, pv.vertices, sizeof(float) * (size_t)pv.verticesCount);
            memcpy(m->regionUVs, parent->regionUVs, sizeof(float) * (size_t)uvCount);
            memcpy(m->triangles, parent->triangles, sizeof(uint16_t) * (size_t)parent->trianglesCount);
            m->super.bonesCount = pv.bonesCount;
            m->super.verticesCount = pv.verticesCount;
            m->super.worldVerticesLength = pv.worldVerticesLength;
            m->trianglesCount = parent->trianglesCount;
            m->hullLength = parent->hullLength;
            // Takes the parent's timelineAttachment, not the parent itself. The parent was
            // resolved first, so along a chain of inheriting meshes this already points at the one
            // whose timelines they share.
            m->super.timelineAttachment = l.inheritTimelines ? pv.timelineAttachment : &m->super;
            // The copied layout is the parent's but the region is the mesh's own, so the final UVs
            // have to be worked out anew.
            SpMeshAttachment_UpdateUVs(m);
            done[i] = true;
            --left;
            ++progress;
        }
        // A pass that resolves nothing would repeat for ever. Since missing skins and parents have
        // already failed above, what is left can only be meshes that wait on each other.
        if (!progress)
        {
            SetError(r.json, "Linked meshes that link each other: %s", r.linked[0].parent);
            SpFree(done);
            return false;
        }
    }
    SpFree(done);
    return true;
}

// ------------------------------------------------------------ animations

int InheritMode(const char* text)
{
    // Null and unknown words both mean normal. The bone reader and the "inherit" keys of
    // animations share this function, so setup pose and animation agree on the names.
    if (!text) return SP_INHERIT_NORMAL;
    if (strcmp(text, "onlyTranslation") == 0) return SP_INHERIT_ONLY_TRANSLATION;
    if (strcmp(text, "noRotationOrReflection") == 0) return SP_INHERIT_NO_ROTATION_OR_REFLECTION;
    if (strcmp(text, "noScale") == 0) return SP_INHERIT_NO_SCALE;
    if (strcmp(text, "noScaleOrReflection") == 0) return SP_INHERIT_NO_SCALE_OR_REFLECTION;
    return SP_INHERIT_NORMAL;
}


// Allocates zeroed storage for a timeline. Its frames are rows of stride floats with the time
// first. A translate with 3 keys has stride 3 and 2 values: 9 frame floats, 6 curve types and 24
// curve floats, four per value and key. frames must be at least 1, because TimelineList::Add reads
// the last row.
SpTimeline* NewTimeline(int type, int index, int frames, int stride, int values)
{
    SpTimeline* t = SP_NEW(SpTimeline);
    if (!t) return nullptr;
    t->type = type;
    t->index = index;
    t->frameCount = frames;
    t->stride = stride;
    t->values = values;
    t->frames = SP_ALLOC(float, (long long)frames * stride);
    // A timeline without curved values still gets one curve slot per key, so these arrays exist
    // for all types.
    t->curveTypes = SP_ALLOC(uint8_t, (long long)frames * (values > 0 ? values : 1));
    t->curves = SP_ALLOC(float, (long long)frames * (values > 0 ? values : 1) * 4);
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

// Gathers an animation's timelines and its longest time. It has no destructor: ReadAnimation
// either hands items to the animation or disposes of the timelines itself.
struct TimelineList
{
    SpTimeline** items = nullptr;
    int count = 0;
    float duration = 0;
    // After true the list owns the timeline; after false the caller does. The readers add a
    // timeline before filling it, so that a failing key leaves nothing loose. The time seen here
    // is then still zero, which is why they raise duration again once the keys are in.
    bool Add(SpTimeline* t)
    {
        if (!Append(items, count, t)) return false;
        const float last = t->frames[(t->frameCount - 1) * t->stride];
        if (last > duration) duration = last;
        return true;
    }
};

// Keys must be in time order for the search; a key earlier than its predecessor is
// taken at the predecessor's time.
float OrderedTime(json_object* key, const SpTimeline* t, int frame)
{
    // Relies on the previous row being written already, so keys must be handled in ascending
    // order. Times 0, 0.5, 0.3 are stored as 0, 0.5, 0.5, and a negative time becomes 0.
    float time = Float(key, "time", 0);
    if (time < 0) time = 0;
    if (frame > 0 && time < t->frames[(frame - 1) * t->stride]) time = t->frames[(frame - 1) * t->stride];
    return time;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The curve from key frame to the next, per value, as absolute Bezier points.
void ReadCurve(Reader& r, json_object* key, SpTimeline* t, int frame)
{
    // Reads the row after this key's, so it may run only once the keys are filled, and not for the
    // last key. A missing or unusable curve leaves the zeroed curve type as NewTimeline made it.
    json_object* c = Get(key, "curve");
    if (!c) return;
    const int values = t->values;
    uint8_t* types = t->curveTypes + frame * values;
    float* out = t->curves + frame * values * 4;
    if (json_object_is_type(c, json_type_string))
    {
        // Applies to all curved values of the key. A different word leaves the curve type as it
        // was.
        if (strcmp(json_object_get_string(c), "stepped") == 0)
            for (int v = 0; v < values; ++v) types[v] = SP_CURVE_STEPPED;
        return;
    }
    const float t0 = t->frames[frame * t->stride], t1 = t->frames[(frame + 1) * t->stride];
    // The values at both ends of the span. A deform row holds just a time, its shapes being stored
    // elsewhere, so its one curve runs from 0 to 1 as the share of the next shape.
    auto ends = [&](int v, float* a, float* b) {
        if (t->type == SP_TIMELINE_DEFORM) *a = 0, *b = 1;
        else *a = t->frames[frame * t->stride + 1 + v], *b = t->frames[(frame + 1) * t->stride + 1 + v];
    };
    if (r.v4)
    {
        const int n = ArrayLength(c);
        // Four numbers per value, one value after another. The bound asks for a full group, so a
        // two-value timeline with just 4 numbers gets a curve for its first value and keeps the
        // default for the second.
        for (int v = 0; v < values && v * 4 + 3 < n; ++v)
        {
            // The control times are held within the span so that the curve does not run back in
            // time. The control values are left free, since a curve may overshoot both keys.
            out[v * 4] = Clamp(ArrayFloat(c, v * 4), t0, t1);
            out[v * 4 + 1] = ArrayFloat(c, v * 4 + 1);
            out[v * 4 + 2] = Clamp(ArrayFloat(c, v * 4 + 2), t0, t1);
            out[v * 4 + 3] = ArrayFloat(c, v * 4 + 3);
            types[v] = SP_CURVE_BEZIER;
        }
        return;
    }
    float n[4];
    if (json_object_is_type(c, json_type_array))
    {
        if (ArrayLength(c) < 4) return;
        for (int i = 0; i < 4; ++i) n[i] = ArrayFloat(c, i);
    }
    else if (IsNumber(c))
    {
        // The compact 3.x form: the number is cx1 and the other three have their own keys. Absent
        // ones default to 0, 1, 1, which puts the second control point at the end of the span.
        n[0] = ToFloat(json_object_get_double(c), 0);
        n[1] = Float(key, "c2", 0);
        n[2] = Float(key, "c3", 1);
        n[3] = Float(key, "c4", 1);
    }
    else return;
    // The curve's x must run forward for it to be a function of time.
    n[0] = Clamp(n[0], 0, 1);
    n[2] = Clamp(n[2], 0, 1);
    for (int v = 0; v < values; ++v)
    {
        float a, b;
        ends(v, &a, &b);
        // Turns the normalised points into the absolute form that 4.x files hold, so playback
        // needs one form. For a span from 1 to 3 seconds with values 10 to 20, cx1 = 0.25 gives a
        // time of 1.5 and cy1 = 0.5 gives a value of 15.
        out[v * 4] = t0 + n[0] * (t1 - t0);
        out[v * 4 + 1] = a + n[1] * (b - a);
        out[v * 4 + 2] = t0 + n[2] * (t1 - t0);
        out[v * 4 + 3] = a + n[3] * (b - a);
        types[v] = SP_CURVE_BEZIER;
    }
}

// Brings an angle into -180 to 180: 350 becomes -10, and 540 becomes 180. fmodf keeps the sign, so
// one correction by 360 is enough.
float WrapDegrees(float d)
{
    d = fmodf(d, 360.0f);
    if (d > 180) d -= 360;
    else if (d < -180) d += 360;
    return d;
}

// A timeline of `values` curved values and `extras` stepped ones per key, read by
// `read` (key, out values then extras). 3.x rotations are unwrapped so the short way
// between keys is the plain difference.
template <typename F>
bool ReadKeys(Reader& r, json_object* keys, int type, int index, int values, int extras, TimelineList& list, F read)
{
    // An empty or missing key list succeeds without adding a timeline, so a caller that wants to
    // touch the new one must check that the list grew, as ReadSequenceKeys does.
    const int n = ArrayLength(keys);
    if (n == 0) return true;
    const int stride = 1 + values + extras;
    SpTimeline* t = NewTimeline(type, index, n, stride, values);
    if (!t || !list.Add(t))
    {
        SpTimeline_Dispose(t);
        return false;
    }
    for (int i = 0; i < n; ++i)
    {
        json_object* key = json_object_array_get_idx(keys, (size_t)i);
        float* f = t->frames + i * stride;
        // The time is stored before the next key is read, since OrderedTime compares against the
        // row before.
        f[0] = OrderedTime(key, t, i);
        read(key, f + 1);
        // f[1 - stride] is the value in the previous row, already unwrapped, so turns add up over
        // the keys. From 170 to -170 the difference of -340 wraps to 20 and the key is stored as
        // 190.
        if (type == SP_TIMELINE_ROTATE && !r.v4 && i > 0) f[1] = f[1 - stride] + WrapDegrees(f[1] - f[1 - stride]);
    }
    // A second pass, because a curve needs the time and values of both its keys. It stops before
    // the last key, which has no successor.
    for (int i = 0; i + 1 < n; ++i) ReadCurve(r, json_object_array_get_idx(keys, (size_t)i), t, i);
    // The times do not decrease, so the last row holds the timeline's longest time.
    if (list.duration < t->frames[(n - 1) * stride]) list.duration = t->frames[(n - 1) * stride];
    return true;
}

bool ReadBoneTimelines(Reader& r, json_object* bones, TimelineList& list)
{
    if (!bones || !json_object_is_type(bones, json_type_object)) return true;
    json_object_object_foreach(bones, boneName, boneMap)
    {
        // An unknown bone fails the load, whereas an unknown property name under a known bone is
        // passed over without an error.
        const int boneIndex = SpSkeletonData_FindBoneIndex(r.data, boneName);
        if (boneIndex < 0)
        {
            SetError(r.json, "Bone not found: %s", boneName);
            return false;
        }
        if (!json_object_is_type(boneMap, json_type_object)) continue;
        json_object_object_foreach(boneMap, name, keys)
        {
            if (strcmp(name, "inherit") == 0)
            {
                // Stepped: the mode column is not curved.
                if (!ReadKeys(r, keys, SP_TIMELINE_INHERIT, boneIndex, 0, 1, list, [](json_object* key, float* out) {
                        // The mode is kept as a float in the frame row; small whole numbers are
                        // exact in a float.
                        out[0] = (float)InheritMode(String(key, "inherit", "normal"));
                    }))
                    return false;
                continue;
            }
            // One row per property: its key, the timeline type, the value a key has when it gives
            // none, and whether it holds x and y or a single value. Scale defaults to 1, which
            // changes nothing, and the others to 0.
            struct
            {
                const char* name;
                int type;
                float def;
                bool pair;
            } const kinds[] = {
                {"rotate", SP_TIMELINE_ROTATE, 0, false},       {"translate", SP_TIMELINE_TRANSLATE, 0, true},
                {"translatex", SP_TIMELINE_TRANSLATE_X, 0, false}, {"translatey", SP_TIMELINE_TRANSLATE_Y, 0, false},
                {"scale", SP_TIMELINE_SCALE, 1, true},          {"scalex", SP_TIMELINE_SCALE_X, 1, false},
                {"scaley", SP_TIMELINE_SCALE_Y, 1, false},      {"shear", SP_TIMELINE_SHEAR, 0, true},
                {"shearx", SP_TIMELINE_SHEAR_X, 0, false},      {"sheary", SP_TIMELINE_SHEAR_Y, 0, false},
            };
            for (const auto& k : kinds)
            {
                if (strcmp(name, k.name) != 0) continue;
                const float def = k.def;
                const bool rotate = k.type == SP_TIMELINE_ROTATE;
                bool ok;
                if (k.pair)
                    ok = ReadKeys(r, keys, k.type, boneIndex, 2, 0, list, [&](json_object* key, float* out) {
                        out[0] = Float(key, "x", def);
                        out[1] = Float(key, "y", def);
                    });
                else
                    ok = ReadKeys(r, keys, k.type, boneIndex, 1, 0, list, [&](json_object* key, float* out) {
                        // In 3.x "angle" is tried first and "value" serves as a fallback; the
                        // other cases read "value" alone, with the property's default.
                        out[0] = rotate && !r.v4 ? Float(key, "angle", Float(key, "value", 0)) : Float(key, "value", def);
                    });
                if (!ok) return false;
            }
        }
    }
    return true;
}

bool ReadSlotTimelines(Reader& r, json_object* slots, TimelineList& list)
{
    if (!slots || !json_object_is_type(slots, json_type_object)) return true;
    json_object_object_foreach(slots, slotName, slotMap)
    {
        const int slotIndex = SpSkeletonData_FindSlotIndex(r.data, slotName);
        if (slotIndex < 0)
        {
            SetError(r.json, "Slot not found: %s", slotName);
            return false;
        }
        if (!json_object_is_type(slotMap, json_type_object)) continue;
        json_object_object_foreach(slotMap, name, keys)
        {
            const int n = ArrayLength(keys);
            if (n == 0) continue;
            bool ok = true;
            if (strcmp(name, "attachment") == 0)
            {
                // Stride 1 and no values: a row is just a time, so frames can be indexed by key
                // directly. What the slot shows from then on is in names.
                SpTimeline* t = NewTimeline(SP_TIMELINE_ATTACHMENT, slotIndex, n, 1, 0);
                if (t) t->names = SP_ALLOC(char*, n);
                // Add comes last in the test, so the list takes the timeline only when its names
                // array exists. In the other cases it is still this function's to dispose of.
                if (!t || !t->names || !list.Add(t))
                {
                    SpTimeline_Dispose(t);
                    return false;
                }
                for (int i = 0; i < n; ++i)
                {
                    json_object* key = json_object_array_get_idx(keys, (size_t)i);
                    t->frames[i] = OrderedTime(key, t, i);
                    // A key with no name, or with JSON null for it, passes null on in place of an
                    // attachment name.
                    t->names[i] = Spine_StrDup(String(key, "name", nullptr));
                }
                list.duration = fmaxf(list.duration, t->frames[n - 1]);
            }
            else if (strcmp(name, "color") == 0 || strcmp(name, "rgba") == 0)
                ok = ReadKeys(r, keys, SP_TIMELINE_RGBA, slotIndex, 4, 0, list, [](json_object* key, float* out) {
                    // Filled anew for each key, so a missing or malformed colour gives white and
                    // not the colour of the key before.
                    SpColor c = {1, 1, 1, 1};
                    ReadColor(key, "color", c, true);
                    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
                });
            else if (strcmp(name, "rgb") == 0)
                ok = ReadKeys(r, keys, SP_TIMELINE_RGB, slotIndex, 3, 0, list, [](json_object* key, float* out) {
                    SpColor c = {1, 1, 1, 1};
                    ReadColor(key, "color", c, false);
                    out[0] = c.r, out[1] = c.g, out[2] = c.b;
                });
            else if (strcmp(name, "alpha") == 0)
                ok = ReadKeys(r, keys, SP_TIMELINE_ALPHA, slotIndex, 1, 0, list,
                              [](json_object* key, float* out) { out[0] = Float(key, "value", 0); });
            else if (strcmp(name, "twoColor") == 0 || strcmp(name, "rgba2") == 0 || strcmp(name, "rgb2") == 0)
            {
                // The dark colour has no alpha in either form, so the row holds 7 values or 6:
                // light r, g, b, alpha if present, then dark r, g, b. The count given to ReadKeys
                // must match what the reader function writes.
                const bool alpha = strcmp(name, "rgb2") != 0;
                ok = ReadKeys(r, keys, alpha ? SP_TIMELINE_RGBA2 : SP_TIMELINE_RGB2, slotIndex, alpha ? 7 : 6, 0, list,
                              [alpha](json_object* key, float* out) {
                                  SpColor c = {1, 1, 1, 1}, d = {0, 0, 0, 1};
                                  ReadColor(key, "light", c, alpha);
                                  ReadColor(key, "dark", d, false);
                                  int i = 0;
                                  out[i++] = c.r, out[i++] = c.g, out[i++] = c.b;
                                  if (alpha) out[i++] = c.a;
                                  out[i++] = d.r, out[i++] = d.g, out[i++] = d.b;
                              });
            }
            if (!ok) return false;
        }
    }
    return true;
}

// Returns the position in the data's list, which is what a timeline stores as its index. The match
// is exact and the first one wins; -1 means not found.
template <typename T> int FindConstraint(T** items, int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (strcmp(items[i]->name, name) == 0) return i;
    return -1;
}

// "physics": {constraint or "": {property: keys, "reset": keys}}.
bool ReadPhysicsTimelines(Reader& r, json_object* physics, TimelineList& list)
{
    if (!physics || !json_object_is_type(physics, json_type_object)) return true;
    static const struct
    {
        const char* key;
        int type;
        float value; // a key's value when it has none
    } kProperties[] = {
        {"inertia", SP_TIMELINE_PHYSICS_INERTIA, 0}, {"strength", SP_TIMELINE_PHYSICS_STRENGTH, 0},
        {"damping", SP_TIMELINE_PHYSICS_DAMPING, 0}, {"mass", SP_TIMELINE_PHYSICS_MASS, 0},
        {"wind", SP_TIMELINE_PHYSICS_WIND, 0},       {"gravity", SP_TIMELINE_PHYSICS_GRAVITY, 0},
        {"mix", SP_TIMELINE_PHYSICS_MIX, 1}};
    json_object_object_foreach(physics, name, timelines)
    {
        // Stays -1 for the empty name, the mark for a timeline that addresses no single
        // constraint. The test of name[0] skips the lookup in that case, so only a name that is
        // given can be reported as missing.
        int index = -1;
        if (name[0] &&
            (index = FindConstraint(r.data->physicsConstraints, r.data->physicsConstraintsCount, name)) < 0)
        {
            SetError(r.json, "Physics constraint not found: %s", name);
            return false;
        }
        if (!json_object_is_type(timelines, json_type_object)) continue;
        json_object_object_foreach(timelines, kind, keys)
        {
            // A reset is an event in time with no value, so it is read apart from the properties,
            // with rows of stride 1 and no curves.
            if (strcmp(kind, "reset") == 0)
            {
                const int n = ArrayLength(keys);
                if (n == 0) continue;
                SpTimeline* t = NewTimeline(SP_TIMELINE_PHYSICS_RESET, index, n, 1, 0);
                if (!t || !list.Add(t))
                {
                    SpTimeline_Dispose(t);
                    return false;
                }
                for (int i = 0; i < n; ++i)
                    t->frames[i] = OrderedTime(json_object_array_get_idx(keys, (size_t)i), t, i);
                list.duration = fmaxf(list.duration, t->frames[n - 1]);
                continue;
            }
            for (const auto& p : kProperties)
            {
                if (strcmp(kind, p.key) != 0) continue;
                const float value = p.value;
                if (!ReadKeys(r, keys, p.type, index, 1, 0, list,
                              [value](json_object* key, float* out) { out[0] = Float(key, "value", value); }))
                    return false;
            }
        }
    }
    return true;
}

bool ReadConstraintTimelines(Reader& r, json_object* map, TimelineList& list)
{
    json_object* ik = Get(map, "ik");
    if (ik && json_object_is_type(ik, json_type_object))
    {
        json_object_object_foreach(ik, name, keys)
        {
            const int index = FindConstraint(r.data->ikConstraints, r.data->ikConstraintsCount, name);
            if (index < 0)
            {
                SetError(r.json, "IK constraint not found: %s", name);
                return false;
            }
            // Mix and softness are interpolated along their curves; bend direction, compress and
            // stretch are switches and go in as three stepped extras. The row is thus time plus
            // five floats, in this order.
            if (!ReadKeys(r, keys, SP_TIMELINE_IK, index, 2, 3, list, [](json_object* key, float* out) {
                    out[0] = Float(key, "mix", 1);
                    out[1] = Float(key, "softness", 0);
                    out[2] = Bool(key, "bendPositive", true) ? 1.0f : -1.0f;
                    out[3] = Bool(key, "compress", false);
                    out[4] = Bool(key, "stretch", false);
                }))
                return false;
        }
    }
    json_object* transform = Get(map, "transform");
    if (transform && json_object_is_type(transform, json_type_object))
    {
        json_object_object_foreach(transform, name, keys)
        {
            const int index =
                FindConstraint(r.data->transformConstraints, r.data->transformConstraintsCount, name);
            if (index < 0)
            {
                SetError(r.json, "Transform constraint not found: %s", name);
                return false;
            }
            const bool v4 = r.v4;
            if (!ReadKeys(r, keys, SP_TIMELINE_TRANSFORM, index, 6, 0, list, [v4](json_object* key, float* out) {
                    if (v4)
                    {
                        out[0] = Float(key, "mixRotate", 1);
                        out[1] = Float(key, "mixX", 1);
                        // mixY falls back to the mixX of the same key, not to 1, so out[1] has to
                        // be filled first. A key with just "mixX": 0.3 gives 0.3 for both. The
                        // scale pair works likewise.
                        out[2] = Float(key, "mixY", out[1]);
                        out[3] = Float(key, "mixScaleX", 1);
                        out[4] = Float(key, "mixScaleY", out[3]);
                        out[5] = Float(key, "mixShearY", 1);
                    }
                    else
                    {
                        out[0] = Float(key, "rotateMix", 1);
                        // 3.x has one mix for both axes. It is written to both columns, so
                        // playback can treat the two forms alike.
                        out[1] = out[2] = Float(key, "translateMix", 1);
                        out[3] = out[4] = Float(key, "scaleMix", 1);
                        out[5] = Float(key, "shearMix", 1);
                    }
                }))
                return false;
        }
    }
    json_object* path = Get(map, r.v4 ? "path" : "paths");
    // If the name expected for the form is absent, the other one is tried, so a path section is
    // found under either name.
    if (!path) path = Get(map, r.v4 ? "paths" : "path");
    if (path && json_object_is_type(path, json_type_object))
    {
        json_object_object_foreach(path, name, timelines)
        {
            const int index = FindConstraint(r.data->pathConstraints, r.data->pathConstraintsCount, name);
            if (index < 0)
            {
                SetError(r.json, "Path constraint not found: %s", name);
                return false;
            }
            if (!json_object_is_type(timelines, json_type_object)) continue;
            const bool v4 = r.v4;
            json_object_object_foreach(timelines, kind, keys)
            {
                bool ok = true;
                if (strcmp(kind, "position") == 0 || strcmp(kind, "spacing") == 0)
                {
                    const bool position = kind[0] == 'p';
                    ok = ReadKeys(r, keys, position ? SP_TIMELINE_PATH_POSITION : SP_TIMELINE_PATH_SPACING, index, 1,
                                  0, list, [&](json_object* key, float* out) {
                                      // The form decides which key is tried first: "value" in 4.x,
                                      // the property's own name in 3.x. The other is the fallback,
                                      // and 0 the last resort.
                                      out[0] = Float(key, v4 ? "value" : kind, Float(key, v4 ? kind : "value", 0));
                                  });
                }
                else if (strcmp(kind, "mix") == 0)
                    ok = ReadKeys(r, keys, SP_TIMELINE_PATH_MIX, index, 3, 0, list, [v4](json_object* key, float* out) {
                        if (v4)
                        {
                            out[0] = Float(key, "mixRotate", 1);
                            out[1] = Float(key, "mixX", 1);
                            out[2] = Float(key, "mixY", out[1]);
                        }
                        else
                        {
                            out[0] = Float(key, "rotateMix", 1);
                            out[1] = out[2] = Float(key, "translateMix", 1);
                        }
                    });
                if (!ok) return false;
            }
        }
    }
    return ReadPhysicsTimelines(r, Get(map, "physics"), list);
}

bool ReadDeformKeys(Reader& r, json_object* keys, int slotIndex, SpVertexAttachment* va, TimelineList& list)
{
    const int n = ArrayLength(keys);
    if (n == 0) return true;
    // Stride 1 with one curved value: the row holds the time, and the single curve drives the
    // blend between two whole shapes. The shapes themselves go into deforms.
    SpTimeline* t = NewTimeline(SP_TIMELINE_DEFORM, slotIndex, n, 1, 1);
    if (t) t->deforms = SP_ALLOC(float*, n);
    if (!t || !t->deforms || !list.Add(t))
    {
        SpTimeline_Dispose(t);
        return false;
    }
    // A linked mesh has its parent's vertices and weights by now, because ReadAll resolves links
    // before it reads animations. Without that, both the length and the weighted test below would
    // be wrong.
    const int length = SpVertexAttachment_DeformLength(va);
    t->attachment = va;
    t->deformLength = length;
    const bool weighted = va->bones != nullptr;
    for (int i = 0; i < n; ++i)
    {
        json_object* key = json_object_array_get_idx(keys, (size_t)i);
        t->frames[i] = OrderedTime(key, t, i);
        // Attached to the timeline as soon as it is allocated, so a later failure frees it with
        // the rest. It is zero-filled and covers the full length, as the file lists just the run
        // that changes.
        float* d = t->deforms[i] = SP_ALLOC(float, length);
        if (!d) return false;
        json_object* vertices = Get(key, "vertices");
        const int m = ArrayLength(vertices);
        const int offset = Int(key, "offset", 0);
        // Compares m with length - offset, since offset + m could overflow. For a length of 8 and
        // an offset of 6, two numbers fit and three are refused. With no numbers the offset is not
        // used and so not checked.
        if (m > 0 && (offset < 0 || offset > length || m > length - offset))
        {
            SetError(r.json, "Deform keys past the attachment's vertices: %s", va->super.name);
            return false;
        }
        for (int k = 0; k < m; ++k) d[offset + k] = ArrayFloat(vertices, k);
        // Unweighted shapes are stored as whole positions, so the setup vertices are added to the
        // differences read. Weighted ones stay differences per bone influence. A key without
        // "vertices" thus means the setup shape in both cases.
        if (!weighted)
            for (int k = 0; k < length; ++k) d[k] += va->vertices[k];
    }
    for (int i = 0; i + 1 < n; ++i) ReadCurve(r, json_object_array_get_idx(keys, (size_t)i), t, i);
    list.duration = fmaxf(list.duration, t->frames[n - 1]);
    return true;
}

int SequenceMode(const char* text)
{
    // The position in this table is returned as the mode, so its order must match the SP_SEQUENCE
    // values. Null and unknown words mean hold.
    static const char* const kModes[] = {"hold", "once", "loop", "pingpong", "onceReverse", "loopReverse",
                                         "pingpongReverse"};
    for (int i = 0; text && i < 7; ++i)
        if (strcmp(text, kModes[i]) == 0) return i;
    return SP_SEQUENCE_HOLD;
}

// A sequence attachment's frame keys (mode, index, delay; stepped).
bool ReadSequenceKeys(Reader& r, json_object* keys, int slotIndex, SpAttachment* a, const char* name,
                      TimelineList& list)
{
    // Called for attachments with and without sequence keys. This test comes first so that one
    // without such keys passes, even when it has no sequence or was not found in the skin.
    if (ArrayLength(keys) == 0) return true;
    const SpSequence* sequence = !a                              ? nullptr
                                 : a->type == SP_ATTACHMENT_REGION ? ((SpRegionAttachment*)a)->sequence
                                 : a->type == SP_ATTACHMENT_MESH   ? ((SpMeshAttachment*)a)->sequence
                                                                   : nullptr;
    if (!sequence)
    {
        SetError(r.json, "Sequence attachment not found: %s", name);
        return false;
    }
    const int count = sequence->count;
    const size_t before = (size_t)list.count;
    // No curved values and three stepped extras. The index is kept to the frames the sequence has
    // (with 8 frames, 12 becomes 7), and a negative delay becomes 0.
    if (!ReadKeys(r, keys, SP_TIMELINE_SEQUENCE, slotIndex, 0, 3, list, [count](json_object* key, float* out) {
            const int index = Int(key, "index", 0);
            const float delay = Float(key, "delay", 0);
            out[0] = (float)SequenceMode(String(key, "mode", "hold"));
            out[1] = (float)(index < 0 ? 0 : (index >= count ? count - 1 : index));
            out[2] = delay > 0 ? delay : 0;
        }))
        return false;
    // ReadKeys does not return the timeline, so it is picked up as the last entry, provided the
    // list grew.
    if ((size_t)list.count > before) list.items[list.count - 1]->sequenceAttachment = a;
    return true;
}

bool ReadDeforms(Reader& r, json_object* skins, TimelineList& list)
{
    if (!skins || !json_object_is_type(skins, json_type_object)) return true;
    json_object_object_foreach(skins, skinName, slots)
    {
        SpSkin* skin = SpSkeletonData_FindSkin(r.data, skinName);
        if (!skin)
        {
            SetError(r.json, "Deform skin not found: %s", skinName);
            return false;
        }
        if (!json_object_is_type(slots, json_type_object)) continue;
        json_object_object_foreach(slots, slotName, attachments)
        {
            const int slotIndex = SpSkeletonData_FindSlotIndex(r.data, slotName);
            if (slotIndex < 0)
            {
                SetError(r.json, "Deform slot not found: %s", slotName);
                return false;
            }
            if (!json_object_is_type(attachments, json_type_object)) continue;
            json_object_object_foreach(attachments, attachmentName, value)
            {
                SpAttachment* a = SpSkin_GetAttachment(skin, slotIndex, attachmentName);
                // An array is the 3.x form, the keys themselves; otherwise the keys sit under
                // "deform". For an array the later Get for "sequence" yields null, since an array
                // is not an object.
                json_object* keys = json_object_is_type(value, json_type_array) ? value : Get(value, "deform");
                // Must pass before the cast to SpVertexAttachment below: a region, for example,
                // has no vertices to deform.
                if (keys && !SpAttachment_IsVertex(a))
                {
                    SetError(r.json, "Deform attachment not found: %s", attachmentName);
                    return false;
                }
                if (keys && !ReadDeformKeys(r, keys, slotIndex, (SpVertexAttachment*)a, list)) return false;
                if (!ReadSequenceKeys(r, Get(value, "sequence"), slotIndex, a, attachmentName, list)) return false;
            }
        }
    }
    return true;
}

bool ReadDrawOrder(Reader& r, json_object* keys, TimelineList& list)
{
    int n = ArrayLength(keys);
    if (n == 0) return true;
    int slots = r.data->slotsCount;
    SpTimeline* t = NewTimeline(SP_TIMELINE_DRAWORDER, 0, n, 1, 0);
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
        // Leaves drawOrders[i] null, which is how a key says that the slots go back to their setup
        // order.
        if (m == 0) continue; // the setup order
        int* order = SP_ALLOC(int, slots);
        int* unchanged = SP_ALLOC(int, slots);
        bool ok = order && unchanged;
        // order maps a draw position to a slot index, and -1 marks a position nobody has taken.
        // Moved slots are placed first and the rest fill the gaps. With 4 slots and slot 0 moved
        // by 2, order[2] = 0 and slots 1, 2, 3 fill in to give 1, 2, 0, 3.
        for (int s = 0; ok && s < slots; ++s) order[s] = -1;
        int original = 0, unchangedCount = 0;
        for (int k = 0; ok && k < m; ++k)
        {
            json_object* off = json_object_array_get_idx(offsets, (size_t)k);
            int slot = SpSkeletonData_FindSlotIndex(r.data, String(off, "slot", ""));
            // original only moves forward, so the moved slots must be listed in setup order. This
            // also refuses a slot listed twice, because original has already passed it.
            if (slot < 0 || slot < original)
            {
                ok = false;
                break;
            }
            while (original != slot) unchanged[unchangedCount++] = original++;
            // Added in long long so that a huge offset cannot wrap round into a valid position.
            // The next test refuses positions outside the list and those already taken.
            long long to = (long long)original + Int(off, "offset", 0);
            if (to < 0 || to >= slots || order[to] != -1)
            {
                ok = false;
                break;
            }
            // original is stored and then stepped past, so the moved slot is not collected among
            // the unchanged ones.
            order[to] = original++;
        }
        while (ok && original < slots) unchanged[unchangedCount++] = original++;
        // Filled from the back, taking unchanged slots from the end, which keeps them in their
        // setup order relative to one another.
        for (int s = slots - 1; ok && s >= 0; --s)
            if (order[s] == -1)
            {
                if (unchangedCount == 0) ok = false;
                else order[s] = unchanged[--unchangedCount];
            }
        SpFree(unchanged);
        if (!ok)
        {
            // order is not yet part of the timeline here, so it has to be freed by hand.
            SpFree(order);
            SetError(r.json, "Invalid draw order");
            return false;
        }
        t->drawOrders[i] = order;
    }
    list.duration = fmaxf(list.duration, t->frames[n - 1]);
    return true;
}

bool ReadEvents(Reader& r, json_object* keys, TimelineList& list)
{
    int n = ArrayLength(keys);
    if (n == 0) return true;
    SpTimeline* t = NewTimeline(SP_TIMELINE_EVENT, 0, n, 1, 0);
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
            SetError(r.json, "Event not found: %s", name);
            return false;
        }
        // Written before the event is created, because the creation call takes the corrected time
        // and not the one in the file.
        t->frames[i] = OrderedTime(key, t, i);
        // The host may supply its own event objects through the createEvent callback; without one
        // the default is used. Both get the event's definition and the time, and the fields below
        // are filled in the same way.
        SpEvent* e = cb.createEvent ? cb.createEvent(ed, t->frames[i]) : SpEvent_CreateDefault(ed, t->frames[i]);
        if (!e) return false;
        // A key overrides only what it names: the integer, the float and the string each fall back
        // to the event's definition.
        e->intValue = Int(key, "int", ed->intValue);
        e->floatValue = Float(key, "float", ed->floatValue);
        const char* s = String(key, "string", ed->stringValue);
        e->stringValue = Spine_StrDup(s);
        t->events[i] = e;
    }
    list.duration = fmaxf(list.duration, t->frames[n - 1]);
    return true;
}

bool ReadAnimation(Reader& r, const char* name, json_object* map)
{
    TimelineList list;
    json_object* drawOrder = Get(map, "drawOrder");
    if (!drawOrder) drawOrder = Get(map, "draworder");
    json_object* deforms = Get(map, "deform");
    if (!deforms) deforms = Get(map, "attachments");
    // Stops at the first section that fails. Those before it have already added timelines to the
    // list, so the failure branch below has to dispose of however many there are.
    bool ok = ReadBoneTimelines(r, Get(map, "bones"), list) && ReadSlotTimelines(r, Get(map, "slots"), list) &&
              ReadConstraintTimelines(r, map, list) && ReadDeforms(r, deforms, list) &&
              ReadDrawOrder(r, drawOrder, list) && ReadEvents(r, Get(map, "events"), list);
    SpAnimation* a = ok ? SP_NEW(SpAnimation) : nullptr;
    if (!a || !Append(r.data->animations, r.data->animationsCount, a))
    {
        for (int i = 0; i < list.count; ++i) SpTimeline_Dispose(list.items[i]);
        SpFree(list.items);
        // Nothing has been moved into the animation yet, so freeing the record alone is enough;
        // the timelines were disposed of above.
        SpFree(a);
        if (r.json->error)
        {
            char what[400];
            // The message is copied because SetError frees json->error before it formats its
            // arguments. The copy is limited to 399 characters, which leaves room for the
            // animation's name.
            snprintf(what, sizeof what, "%s", r.json->error);
            SetError(r.json, "%s (in animation \"%s\")", what, name);
        }
        return false;
    }
    a->name = Spine_StrDup(name);
    a->duration = list.duration;
    a->timelines = list.items;
    a->timelinesCount = list.count;
    // Has to follow the two assignments above, as it works from the animation's timelines. The
    // animation is in the data's list by now, so a failure here is cleaned up with the data.
    return SpAnimation_IndexProperties(a);
}

// ------------------------------------------------------------ the skeleton

bool ReadBones(Reader& r, json_object* bones)
{
    int n = ArrayLength(bones);
    r.data->bones = SP_ALLOC(SpBoneData*, n);
    // A skeleton with no bones does not fail here, since SP_ALLOC returns a block for a count of
    // 0. SpSkeletonJson_ReadSkeletonData refuses it at the end with a message of its own.
    if (!r.data->bones) return false;
    for (int i = 0; i < n; ++i)
    {
        json_object* map = json_object_array_get_idx(bones, (size_t)i);
        const char* name = String(map, "name", nullptr);
        if (!name)
        {
            SetError(r.json, "Bone without a name");
            return false;
        }
        SpBoneData* parent = nullptr;
        if (const char* parentName = String(map, "parent", nullptr))
        {
            // The search covers the bones read so far, so a parent must be listed before its
            // children. Going through the array in order therefore meets a parent before the bones
            // that hang on it.
            parent = SpSkeletonData_FindBone(r.data, parentName);
            if (!parent)
            {
                SetError(r.json, "Parent bone not found: %s", parentName);
                return false;
            }
        }
        else if (i > 0)
        {
            SetError(r.json, "Bone without a parent: %s", name);
            return false;
        }
        SpBoneData* b = SP_NEW(SpBoneData);
        if (!b) return false;
        b->index = i;
        b->name = Spine_StrDup(name);
        b->parent = parent;
        b->length = Float(map, "length", 0);
        b->x = Float(map, "x", 0);
        b->y = Float(map, "y", 0);
        b->rotation = Float(map, "rotation", 0);
        b->scaleX = Float(map, "scaleX", 1);
        b->scaleY = Float(map, "scaleY", 1);
        b->shearX = Float(map, "shearX", 0);
        b->shearY = Float(map, "shearY", 0);
        // "inherit" wins when both names are present; "transform" is the older spelling and fills
        // in when it is absent.
        b->transformMode = InheritMode(String(map, "inherit", String(map, "transform", nullptr)));
        b->skinRequired = Bool(map, "skin", false);
        // The count goes up only when the bone is complete, so a lookup by name does not meet an
        // empty entry, and disposal sees just the bones that exist.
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
            SetError(r.json, "Slot bone not found: %s", boneName);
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
        // The flag tells a slot whose dark colour is given as black from one that has none, as
        // darkColor is black in both cases.
        s->hasDarkColor = ReadColor(map, "dark", s->darkColor, false);
        // Kept as a name, since the attachments are read later, with the skins.
        s->attachmentName = Spine_StrDup(String(map, "attachment", nullptr));
        const char* blend = String(map, "blend", "normal");
        // An unknown blend word falls back to normal and does not fail the load.
        s->blendMode = strcmp(blend, "additive") == 0   ? SP_BLEND_ADDITIVE
                       : strcmp(blend, "multiply") == 0 ? SP_BLEND_MULTIPLY
                       : strcmp(blend, "screen") == 0   ? SP_BLEND_SCREEN
                                                        : SP_BLEND_NORMAL;
        r.data->slots[r.data->slotsCount++] = s;
    }
    return true;
}

// A constraint's "bones" (each a bone of the data); false with the error set.
bool ReadConstraintBones(Reader& r, json_object* map, const char* constraint, SpBoneData*** out, int* count)
{
    json_object* bones = Get(map, "bones");
    const int n = ArrayLength(bones);
    // An empty list is refused here, so the constraint readers may use bones[0] without a check.
    if (n == 0)
    {
        SetError(r.json, "Constraint without bones: %s", constraint);
        return false;
    }
    // out and count point into a constraint record that the data already owns, so the array is not
    // freed here when a later name fails.
    if (!(*out = SP_ALLOC(SpBoneData*, n))) return false;
    for (int i = 0; i < n; ++i)
    {
        const char* name = json_object_get_string(json_object_array_get_idx(bones, (size_t)i));
        SpBoneData* bone = SpSkeletonData_FindBone(r.data, name);
        if (!bone)
        {
            SetError(r.json, "Constraint bone not found: %s (in %s)", name, constraint);
            return false;
        }
        (*out)[(*count)++] = bone;
    }
    return true;
}

bool ReadIkConstraints(Reader& r, json_object* list)
{
    for (int i = 0, n = ArrayLength(list); i < n; ++i)
    {
        json_object* map = json_object_array_get_idx(list, (size_t)i);
        SpIkConstraintData* c = AddConstraint(r.data->ikConstraints, r.data->ikConstraintsCount, map);
        if (!c) return false;
        if (!ReadConstraintBones(r, map, c->name, &c->bones, &c->bonesCount)) return false;
        // bones[1] is looked at only when there are two. The second bone has to be the direct
        // child of the first: a grandchild, or the same pair in reverse order, is refused.
        if (c->bonesCount > 2 || (c->bonesCount == 2 && c->bones[1]->parent != c->bones[0]))
        {
            SetError(r.json, "IK constraint bones must be one bone or a parent and its child: %s", c->name);
            return false;
        }
        const char* target = String(map, "target", "");
        if (!(c->target = SpSkeletonData_FindBone(r.data, target)))
        {
            SetError(r.json, "IK target bone not found: %s", target);
            return false;
        }
        c->order = Int(map, "order", 0);
        c->skinRequired = Bool(map, "skin", false);
        c->mix = Float(map, "mix", 1);
        c->softness = Float(map, "softness", 0);
        // Stored as 1 or -1, a factor; the IK timeline writes the same two values as floats.
        c->bendDirection = Bool(map, "bendPositive", true) ? 1 : -1;
        c->compress = Bool(map, "compress", false);
        c->stretch = Bool(map, "stretch", false);
        c->uniform = Bool(map, "uniform", false);
    }
    return true;
}

bool ReadTransformConstraints(Reader& r, json_object* list)
{
    for (int i = 0, n = ArrayLength(list); i < n; ++i)
    {
        json_object* map = json_object_array_get_idx(list, (size_t)i);
        SpTransformConstraintData* c = AddConstraint(r.data->transformConstraints, r.data->transformConstraintsCount, map);
        if (!c) return false;
        if (!ReadConstraintBones(r, map, c->name, &c->bones, &c->bonesCount)) return false;
        const char* target = String(map, "target", "");
        if (!(c->target = SpSkeletonData_FindBone(r.data, target)))
        {
            SetError(r.json, "Transform target bone not found: %s", target);
            return false;
        }
        c->order = Int(map, "order", 0);
        c->skinRequired = Bool(map, "skin", false);
        c->local = Bool(map, "local", false);
        c->relative = Bool(map, "relative", false);
        c->offsetRotation = Float(map, "rotation", 0);
        c->offsetX = Float(map, "x", 0);
        c->offsetY = Float(map, "y", 0);
        // The scale offsets default to 0 and not to 1, unlike the scale of a bone: they are
        // amounts to add.
        c->offsetScaleX = Float(map, "scaleX", 0);
        c->offsetScaleY = Float(map, "scaleY", 0);
        c->offsetShearY = Float(map, "shearY", 0);
        if (r.v4)
        {
            c->mixRotate = Float(map, "mixRotate", 1);
            c->mixX = Float(map, "mixX", 1);
            // A missing mixY repeats mixX, so mixX has to be read first; the scale mixes follow
            // the same rule.
            c->mixY = Float(map, "mixY", c->mixX);
            c->mixScaleX = Float(map, "mixScaleX", 1);
            c->mixScaleY = Float(map, "mixScaleY", c->mixScaleX);
            c->mixShearY = Float(map, "mixShearY", 1);
        }
        else
        {
            c->mixRotate = Float(map, "rotateMix", 1);
            c->mixX = c->mixY = Float(map, "translateMix", 1);
            c->mixScaleX = c->mixScaleY = Float(map, "scaleMix", 1);
            c->mixShearY = Float(map, "shearMix", 1);
        }
    }
    return true;
}

bool ReadPathConstraints(Reader& r, json_object* list)
{
    for (int i = 0, n = ArrayLength(list); i < n; ++i)
    {
        json_object* map = json_object_array_get_idx(list, (size_t)i);
        SpPathConstraintData* c = AddConstraint(r.data->pathConstraints, r.data->pathConstraintsCount, map);
        if (!c) return false;
        if (!ReadConstraintBones(r, map, c->name, &c->bones, &c->bonesCount)) return false;
        const char* target = String(map, "target", "");
        // A path constraint aims at a slot, not a bone, because the path is an attachment shown in
        // that slot. Slots must therefore be read before this section.
        if (!(c->target = SpSkeletonData_FindSlot(r.data, target)))
        {
            SetError(r.json, "Path target slot not found: %s", target);
            return false;
        }
        c->order = Int(map, "order", 0);
        c->skinRequired = Bool(map, "skin", false);
        const char* position = String(map, "positionMode", "percent");
        // An unknown word takes the same mode as a missing one, here percent; the spacing and
        // rotate modes below do likewise with length and tangent.
        c->positionMode = strcmp(position, "fixed") == 0 ? SP_POSITION_FIXED : SP_POSITION_PERCENT;
        const char* spacing = String(map, "spacingMode", "length");
        c->spacingMode = strcmp(spacing, "fixed") == 0          ? SP_SPACING_FIXED
                         : strcmp(spacing, "percent") == 0      ? SP_SPACING_PERCENT
                         : strcmp(spacing, "proportional") == 0 ? SP_SPACING_PROPORTIONAL
                                                                : SP_SPACING_LENGTH;
        const char* rotate = String(map, "rotateMode", "tangent");
        c->rotateMode = strcmp(rotate, "chain") == 0        ? SP_ROTATE_CHAIN
                        : strcmp(rotate, "chainScale") == 0 ? SP_ROTATE_CHAIN_SCALE
                                                            : SP_ROTATE_TANGENT;
        c->offsetRotation = Float(map, "rotation", 0);
        c->position = Float(map, "position", 0);
        c->spacing = Float(map, "spacing", 0);
        if (r.v4)
        {
            c->mixRotate = Float(map, "mixRotate", 1);
            c->mixX = Float(map, "mixX", 1);
            c->mixY = Float(map, "mixY", c->mixX);
        }
        else
        {
            c->mixRotate = Float(map, "rotateMix", 1);
            c->mixX = c->mixY = Float(map, "translateMix", 1);
        }
    }
    return true;
}

bool ReadPhysicsConstraints(Reader& r, json_object* list)
{
    for (int i = 0, n = ArrayLength(list); i < n; ++i)
    {
        json_object* map = json_object_array_get_idx(list, (size_t)i);
        SpPhysicsConstraintData* c = AddConstraint(r.data->physicsConstraints, r.data->physicsConstraintsCount, map);
        if (!c) return false;
        const char* bone = String(map, "bone", "");
        // Physics acts on a single bone given by "bone", so ReadConstraintBones, which wants a
        // list, is not used.
        if (!(c->bone = SpSkeletonData_FindBone(r.data, bone)))
        {
            SetError(r.json, "Physics bone not found: %s", bone);
            return false;
        }
        c->order = Int(map, "order", 0);
        c->skinRequired = Bool(map, "skin", false);
        c->x = Float(map, "x", 0);
        c->y = Float(map, "y", 0);
        c->rotate = Float(map, "rotate", 0);
        c->scaleX = Float(map, "scaleX", 0);
        c->shearX = Float(map, "shearX", 0);
        // A negative limit becomes 0.
        c->limit = fmaxf(0, Float(map, "limit", 5000));
        // Steps a second, held to what a frame can afford: 1 to 1,000.
        const float fps = Float(map, "fps", 60);
        // The step is the inverse of the rate: 60 gives 1/60 s, 5000 is held to 1000 and gives
        // 0.001 s, 0.5 is raised to 1 and gives 1 s. A rate of 0 or below takes 60, so the
        // division has no zero to meet.
        c->step = 1.0f / (fps > 1000 ? 1000.0f : (fps >= 1 ? fps : (fps > 0 ? 1.0f : 60.0f)));
        c->inertia = Float(map, "inertia", 1);
        c->strength = Float(map, "strength", 100);
        c->damping = Float(map, "damping", 1);
        c->mass = Float(map, "mass", 1);
        c->wind = Float(map, "wind", 0);
        c->gravity = Float(map, "gravity", 0);
        c->mix = Float(map, "mix", 1);
        c->inertiaGlobal = Bool(map, "inertiaGlobal", false);
        c->strengthGlobal = Bool(map, "strengthGlobal", false);
        c->dampingGlobal = Bool(map, "dampingGlobal", false);
        c->massGlobal = Bool(map, "massGlobal", false);
        c->windGlobal = Bool(map, "windGlobal", false);
        c->gravityGlobal = Bool(map, "gravityGlobal", false);
        c->mixGlobal = Bool(map, "mixGlobal", false);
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
            // The skin is already in the data's list, so a failure here leaves it to be disposed
            // of with the data.
            if (!ReadSkinParts(r, skin, map) || !ReadSkinAttachments(r, skin, Get(map, "attachments"))) return false;
        }
        return true;
    }
    // In the object form the keys are skin names and the values are the slot maps directly, with
    // no place for bones or constraints of a skin.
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
    // json-c keeps one entry per key, so the loop below adds at most n events and stays inside the
    // array.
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

// The setup size the header declares: a non-negative number a sprite's size can take.
bool ReadSize(Reader& r, json_object* skeleton, const char* key, float* out)
{
    json_object* v = Get(skeleton, key);
    // Absent or not a number leaves the size at its zeroed value and is no error; only a number
    // outside the range fails the load.
    if (!v) return true;
    if (!IsNumber(v)) return true;
    const double d = json_object_get_double(v);
    // Negated so that NaN is refused as well. The upper bound lets the size be turned into an int
    // later on.
    if (!(d >= 0 && d < 2147483647.0))
    {
        char text[64];
        snprintf(text, sizeof text, "%.17g", d);
        SetError(r.json, "The skeleton's %s %s is out of range", key, text);
        return false;
    }
    *out = (float)d;
    return true;
}

bool ReadAll(Reader& r, json_object* root)
{
    json_object* skeleton = Get(root, "skeleton");
    const char* version = String(skeleton, "spine", "");
    // Only the first character counts: "4.1.23" is 4.x, while "3.8.99" and a header without a
    // version are 3.x. It must be settled before the sections below, which read their keys by it.
    r.v4 = version[0] == '4';
    r.data->version = Spine_StrDup(version);
    r.data->hash = Spine_StrDup(String(skeleton, "hash", ""));
    r.data->x = Float(skeleton, "x", 0);
    r.data->y = Float(skeleton, "y", 0);
    if (!ReadSize(r, skeleton, "width", &r.data->width) || !ReadSize(r, skeleton, "height", &r.data->height))
        return false;
    // The chain stops at the first failure, and its order follows the references: slots name
    // bones, constraints name bones, and path constraints name slots as well.
    if (!ReadBones(r, Get(root, "bones")) || !ReadSlots(r, Get(root, "slots")) ||
        !ReadIkConstraints(r, Get(root, "ik")) || !ReadTransformConstraints(r, Get(root, "transform")) ||
        !ReadPathConstraints(r, Get(root, "path")) || !ReadPhysicsConstraints(r, Get(root, "physics")) ||
        !ReadEventData(r, Get(root, "events")))
        return false;
    // Clipping attachments name their end slot and skins their constraints, so both
    // come before skins; linked meshes and deforms need every skin.
    if (!ReadSkins(r, Get(root, "skins")) || !ResolveLinkedMeshes(r)) return false;
    // Animations come last because they refer to bones, slots, constraints, events and the
    // attachments in skins, and those must be in their final places.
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

// Where offset falls in the text, counting from line 1, column 1.
void LineAndColumn(const char* text, size_t offset, int* line, int* column)
{
    *line = 1;
    *column = 1;
    for (size_t i = 0; i < offset; ++i)
    {
        if (text[i] == '\n')
        {
            ++*line;
            *column = 1;
        }
        else ++*column;
    }
}
} // namespace

// The atlas is borrowed: SpSkeletonJson_Dispose does not free it, and it must stay alive while the
// reader is in use, since region lookups go to it.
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
    // The error text belongs to the reader and goes with it, so a caller that wants to keep a
    // message must copy it before this call.
    SpFree(json->error);
    SpFree(json);
}

// The data returned belongs to the caller. On null the reason is in json->error, except when json
// itself is null. That text lasts until the next read or the disposal of the reader.
SpSkeletonData* SpSkeletonJson_ReadSkeletonData(SpSkeletonJson* json, const char* text, int length)
{
    if (!json) return nullptr;
    SpFree(json->error);
    json->error = nullptr;
    if (!text || length < 0)
    {
        SetError(json, "No skeleton text");
        return nullptr;
    }
    json_tokener* tok = json_tokener_new_ex(kMaxDepth);
    if (!tok)
    {
        SetError(json, "Out of memory");
        return nullptr;
    }
    // Takes the length explicitly, so the text need not end in a zero byte. The tree returned is
    // counted by reference and is let go with json_object_put on each way out.
    json_object* root = json_tokener_parse_ex(tok, text, length);
    json_tokener_error err = json_tokener_get_error(tok);
    // root can be null without an error, as JSON null parses to a null pointer; the type test
    // covers an array or a bare number at the top.
    if (!root || err != json_tokener_success || !json_object_is_type(root, json_type_object))
    {
        // Where the parser stopped: the end of the text when it wanted more.
        const size_t at = err == json_tokener_continue ? (size_t)length : json_tokener_get_parse_end(tok);
        int line, column;
        // Bounded by the length so that the count of lines does not read past the text.
        LineAndColumn(text, at > (size_t)length ? (size_t)length : at, &line, &column);
        char where[160];
        snprintf(where, sizeof where, " at line %d, column %d (byte %zu of %d)", line, column, at, length);
        const char* what = err == json_tokener_continue  ? "the text ends before the skeleton does"
                           : err != json_tokener_success ? json_tokener_error_desc(err)
                                                         : "the skeleton is not an object";
        SetError(json, "Invalid skeleton JSON: %s%s", what, where);
        // Releases a tree that parsed but was not an object; json-c accepts null here for the
        // other cases.
        json_object_put(root);
        json_tokener_free(tok);
        return nullptr;
    }
    // The parsed tree does not depend on the tokener, so it can go before the tree is read.
    json_tokener_free(tok);
    SpSkeletonData* data = SP_NEW(SpSkeletonData);
    // v4 is a placeholder until ReadAll sees the header; linked starts out empty through its
    // initialiser.
    Reader r{json, data, false};
    bool ok = data && ReadAll(r, root);
    // Frees the list of linked meshes, not the meshes, which belong to the skins. Nothing refers
    // to the JSON strings after this, so the root can go next.
    SpFree(r.linked);
    json_object_put(root);
    if (!ok)
    {
        // Some failures, such as a failed allocation, return false without a message. This gives
        // them one, and keeps the more exact text where there is one.
        if (!json->error) SetError(json, "Invalid skeleton data");
        SpSkeletonData_Dispose(data);
        return nullptr;
    }
    // Checked on the finished data, because an empty or missing "bones" section is read without an
    // error.
    if (!data->bonesCount)
    {
        SetError(json, "Skeleton without bones");
        SpSkeletonData_Dispose(data);
        return nullptr;
    }
    return data;
}
