// Vector sprite payloads and their drawing (see Sprite_Vector.h).
#include "Files/Sprite/Sprite_Vector.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/VertexFormat.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <zlib.h>

namespace
{
// Reads 32-bit words from a payload it does not own. The error is sticky: once set, Word, Fits and
// the readers built on them refuse, so a caller may chain reads and look at error once at the end,
// as the frame object loop of Vector_ReadSWF does.
struct Cursor
{
    const uint8_t* data;
    uint32_t size;
    // Bytes consumed so far. It is moved on after a check against what is left and so stays at or
    // below size, without which the subtraction in Left would wrap.
    uint32_t at = 0;
    const char* error = nullptr;

    // Keeps the first reason, since later failures are mere consequences of it, and returns false
    // so that a reader can return the call directly.
    bool Fail(const char* why)
    {
        if (!error) error = why;
        return false;
    }
    uint32_t Left() const { return size - at; }
    // On failure out is left untouched. The copy goes through memcpy because the payload's address
    // need not be a multiple of four.
    bool Word(uint32_t* out, const char* what)
    {
        if (error) return false;
        if (Left() < 4) return Fail(what);
        memcpy(out, data + at, 4);
        at += 4;
        return true;
    }
    bool I32(int32_t* out, const char* what)
    {
        uint32_t v;
        if (!Word(&v, what)) return false;
        *out = (int32_t)v;
        return true;
    }
    // The word's bits are taken as the float, not its numeric value, so they are copied and not
    // cast.
    bool F32(float* out, const char* what)
    {
        uint32_t v;
        if (!Word(&v, what)) return false;
        memcpy(out, &v, 4);
        return true;
    }
    // count elements of words words each, checked against what is left first.
    bool Fits(uint32_t count, uint32_t words, const char* what)
    {
        if (error) return false;
        // The product is taken in 64 bits: a count of 0x40000000 with one word per element is 2^32
        // bytes, which would wrap to 0 in 32 bits and pass.
        if ((uint64_t)count * words * 4 > Left()) return Fail(what);
        return true;
    }
    bool Skip(uint32_t words, const char* what)
    {
        if (!Fits(words, 1, what)) return false;
        // Cannot overflow: Fits has just shown that words * 4 is no more than what is left.
        at += words * 4;
        return true;
    }
    // Replaces out with count * perElement values, so 5 elements of 2 give 10 entries. A 16-bit
    // value still takes a whole word of the payload, which is why the fit is checked in words
    // whatever T is.
    template <typename T>
    bool Array(std::vector<T>& out, uint32_t count, uint32_t perElement, const char* what)
    {
        // This check must come before the resize, or a damaged count would ask for a huge
        // allocation.
        if (!Fits(count, perElement, what)) return false;
        out.resize((size_t)count * perElement);
        for (size_t i = 0; i < out.size(); ++i)
        {
            uint32_t v;
            memcpy(&v, data + at, 4);
            at += 4;
            if constexpr (sizeof(T) == 2)
                out[i] = (T)(int16_t)(v & 0xFFFF); // only the low half of the word is stored
            else
                memcpy(&out[i], &v, 4);
        }
        return true;
    }
};

// True when the indices can address limit elements; an empty list passes. Indices are signed
// 16-bit here, so a stored half of 0x8000 or more arrives negative and is refused, and the highest
// vertex a mesh can name is 32767.
bool IndicesBelow(const std::vector<int16_t>& indices, uint32_t limit)
{
    for (int16_t i : indices)
        if (i < 0 || (uint32_t)i >= limit) return false;
    return true;
}

// What differs between the payload forms: kind 3 has a leading word per shape,
// ten counts per mesh and always the gradient's word; SWF payloads follow their
// data version and look bitmap fills' items up among the earlier items.
struct Form
{
    bool shapeWord = true, gradientWord = true;
    uint32_t countWords = 10;
    // Points at the vector itself, not at its elements, so it stays good while Vector_ReadSWF adds
    // items and the vector's storage moves.
    const std::vector<SwfItem>* items = nullptr;
};

// Reads one fill style, whose length depends on its type. Type 0 and unknown types are taken as
// the type word alone and stored as 0, which CountVertices does not count and ShapeCorners does
// not draw.
bool ReadFill(Cursor& c, VectorFill& f, const Form& form)
{
    uint32_t type;
    if (!c.Word(&type, "fill style runs past the payload")) return false;
    f.type = type >= 1 && type <= 3 ? (int32_t)type : 0;
    if (type == 1) return c.Word(&f.colour, "solid fill runs past the payload");
    if (type == 2)
    {
        uint32_t stops = 0;
        // Forms without the gradient word leave f.word at its initial value. That field later
        // decides in GradientMapping whether the gradient gets a texture of its own or uses a
        // frame entry.
        if (!c.I32(&f.gradientKind, "gradient runs past the payload") ||
            (form.gradientWord && !c.I32(&f.word, "gradient runs past the payload")))
            return false;
        for (float& m : f.matrix)
            if (!c.F32(&m, "gradient transform runs past the payload")) return false;
        if (!c.Skip(3, "gradient runs past the payload") || !c.Word(&stops, "gradient runs past the payload"))
            return false;
        // Stops are stored flat as position and colour pairs, so three stops give six words;
        // VectorGradient_Lookup relies on this layout.
        return c.Array(f.stops, stops, 2, "gradient stops run past the payload");
    }
    if (type == 3)
    {
        if (!c.I32(&f.word, "bitmap fill runs past the payload") ||
            !c.I32(&f.bitmapId, "bitmap fill runs past the payload"))
            return false;
        for (float& m : f.matrix)
            if (!c.F32(&m, "bitmap fill transform runs past the payload")) return false;
        // The first bitmap item with the wanted id wins, because the loop ends as soon as
        // itemIndex is no longer negative. With no match the index stays negative and
        // BitmapMapping draws nothing for the fill.
        if (form.items)
            for (size_t i = 0; i < form.items->size() && f.itemIndex < 0; ++i)
                if ((*form.items)[i].type == 2 && (*form.items)[i].id == f.bitmapId) f.itemIndex = (int32_t)i;
        return c.Skip(3, "bitmap fill runs past the payload");
    }
    return true;
}

// Reads the mesh header, its counts and then the arrays those counts size. With fewer than ten
// count words the later counts keep the values a new VectorMesh has.
bool ReadMesh(Cursor& c, VectorMesh& m, uint32_t countWords)
{
    if (!c.Word(&m.w, "mesh runs past the payload") || !c.I32(&m.fill, "mesh runs past the payload") ||
        !c.I32(&m.line, "mesh runs past the payload"))
        return false;
    for (uint32_t i = 0; i < countWords; ++i)
        if (!c.Word(&m.counts[i], "mesh counts run past the payload")) return false;
    // Counts are in elements, not words: points and edges take two values, triangles three, so a
    // count of 4 triangles reads 12 indices. The arrays follow one another without separators, so
    // their order here is part of the format.
    const uint32_t* n = m.counts;
    const char* what = "mesh arrays run past the payload";
    if (!c.Array(m.vertices, n[0], 2, what) || !c.Array(m.vertexColours, n[1], 1, what) ||
        !c.Array(m.pairs, n[2], 2, what) || !c.Array(m.triangles, n[3], 3, what) ||
        !c.Array(m.lineVertices, n[4], 2, what) || !c.Array(m.lineTriangles, n[5], 3, what) ||
        !c.Array(m.fillEdges, n[6], 2, what) || !c.Array(m.fillFringe, n[7], 2, what) ||
        !c.Array(m.lineEdges, n[8], 2, what) || !c.Array(m.lineFringe, n[9], 2, what))
        return false;
    // Fringe vertex i pairs with vertex i, so edges must name both.
    m.drawable = IndicesBelow(m.triangles, n[0]) && IndicesBelow(m.lineTriangles, n[4]) &&
                 IndicesBelow(m.fillEdges, std::min(n[0], n[7])) &&
                 IndicesBelow(m.lineEdges, std::min(n[4], n[9])) && (n[1] == 0 || n[1] >= n[0]);
    // A mesh with indices out of range does not fail the payload. It is kept with drawable false,
    // and ShapeCorners passes over it, which is what lets MeshCorners index its arrays without
    // checks.
    return true;
}

// Reads one shape with its subshapes. The default Form is the kind 3 layout used by
// Vector_ReadShapes; Vector_ReadSWF passes one that matches its data version.
bool ReadShape(Cursor& c, VectorShape& s, const Form& form = Form{})
{
    uint32_t subshapes = 0;
    if (form.shapeWord && !c.Skip(1, "shape runs past the payload")) return false;
    for (float& b : s.bounds)
        if (!c.F32(&b, "shape bounds run past the payload")) return false;
    if (!c.Word(&subshapes, "shape runs past the payload")) return false;
    // Each subshape takes at least its three counts.
    if (!c.Fits(subshapes, 3, "subshapes run past the payload")) return false;
    s.subshapes.resize(subshapes);
    for (VectorSubshape& sub : s.subshapes)
    {
        uint32_t fills = 0, list = 0, meshes = 0;
        if (!c.Word(&fills, "subshape runs past the payload") ||
            !c.Word(&list, "subshape runs past the payload") ||
            !c.Word(&meshes, "subshape runs past the payload"))
            return false;
        // A fill takes at least its type word, so this bounds the resize below by the payload's
        // size.
        if (!c.Fits(fills, 1, "fill styles run past the payload")) return false;
        sub.fills.resize(fills);
        for (VectorFill& f : sub.fills)
            if (!ReadFill(c, f, form)) return false;
        if (!c.Array(sub.lineColours, list, 1, "line colours run past the payload")) return false;
        // The least size of a mesh is its three leading words and its counts, which makes 13 words
        // in the ten-count form.
        if (!c.Fits(meshes, 3 + form.countWords, "meshes run past the payload")) return false;
        sub.meshes.resize(meshes);
        for (VectorMesh& m : sub.meshes)
            if (!ReadMesh(c, m, form.countWords)) return false;
    }
    // The totals depend on the fills as well as the meshes, so they can be taken only when the
    // whole shape is read. Code that alters a shape's meshes or fills later has to call this
    // again.
    VectorShape_CountVertices(s);
    return true;
}
} // namespace

// Works out the vertex totals that DrawCached uses for its size estimate and DrawShape for its
// reserves. A triangle gives 3 vertices and a fringe edge two triangles: 10 triangles and 4 edges
// make 30 plain and 30 + 24 = 54 in all. Meshes that are not drawable are counted too, so the
// totals are upper bounds of what ShapeCorners gives.
void VectorShape_CountVertices(VectorShape& s)
{
    uint64_t triangles = 0, fringe = 0;
    s.needsTexture = false;
    for (const VectorSubshape& sub : s.subshapes)
        for (const VectorMesh& m : sub.meshes)
        {
            // A fill counts when its index names a style, there are triangles to draw and the
            // style's type is not 0.
            if (m.fill >= 0 && m.counts[3] && (uint32_t)m.fill < sub.fills.size() &&
                sub.fills[(size_t)m.fill].type)
            {
                triangles += m.counts[3];
                fringe += 2ull * m.counts[6];
                const VectorFill& f = sub.fills[(size_t)m.fill];
                // A bitmap cannot be drawn without its texture, while a gradient can if the mesh
                // brings vertex colours. One such fill is enough to keep the whole shape out of
                // the vertex buffer cache.
                if (f.type == 3 || (f.type == 2 && m.counts[1] == 0)) s.needsTexture = true;
            }
            if (m.line >= 0 && m.counts[5])
            {
                triangles += m.counts[5];
                fringe += 2ull * m.counts[8];
            }
        }
    // The sums are held in 64 bits and capped here, so a very large shape shows a huge count and
    // not a small wrapped one.
    s.plainVertexCount = (uint32_t)std::min<uint64_t>(3 * triangles, UINT32_MAX);
    s.totalVertexCount = (uint32_t)std::min<uint64_t>(3 * triangles + 3 * fringe, UINT32_MAX);
}

// Expands a run-length mask to one bit per pixel, highest bit leftmost, with rows padded to whole
// bytes. Runs that end early leave the rest clear; a size of zero or less gives an empty mask.
std::vector<uint8_t> Vector_DecodeMask(const uint8_t* runs, uint32_t length, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return {};
    const size_t rowBytes = ((size_t)width + 7) / 8;
    std::vector<uint8_t> mask(rowBytes * (size_t)height, 0);
    // Runs cover the padding bits at the row ends as well: a mask 10 wide and 3 high has 2-byte
    // rows and so 48 bits, not 30.
    const size_t bits = mask.size() * 8;
    size_t bit = 0;
    for (uint32_t i = 0; i < length && bit < bits; ++i)
    {
        const bool set = runs[i] & 0x80;
        // The top bit of a run byte is the value and the low seven are the length less one: 0x84
        // sets five bits, which at the start of a mask gives the byte 0xF8. The last run is cut to
        // the bits that remain.
        const size_t run = std::min<size_t>((size_t)(runs[i] & 0x7F) + 1, bits - bit);
        if (set)
            for (size_t k = 0; k < run; ++k)
                mask[(bit + k) >> 3] |= (uint8_t)(0x80 >> ((bit + k) & 7));
        bit += run;
    }
    return mask;
}

namespace
{
// count run-length masks of the set's mask size.
bool ReadMasks(Cursor& c, VectorShapeSet* set, uint32_t masks)
{
    // Without masks the size is not looked at, so a payload with none may carry a size of zero.
    if (!masks) return true;
    if (!c.Fits(masks, 1, "masks run past the payload")) return false;
    if (set->maskWidth <= 0 || set->maskHeight <= 0 || set->maskWidth > 65536 || set->maskHeight > 65536)
        return c.Fail("mask size is out of range");
    set->masks.resize(masks);
    for (auto& m : set->masks)
    {
        uint32_t length = 0;
        if (!c.Word(&length, "mask runs past the payload")) return false;
        // A mask is padded to a multiple of four bytes, so 5 bytes occupy 8. The sum is made in 64
        // bits because a length near 2^32 would otherwise wrap to a small one.
        const uint64_t padded = ((uint64_t)length + 3) & ~3ull;
        if (padded > c.Left()) return c.Fail("mask runs past the payload");
        m = Vector_DecodeMask(c.data + c.at, length, set->maskWidth, set->maskHeight);
        // Moves by the stored length, not by the runs the decoder used, so a mask with surplus
        // runs does not shift the ones after it.
        c.at += (uint32_t)padded;
    }
    return true;
}
} // namespace

// Builds the shape set of an SWF payload: header and shared tables, items, frames with their
// objects, then masks. The caller owns the result and releases it with Vector_FreeShapes. On
// failure the result is null and error, if given, holds the reason.
VectorShapeSet* Vector_ReadSWF(const uint8_t* data, uint32_t size, std::string* error)
{
    Cursor c{data, size};
    auto* set = new VectorShapeSet();
    set->swf = true;
    // A plain delete is enough for a half-read set, because textures are made when a fill is first
    // drawn and none exist yet.
    auto fail = [&]() -> VectorShapeSet*
    {
        if (error) *error = c.error ? c.error : "damaged SWF payload";
        delete set;
        return nullptr;
    };
    uint32_t tables = 0, items = 0;
    if (!c.Word(&tables, "SWF header runs past the payload")) return fail();
    set->version = 4;
    // The top bit of the table length says that a version word follows; without it the payload
    // counts as version 4. The bit has to be cleared before the length is used.
    if (tables & 0x80000000u)
    {
        tables &= 0x7FFFFFFFu;
        if (!c.Word(&set->version, "SWF version runs past the payload")) return fail();
    }
    // The shared JPEG tables, for bitmap items of image kind 0.
    const uint8_t* tableBytes = c.data + c.at;
    // The tables are padded to whole words, so 5 bytes take two. Their start was noted before this
    // skip, since the bitmap items come back to them later.
    if (!c.Skip((uint32_t)std::min<uint64_t>(((uint64_t)tables + 3) / 4, UINT32_MAX),
                "SWF tables run past the payload"))
        return fail();
    Form form;
    form.shapeWord = false;
    // Version 8 adds the word to gradients. The mesh counts grow with the version as well: six in
    // version 4, eight in version 5 and ten from version 6 on.
    form.gradientWord = set->version >= 8;
    form.countWords = set->version >= 6 ? 10 : set->version == 5 ? 8 : 6;
    form.items = &set->items;
    // An item has at least a type and an id, hence two words each before room is reserved.
    if (!c.Word(&items, "item count runs past the payload") ||
        !c.Fits(items, 2, "items run past the payload"))
        return fail();
    set->items.reserve(items);
    for (uint32_t i = 0; i < items; ++i)
    {
        SwfItem item;
        uint32_t type = 0;
        if (!c.Word(&type, "item runs past the payload") || !c.I32(&item.id, "item runs past the payload"))
            return fail();
        // Unknown types are kept as type 0 and not dropped, because frame objects and bitmap fills
        // refer to items by their index in this list.
        item.type = type == 1 || type == 2 ? (int32_t)type : 0;
        if (type == 1 && !ReadShape(c, item.shape, form)) return fail();
        // From version 8 on a bitmap item names a frame entry of the sprite, and its pixels come
        // from that entry's texture page. Older versions embed the image itself.
        if (type == 2 && set->version >= 8)
        {
            if (!c.Skip(3, "bitmap item runs past the payload") ||
                !c.I32(&item.entryIndex, "bitmap item runs past the payload"))
                return fail();
        }
        else if (type == 2)
        {
            // In order: image kind, width, height and the byte lengths of the image's three
            // blocks.
            uint32_t words[6];
            for (uint32_t& w : words)
                if (!c.Word(&w, "bitmap item runs past the payload")) return fail();
            item.imageKind = (int32_t)words[0];
            const uint8_t* image = c.data + c.at;
            // The blocks lie back to back and are padded once, after the last. Three 32-bit
            // lengths can pass 2^32 together, so they are added in 64 bits.
            const uint64_t bytes = (uint64_t)words[3] + words[4] + words[5];
            if (!c.Skip((uint32_t)std::min<uint64_t>((bytes + 3) / 4, UINT32_MAX),
                        "bitmap item runs past the payload"))
                return fail();
            // The three lengths are known to lie within the payload now.
            std::string why;
            // An image that cannot be decoded does not fail the sprite: the item stays without
            // pixels, fills that use it draw nothing, and the reason is listed in refusals.
            if (!VectorBitmap_Decode(item.imageKind, (int32_t)words[1], (int32_t)words[2], image, words[3],
                                     image + words[3], words[4], image + words[3] + words[4], words[5],
                                     tables ? tableBytes : nullptr, tables, &item.pixels, &item.width,
                                     &item.height, &why))
            {
                item.pixels.clear();
                set->refusals.push_back("bitmap item " + std::to_string(item.id) + ": " + why);
            }
        }
        set->items.push_back(std::move(item));
    }
    uint32_t frames = 0, masks = 0;
    if (!c.Skip(1, "frame table runs past the payload") ||
        !c.Word(&frames, "frame table runs past the payload"))
        return fail();
    for (float& b : set->swfBounds)
    {
        if (!c.F32(&b, "frame table runs past the payload")) return fail();
        // Bounds are stored in twentieths of a pixel, so 100 becomes 5 pixels.
        b *= 0.05f;
    }
    if (!c.Word(&masks, "frame table runs past the payload") ||
        !c.I32(&set->maskWidth, "frame table runs past the payload") ||
        !c.I32(&set->maskHeight, "frame table runs past the payload"))
        return fail();
    // A frame takes at least its object count and its bounds, five words.
    if (!c.Fits(frames, 5, "frames run past the payload")) return fail();
    set->swfFrames.resize(frames);
    for (SwfFrame& f : set->swfFrames)
    {
        uint32_t objects = 0;
        if (!c.Word(&objects, "frame runs past the payload")) return fail();
        for (float& b : f.bounds)
        {
            if (!c.F32(&b, "frame runs past the payload")) return fail();
            b *= 0.05f;
        }
        // A frame object has a fixed size of 25 words: twelve integers, the bounds, the matrix and
        // three words that are passed over.
        if (!c.Fits(objects, 25, "frame objects run past the payload")) return fail();
        f.objects.resize(objects);
        for (SwfObject& o : f.objects)
        {
            // The order of these pointers is the order of the words in the payload, so it must not
            // be changed to suit the struct.
            int32_t* words[12] = {&o.present, &o.item,   &o.depth,  &o.clipDepth, &o.mul[0], &o.mul[1],
                                  &o.mul[2],  &o.mul[3], &o.add[0], &o.add[1],    &o.add[2], &o.add[3]};
            // Results are not checked one by one here: the cursor's error sticks, further reads do
            // nothing, and the test after the skip catches a failure anywhere in the object.
            for (int32_t* w : words)
                c.I32(w, "frame object runs past the payload");
            for (float& b : o.bounds)
                if (c.F32(&b, "frame object runs past the payload")) b *= 0.05f;
            for (float& m : o.matrix)
                c.F32(&m, "frame object runs past the payload");
            c.Skip(3, "frame object runs past the payload");
            if (c.error) return fail();
        }
    }
    if (!ReadMasks(c, set, masks)) return fail();
    return set;
}

// Builds the shape set of a kind 3 payload. Before version 4 it is one shape, shown as the only
// frame; from 4 on a list maps frames to shapes, so several frames can share one. Ownership and
// failure work as in Vector_ReadSWF.
VectorShapeSet* Vector_ReadShapes(const uint8_t* data, uint32_t size, uint32_t version, std::string* error)
{
    Cursor c{data, size};
    auto* set = new VectorShapeSet();
    auto fail = [&]() -> VectorShapeSet*
    {
        if (error) *error = c.error ? c.error : "damaged vector payload";
        delete set;
        return nullptr;
    };
    if (version < 4)
    {
        set->frameShapes = {0};
        set->shapes.resize(1);
        if (!ReadShape(c, set->shapes[0])) return fail();
    }
    else
    {
        uint32_t frames = 0, shapes = 0;
        if (!c.Word(&frames, "frame count runs past the payload")) return fail();
        if (!c.Array(set->frameShapes, frames, 1, "frame list runs past the payload")) return fail();
        if (!c.Word(&shapes, "shape count runs past the payload")) return fail();
        // The least size of a shape: its leading word, its bounds and the subshape count.
        if (!c.Fits(shapes, 6, "shapes run past the payload")) return fail();
        set->shapes.resize(shapes);
        for (VectorShape& s : set->shapes)
            if (!ReadShape(c, s)) return fail();
        // Checked once here, so that Vector_DrawShapeFrame can use a frame's shape index without a
        // test. The check has to wait until the shape count is known, which comes after the list.
        for (int32_t& i : set->frameShapes)
            if (i < 0 || (uint32_t)i >= shapes)
            {
                c.Fail("a frame names a shape that is not there");
                return fail();
            }
    }
    uint32_t masks = 0;
    if (!c.Word(&masks, "mask count runs past the payload")) return fail();
    // The mask size is present only when there are masks, unlike in SWF payloads, where it is read
    // in either case.
    if (masks)
    {
        if (!c.I32(&set->maskWidth, "mask size runs past the payload") ||
            !c.I32(&set->maskHeight, "mask size runs past the payload"))
            return fail();
        if (!ReadMasks(c, set, masks)) return fail();
    }
    return set;
}

// Releases a set and the textures of its embedded bitmaps; null is accepted. A plain delete would
// leave those textures behind once a sprite was drawn. Gradient textures are not handled here,
// since the shapes' own destructor frees them.
void Vector_FreeShapes(VectorShapeSet* set)
{
    if (set)
        for (const SwfItem& item : set->items)
            if (item.textureId >= 0 && item.texture && GR_Texture_GetDeviceTexture(item.textureId) == item.texture)
                GR_Texture_Free(item.textureId);
    delete set;
}

// [SECTION] Embedded bitmaps ----------------------------------------------------------------

namespace
{
// Sizes past this are refused before anything is allocated for them.
constexpr int64_t kMaxBitmapSide = 16384;

// Besides refusing empty images, the cap keeps later arithmetic in range: 16384 x 16384 texels of
// 4 bytes are 1073741824, which still fits the signed 32-bit size given to GR_Texture_Create.
bool SizeFits(int32_t width, int32_t height)
{
    return width > 0 && height > 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide;
}

using Decoder = uint8_t* (*)(const void*, int32_t, int32_t*, int32_t*, bool);

// A decoder's RGBA8 block as texels; the block is released either way.
bool Decode(Decoder decode, void (*release)(void*), const uint8_t* data, uint32_t length, int32_t* w, int32_t* h,
            std::vector<uint32_t>* pixels)
{
    // The decoders take a signed length, so a larger one would arrive negative.
    if (length > INT32_MAX) return false;
    uint8_t* block = decode(data, (int32_t)length, w, h, false);
    if (!block) return false;
    // The size comes from the image data, so it is checked before memory is taken for it. The
    // decoder's block still has to be released when the check fails.
    const bool ok = SizeFits(*w, *h);
    if (ok)
    {
        pixels->resize((size_t)*w * (size_t)*h);
        memcpy(pixels->data(), block, pixels->size() * 4);
    }
    release(block);
    return ok;
}

// Gives ReadGIF, which has one more parameter, the signature that Decode expects.
uint8_t* DecodeGIF(const void* data, int32_t length, int32_t* w, int32_t* h, bool scale)
{
    return ReadGIF(data, length, w, h, scale, false);
}

// The length is compared first, so short data is simply no match and is not read past its end.
bool StartsWith(const uint8_t* p, uint32_t n, std::initializer_list<uint8_t> bytes)
{
    if (n < bytes.size()) return false;
    size_t i = 0;
    for (uint8_t b : bytes)
        if (p[i++] != b) return false;
    return true;
}

// Inflates exactly count bytes from the zlib stream; false when it is damaged or
// ends before giving them.
bool InflateExactly(const uint8_t* in, uint32_t length, uint8_t* out, size_t count)
{
    // The zeroed stream makes zlib use its default allocation functions.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = length;
    z.next_out = out;
    z.avail_out = (uInt)count;
    int r = Z_OK;
    // Ends when the output is full, the stream ends, or inflate reports an error; input that runs
    // out shows as Z_BUF_ERROR.
    while (z.avail_out > 0 && r == Z_OK)
        r = inflate(&z, Z_NO_FLUSH);
    // A full output is what counts. Z_STREAM_END with room left means the stream was too short,
    // while data beyond count bytes is simply left unread.
    const bool ok = z.avail_out == 0 && (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
    inflateEnd(&z);
    return ok;
}
} // namespace

// Decodes an embedded image to 32-bit texels. The first block holds the image; the second is used
// by kind 2 for its deflated alpha, the third by kinds 5 and 8 for the palette. The given size
// matters only for kinds stored as raw rows, since the other formats carry their own. error must
// not be null, as a refusal writes to it.
bool VectorBitmap_Decode(int32_t kind, int32_t width, int32_t height, const uint8_t* data, uint32_t length,
                         const uint8_t* second, uint32_t secondLength, const uint8_t* third, uint32_t thirdLength,
                         const uint8_t* tables, uint32_t tableLength, std::vector<uint32_t>* pixels,
                         int32_t* outWidth, int32_t* outHeight, std::string* error)
{
    pixels->clear();
    *outWidth = *outHeight = 0;
    // Clears the pixels because a refusal can come halfway, after part of the image is written.
    // The output sizes are still zero then, being set only at the end.
    auto refuse = [&](std::string why)
    {
        pixels->clear();
        *error = std::move(why);
        return false;
    };
    int32_t w = 0, h = 0;
    switch (kind)
    {
    case 0:
    case 1:
    case 2:
    {
        // Some images open with a stray end marker before their start marker.
        if (StartsWith(data, length, {0xFF, 0xD9, 0xFF, 0xD8})) data += 4, length -= 4;
        std::vector<uint8_t> joined;
        // Kind 0 images leave out tables that the sprite's images share, so the decoder must be
        // given both as one stream.
        if (kind == 0 && tables && tableLength)
        {
            // One stream of the tables and the image: the tables' end marker and
            // the image's start marker between them would end it early.
            uint32_t keep = tableLength;
            if (keep >= 2 && tables[keep - 2] == 0xFF && tables[keep - 1] == 0xD9) keep -= 2;
            // Example: tables of 100 bytes that end in FF D9 and an image of 500 bytes that starts
            // with FF D8 join to 98 + 498 = 596 bytes.
            const uint32_t skip = StartsWith(data, length, {0xFF, 0xD8}) ? 2 : 0;
            joined.reserve((size_t)keep + length - skip);
            joined.insert(joined.end(), tables, tables + keep);
            joined.insert(joined.end(), data + skip, data + length);
            // From here data points into joined, which therefore has to live until the decoder has
            // run; that is why it is declared outside this block.
            data = joined.data();
            length = (uint32_t)std::min<size_t>(joined.size(), UINT32_MAX);
        }
        if (!Decode(JPEG_ReadPixels, FreeJPEG, data, length, &w, &h, pixels))
            return refuse("the JPEG image could not be decoded");
        // The alpha plane is one byte per pixel and can be inflated only after the JPEG has told
        // the image's size. Without a second block the alpha from the decoder is kept.
        if (kind == 2 && secondLength)
        {
            std::vector<uint8_t> alpha(pixels->size());
            if (!InflateExactly(second, secondLength, alpha.data(), alpha.size()))
                return refuse("the alpha plane is damaged or shorter than the image");
            // Replaces the top byte, which is alpha, and leaves the three colour bytes as decoded.
            for (size_t i = 0; i < alpha.size(); ++i)
                (*pixels)[i] = ((*pixels)[i] & 0xFFFFFFu) | (uint32_t)alpha[i] << 24;
        }
        break;
    }
    case 3:
        if (!Decode(ReadPNGFile, FreePNGFile, data, length, &w, &h, pixels))
            return refuse("the PNG image could not be decoded");
        break;
    case 4:
        if (!Decode(DecodeGIF, FreeGIF, data, length, &w, &h, pixels))
            return refuse("the GIF image could not be decoded");
        break;
    case 5:
    case 8:
    {
        if (!SizeFits(width, height)) return refuse("bad image size");
        // Index rows are padded to four bytes: a width of 5 takes 8 bytes per row. The rows below
        // are found by this stride, while the output has no padding.
        const uint64_t row = ((uint64_t)width + 3) & ~3ull;
        if (row * (uint64_t)height > length) return refuse("colour indices shorter than the image");
        // Palette entries are four bytes; a remainder of one to three bytes at the end is not
        // counted as a colour.
        const uint32_t colours = thirdLength / 4;
        w = width, h = height;
        pixels->resize((size_t)w * (size_t)h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const uint8_t index = data[(size_t)y * row + (size_t)x];
                // The palette may hold fewer than 256 colours, so an index has to be tested before
                // it is used to address the third block.
                if (index >= colours) return refuse("a colour index past the palette");
                memcpy(&(*pixels)[(size_t)y * (size_t)w + (size_t)x], third + (size_t)index * 4, 4);
            }
        break;
    }
    case 6:
    case 7:
    case 9:
        if (!SizeFits(width, height)) return refuse("bad image size");
        // These kinds hold texels ready for use, without row padding, so they are copied as they
        // are once the length is known to suffice.
        if ((uint64_t)width * (uint64_t)height * 4 > length) return refuse("texels shorter than the image");
        w = width, h = height;
        pixels->resize((size_t)w * (size_t)h);
        memcpy(pixels->data(), data, pixels->size() * 4);
        break;
    default:
        return refuse("image kind " + std::to_string(kind) + " is not known");
    }
    *outWidth = w, *outHeight = h;
    return true;
}

// [SECTION] Tessellation cache -----------------------------------------------------------------

struct VectorCacheEntry
{
    // An entry belongs to the cache's use list from PushNewest until FreeEntry, not to the shape.
    // Its holder may become null when the shape goes or the limit drops, and it then waits unused
    // for eviction.
    float scale = 0; // the fringe scale it was built for; 0 without a fringe
    VertexBuffer* buffer = nullptr;
    int32_t count = 0, bytes = 0;
    // The frame counter at the last draw. Evict compares it with the current frame and relies on
    // the use list being ordered by it.
    int64_t lastUse = 0;
    VectorCacheHolder* holder = nullptr;
    VectorCacheEntry *prev = nullptr, *next = nullptr; // use list, least recent first
};

// Four multipliers (256 is one) and four additions, red, green, blue, alpha: a
// channel v becomes clamp(add + mul x v / 256, 0, 255).
struct VectorColourTransform
{
    // The starting values change nothing: times 256, divided by 256, plus 0.
    int32_t mul[4] = {256, 256, 256, 256}, add[4] = {};
    bool operator==(const VectorColourTransform& o) const
    {
        // Compares the numbers exactly, because a cached buffer has the transformed colours baked
        // into its vertices and can serve no other transform.
        return memcmp(mul, o.mul, sizeof mul) == 0 && memcmp(add, o.add, sizeof add) == 0;
    }
    // The multipliers combined with a draw colour (0xAABBGGRR): ((channel + 1) x m) >> 8.
    static VectorColourTransform With(uint32_t drawColour, const int32_t* mul = nullptr,
                                      const int32_t* add = nullptr)
    {
        VectorColourTransform t;
        // The + 1 makes a full channel neutral: 255 gives (256 x 256) >> 8 = 256, so opaque white
        // leaves the colours alone, while 127 gives 128, which is half.
        for (int i = 0; i < 4; ++i)
        {
            const int64_t m = mul ? mul[i] : 256;
            t.mul[i] = (int32_t)std::clamp<int64_t>(((int64_t)((drawColour >> (8 * i)) & 0xFF) + 1) * m >> 8,
                                                    INT32_MIN, INT32_MAX);
            t.add[i] = add ? add[i] : 0;
        }
        return t;
    }
    uint32_t Apply(uint32_t c) const
    {
        uint32_t out = 0;
        for (int i = 0; i < 4; ++i)
        {
            // With a multiplier of 128 and an addition of 10, a channel of 200 becomes 10 + 100 =
            // 110. Both may be negative, so the clamp works at either end.
            const int64_t v = (int64_t)add[i] + (int64_t)mul[i] * ((c >> (8 * i)) & 0xFF) / 256;
            out |= (uint32_t)std::clamp<int64_t>(v, 0, 255) << (8 * i);
        }
        return out;
    }
    // The colour of a textured fill: clamp(mul + add) per channel.
    uint32_t Textured() const
    {
        uint32_t out = 0;
        for (int i = 0; i < 4; ++i)
            out |= (uint32_t)std::clamp<int64_t>((int64_t)mul[i] + add[i], 0, 255) << (8 * i);
        return out;
    }
};

// Groups the cached buffers of one shape that share a colour transform and texture coordinate and
// differ in fringe scale. Detach deletes it with its last entry, and the shape's destructor
// deletes those that remain.
struct VectorCacheHolder
{
    // A raw pointer back to the shape, so a shape must stay at its address once it was drawn;
    // readers move shapes only before that.
    VectorShape* shape = nullptr;
    VectorColourTransform colour;
    float u = 0, v = 0; // the constant texture coordinate its vertices were built with
    std::vector<VectorCacheEntry*> entries; // by fringe scale, most recently used first
};

namespace
{
// A fixed charge per entry on top of its vertex bytes. It must be used alike when entries are
// added, evicted and freed, or used would drift away from what the list holds.
constexpr int64_t kEntryOverhead = 72;
// 32 MiB.
constexpr int64_t kDefaultLimit = 33554432;
// Entries drawn within this many frames are spared by the age check, so what is on screen is not
// freed and rebuilt again and again.
constexpr int64_t kRecentFrames = 3;

struct Cache
{
    // The sizes are in bytes and include the overhead per entry. budget is what pruning may still
    // free; it can go negative and is then paid back over later frames. frame is the counter last
    // given to VectorCache_FrameStep.
    int64_t limit = kDefaultLimit, used = 0, peak = 0, entries = 0, budget = 0, frame = 0;
    // The share of the limit that pruning may free per frame.
    double fraction = 0.01;
    // Serves twice in VectorCache_FrameStep: pruning starts when the counter reaches it, and an
    // entry has to be unused for as many frames before it is pruned.
    int64_t warmUp = 1800;
    VectorCacheEntry *oldest = nullptr, *newest = nullptr;
} s_cache;

VectorDrawSettings s_settings;

// The entry must be in the list: with null neighbours it is taken for the first and last one, so
// unlinking a loose entry would empty the list's ends and lose the rest.
void Unlink(VectorCacheEntry* e)
{
    (e->prev ? e->prev->next : s_cache.oldest) = e->next;
    (e->next ? e->next->prev : s_cache.newest) = e->prev;
    e->prev = e->next = nullptr;
}

// The entry must have been unlinked, or be new. In an empty list it becomes both ends.
void PushNewest(VectorCacheEntry* e)
{
    e->prev = s_cache.newest;
    e->next = nullptr;
    (s_cache.newest ? s_cache.newest->next : s_cache.oldest) = e;
    s_cache.newest = e;
}

// Unlinks the entry from its holder; a holder left without entries leaves its shape.
void Detach(VectorCacheEntry* e)
{
    // Makes a second call harmless, which FreeEntry needs for entries already detached by
    // VectorCache_SetLimit or by the shape's destructor.
    if (!e->holder) return;
    VectorCacheHolder* h = e->holder;
    e->holder = nullptr;
    h->entries.erase(std::remove(h->entries.begin(), h->entries.end(), e), h->entries.end());
    if (!h->entries.empty()) return;
    if (h->shape)
    {
        // The shape's list must lose the holder before the delete, or the next DrawCached would
        // compare against a freed one.
        auto& list = h->shape->cache;
        list.erase(std::remove(list.begin(), list.end(), h), list.end());
    }
    delete h;
}

// The one place where an entry ends: out of its holder, out of the use list, its buffer deleted
// and its charge taken back from the totals.
void FreeEntry(VectorCacheEntry* e)
{
    Detach(e);
    Unlink(e);
    if (e->buffer) e->buffer->DeleteGLBuffer();
    delete e->buffer;
    s_cache.used -= e->bytes + kEntryOverhead;
    --s_cache.entries;
    delete e;
}

// Frees from the least recently used on until bytes are freed; with the age check
// stops at entries used after min(now - 3, newest). True when enough was freed.
bool Evict(int64_t bytes, bool ageCheck, int64_t newest)
{
    // Nothing to free counts as success, so callers may pass a shortfall that is zero or negative.
    if (bytes <= 0) return true;
    int64_t freed = 0;
    // A negative newest means no second bound. At frame 100 a newest of 40 gives min(97, 40) = 40,
    // so an entry last used in frame 41 stops the loop.
    const int64_t recent =
        newest < 0 ? s_cache.frame - kRecentFrames : std::min(s_cache.frame - kRecentFrames, newest);
    while (s_cache.oldest && freed < bytes)
    {
        VectorCacheEntry* e = s_cache.oldest;
        // Stopping at the first recent entry is enough: drawing stamps an entry and moves it to
        // the far end, so those behind it are as recent or more so.
        if (ageCheck && e->lastUse > recent) break;
        freed += e->bytes + kEntryOverhead;
        // The size was added to freed before this call because the entry no longer exists after
        // it.
        FreeEntry(e);
    }
    return freed >= bytes;
}
} // namespace

// Frees the gradient textures this shape made, with the same ownership test as Vector_FreeShapes,
// and cuts the cache's links to it.
VectorShape::~VectorShape()
{
    for (const VectorSubshape& sub : subshapes)
        for (const VectorFill& f : sub.fills)
            if (f.textureId >= 0 && f.texture && GR_Texture_GetDeviceTexture(f.textureId) == f.texture)
                GR_Texture_Free(f.textureId);
    // Entries stay in the use list until evicted; only their link to the shape goes.
    for (VectorCacheHolder* h : cache)
    {
        // Must happen before the holder is deleted, since a later eviction of the entry would
        // otherwise reach into freed memory through Detach.
        for (VectorCacheEntry* e : h->entries)
            e->holder = nullptr;
        delete h;
    }
}

VectorCacheStats VectorCache_Stats()
{
    return {s_cache.limit, s_cache.used, s_cache.peak, s_cache.entries, s_cache.fraction, s_cache.warmUp};
}

// Lowers or raises the cache's limit in bytes; negative values count as 0, and at 0 DrawCached
// declines so that shapes go through the batch.
void VectorCache_SetLimit(int64_t bytes)
{
    bytes = std::max<int64_t>(0, bytes);
    if (s_cache.used > bytes && !Evict(s_cache.used - bytes, true, -1))
    {
        // Too recent to free: detach from their shapes so they age out unused.
        int64_t missing = s_cache.used - bytes;
        // Detach leaves the use list alone, so walking on through next works. The detached entries
        // still count in used, which can stay above the new limit until a later frame step frees
        // them.
        for (VectorCacheEntry* e = s_cache.oldest; e && missing > 0; e = e->next)
        {
            missing -= e->bytes + kEntryOverhead;
            Detach(e);
        }
    }
    s_cache.limit = bytes;
}

void VectorCache_SetPruneFraction(double fraction)
{
    // A NaN would pass through the clamp and spoil the budget, so values that are not finite leave
    // the old fraction in place.
    if (std::isfinite(fraction)) s_cache.fraction = std::clamp(fraction, 0.0, 1.0);
}

void VectorCache_SetPruneAge(int64_t frames)
{
    s_cache.warmUp = frames;
}

// The number of frames since the least recently used entry was drawn, or -1 when the cache is
// empty.
int64_t VectorCache_GetOldestAge()
{
    return s_cache.oldest ? s_cache.frame - s_cache.oldest->lastUse : -1;
}

// Run with the game's frame counter: first brings the cache back under its limit, then, after the
// warm-up, prunes old entries slowly within the budget.
void VectorCache_FrameStep(int64_t frameCounter)
{
    s_cache.frame = frameCounter;
    int64_t elapsed;
    // The difference is also the newest frame an entry may have been used in to be pruned.
    // Overflow comes from a hugely negative prune age, and the largest value then means that age
    // is no bar.
    if (__builtin_sub_overflow(frameCounter, s_cache.warmUp, &elapsed)) elapsed = INT64_MAX;
    if (elapsed >= 0)
    {
        // The default settings allow 33554432 x 0.01 = 335544 bytes per frame. The floor of 1
        // keeps pruning going with a tiny fraction, and there is no sense in more than is in use.
        const int64_t g =
            std::min(std::max<int64_t>(1, (int64_t)(s_cache.fraction * (double)s_cache.limit)), s_cache.used);
        // The cap at one frame's share means that unspent budget is not saved up for a sudden
        // burst of freeing.
        s_cache.budget = std::min(s_cache.budget + g, g);
    }
    const int64_t before = s_cache.used;
    if (s_cache.used > s_cache.limit) Evict(s_cache.used - s_cache.limit, true, -1);
    if (elapsed < 0) return;
    // What the limit forced out is charged as well, so a frame that was over its limit prunes less
    // or not at all.
    s_cache.budget -= before - s_cache.used;
    if (s_cache.budget > 0)
    {
        const int64_t start = s_cache.used;
        // With a prune age of 1800 at frame 2000, entries last used in frame 200 or before may go.
        Evict(s_cache.budget, true, elapsed);
        // Entries are freed whole, so the budget can be overdrawn. With a share of 335544, freeing
        // 1000072 from a full budget leaves -664528; the next step brings it to -328984 and the
        // one after to 6560, when pruning resumes.
        s_cache.budget -= start - s_cache.used;
    }
}

void VectorCache_Reset()
{
    // The entries have to go first, while the list still leads to them; assigning a fresh Cache
    // before that would lose their buffers.
    while (s_cache.oldest)
        FreeEntry(s_cache.oldest);
    s_cache = Cache{};
    s_settings = VectorDrawSettings{};
}

// Returns the shared settings themselves, so a change through this reference applies from the next
// draw on.
VectorDrawSettings& Vector_DrawSettings()
{
    return s_settings;
}

// [SECTION] Gradients -------------------------------------------------------------------------

uint32_t VectorGradient_Lookup(const VectorFill& g, int32_t p)
{
    p = std::clamp(p, 0, 255);
    const size_t n = g.stops.size() / 2;
    if (!n) return 0;
    auto position = [&](size_t i) { return (int32_t)g.stops[i * 2]; };
    auto colour = [&](size_t i) { return g.stops[i * 2 + 1]; };
    if (n == 1 || p < position(0)) return colour(0);
    size_t upper = 0;
    // Finds the first stop at or after p, so that p lies above the stop before it and not above
    // this one.
    while (upper < n && position(upper) < p)
        ++upper;
    if (upper == n) return colour(n - 1);
    if (upper == 0) return colour(0);
    const int64_t lo = position(upper - 1), hi = position(upper);
    // The weight of the upper stop in 256ths. Between stops at 0 and 200, position 50 gives 50 x
    // 256 / 200 = 64; a channel going from 0 to 255 then becomes 255 x 64 / 256 = 63.
    const int64_t t = hi == lo ? 0 : ((int64_t)(p - lo) * 256) / (hi - lo);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int64_t a = (colour(upper - 1) >> shift) & 0xFF, b = (colour(upper) >> shift) & 0xFF;
        const int64_t v = a * (256 - t) / 256 + b * t / 256;
        out |= (uint32_t)std::clamp<int64_t>(v, 0, 255) << shift;
    }
    return out;
}

// Renders the gradient to texels for GradientMapping: kind 0 as a strip of 256 x 1, kind 1 as a
// disc of 64 x 64. Other kinds give no texels and a size of 0, and the fill is then not drawn.
std::vector<uint32_t> VectorGradient_Texels(const VectorFill& g, int32_t* width, int32_t* height)
{
    std::vector<uint32_t> texels;
    *width = *height = 0;
    if (g.gradientKind == 0)
    {
        *width = 256, *height = 1;
        texels.resize(256);
        for (int32_t x = 0; x < 256; ++x)
            texels[(size_t)x] = VectorGradient_Lookup(g, x);
    }
    else if (g.gradientKind == 1)
    {
        *width = *height = 64;
        texels.resize(64 * 64);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
            {
                // The distance from the texel at (31, 31), as a share of the radius of 31. Fifteen
                // texels out give 15 / 31 x 255 = 123; the corners lie beyond the radius and take
                // the last position.
                const float d = std::sqrt((float)((x - 31) * (x - 31) + (y - 31) * (y - 31))) / 31.0f;
                texels[(size_t)y * 64 + x] =
                    VectorGradient_Lookup(g, std::clamp((int32_t)(d * 255.0f), 0, 255));
            }
    }
    return texels;
}

// [SECTION] Drawing ---------------------------------------------------------------------------

namespace
{
// The layout of the vertices handed to the GPU. Its 24 bytes are written as a number in the batch,
// buffer and cache size calls, so a new field means changing those too.
struct V24
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};

using ColourXform = VectorColourTransform;

struct Transform
{
    float a, b, c, d, tx, ty; // x' = a x + c y + tx, y' = b x + d y + ty
    void Apply(float x, float y, float* ox, float* oy) const
    {
        *ox = a * x + c * y + tx;
        *oy = b * x + d * y + ty;
    }
};

// Meshes with more vertices than this, in their body or their fringe, are not drawn.
constexpr uint32_t kScratchVertices = 65536;

// One vertex of a mesh's triangles or fringe, in shape space.
struct Corner
{
    float x, y;
    uint32_t colour;
    float u = 0, v = 0;
};

// A run of corners drawn with one texture, from corner first to the next run.
struct Piece
{
    CTexture* texture;
    size_t first;
    uint32_t wrap; // sampler address mode of the texture (1 clamp, 0 repeat)
};

// The wrap of a piece that keeps the sampler as the game set it.
constexpr uint32_t kKeepWrap = 0xFFFFFFFFu;

// The texture and constant texture coordinate of the vertices of solid fills,
// vertex-coloured fills and lines. A shader samples them, so while one is current
// they take the page of the sprite's first frame entry at the entry's corner;
// otherwise (and for sprites without frame entries) the white texture.
struct PlainTexture
{
    CTexture* texture = nullptr;
    float u = 0, v = 0;
    bool operator==(const PlainTexture&) const = default;
};

// Falls back to the white texture at any obstacle, so a caller gets something to draw with whether
// or not the sprite or its page is there.
PlainTexture PlainTextureOf(const CSprite* sprite)
{
    PlainTexture p{Graphics::WhiteCTexture(), 0, 0};
    if (!sprite || !g_Shaders.pending || !sprite->m_frameEntries || sprite->m_frameEntryCount <= 0 ||
        !sprite->m_frameEntries[0])
        return p;
    const TPageEntry* e = sprite->m_frameEntries[0];
    CTexturePage* page = GR_Texture_Get(e->tp, false, false, false, true);
    if (!page || !page->texture) return p;
    // The texture on the device may differ in size from the page, and coordinates have to be
    // relative to what is sampled, so its size comes first when known.
    const float pw = (float)(page->deviceWidth ? page->deviceWidth : page->width);
    const float ph = (float)(page->deviceHeight ? page->deviceHeight : page->height);
    if (!(pw > 0) || !(ph > 0)) return p;
    // An entry at x = 64 on a page 1024 wide gives u = 0.0625.
    return {page->texture, (float)e->x / pw, (float)e->y / ph};
}

// Starts a new run when the texture or the wrap changes, so neighbouring meshes that agree are
// drawn together. It has to be called before the mesh's corners are added, with the current corner
// count; without a list it does nothing.
void Mark(std::vector<Piece>* pieces, CTexture* texture, size_t at, uint32_t wrap = 1)
{
    if (pieces && (pieces->empty() || pieces->back().texture != texture || pieces->back().wrap != wrap))
        pieces->push_back({texture, at, wrap});
}

// The texture of a gradient fill and the mapping from shape space to its
// coordinates (u = x m0 + y m1 + m2, v = x m3 + y m4 + m5): the fill's transform,
// then the gradient square of +-16384 onto 0..1, then, for a gradient held in a
// frame entry, onto that entry's place on its page. False when there is nothing
// to draw with; *skipRest when a page cannot be fetched.
bool BitmapMapping(const VectorFill& f, const CSprite* sprite, float m[6], CTexture** texture,
                   bool* skipRest);

// The sprite must not be null; ShapeCorners checks that. Bitmap fills are passed on, so callers
// have one entry point for textured fills.
bool GradientMapping(const VectorFill& f, const CSprite* sprite, float m[6], CTexture** texture,
                     bool* skipRest)
{
    if (f.type == 3) return BitmapMapping(f, sprite, m, texture, skipRest);
    const float* a = f.matrix;
    // The gradient square is 32768 wide and centred on 0: -16384 becomes 0 after the 0.5 is added,
    // and 16384 becomes 1.
    const float k = 1.0f / 32768.0f;
    m[0] = a[0] * k, m[1] = a[1] * k, m[2] = a[2] * k + 0.5f;
    m[3] = a[3] * k, m[4] = a[4] * k, m[5] = a[5] * k + 0.5f;
    // A negative word means the gradient has no frame entry and gets a texture of its own;
    // otherwise the word is the entry's index.
    if (f.word < 0)
    {
        // One attempt is made. A failed creation is remembered, so it is not repeated on each
        // draw.
        if (!f.textureTried)
        {
            // Made on first use: a payload may be read before any device exists.
            f.textureTried = true;
            int32_t w, h;
            const std::vector<uint32_t> texels = VectorGradient_Texels(f, &w, &h);
            if (!texels.empty())
            {
                f.textureId = GR_Texture_Create(w, h, texels.data(), w * h * 4, 6, 0);
                f.texture = f.textureId >= 0 ? GR_Texture_GetDeviceTexture(f.textureId) : nullptr;
            }
        }
        // The id can have been freed, or given to another texture, since this one was made; the
        // fill is then left out, not drawn with a foreign image.
        if (!f.texture || GR_Texture_GetDeviceTexture(f.textureId) != f.texture) return false;
        *texture = f.texture;
        return true;
    }
    if (!sprite->m_frameEntries || f.word >= sprite->m_frameEntryCount || !sprite->m_frameEntries[f.word])
        return false;
    const TPageEntry* e = sprite->m_frameEntries[f.word];
    CTexturePage* page = GR_Texture_Get(e->tp, false, false, false, true);
    if (!page || !page->texture)
    {
        *skipRest = true;
        return false;
    }
    const float pw = (float)(page->deviceWidth ? page->deviceWidth : page->width);
    const float ph = (float)(page->deviceHeight ? page->deviceHeight : page->height);
    if (!(pw > 0) || !(ph > 0)) return false;
    // The full range covers w - 1 texels, so the end of the gradient stays inside the entry. With
    // x = 10, w = 256 and a page 1024 wide, u runs from 10/1024 to 265/1024.
    const float sx = (float)(e->w - 1) / pw, sy = (float)(e->h - 1) / ph;
    // Scale before offset: the entry's place is added afterwards, or it would be scaled as well.
    for (int i = 0; i < 3; ++i)
        m[i] *= sx, m[3 + i] *= sy;
    m[2] += (float)e->x / pw;
    m[5] += (float)e->y / ph;
    *texture = page->texture;
    return true;
}

// A bitmap fill of an SWF sprite: the fill's transform (shape space to the
// bitmap's pixels), then the image's place on its texture: an embedded image's
// own, or the frame entry's on its page.
bool BitmapMapping(const VectorFill& f, const CSprite* sprite, float m[6], CTexture** texture, bool* skipRest)
{
    const auto* set = (const VectorShapeSet*)sprite->m_vectorShapes;
    if (!set || f.itemIndex < 0 || (size_t)f.itemIndex >= set->items.size()) return false;
    const SwfItem& item = set->items[(size_t)f.itemIndex];
    // No entry index means an embedded image, whose pixels were decoded while reading. The texture
    // is handled as for gradients: made once, and checked before use.
    if (item.entryIndex < 0)
    {
        if (item.pixels.empty()) return false;
        if (!item.textureTried)
        {
            // Made on first use: a payload may be read before any device exists.
            item.textureTried = true;
            item.textureId = GR_Texture_Create(item.width, item.height, item.pixels.data(),
                                               (int32_t)(item.pixels.size() * 4), 6, 0);
            item.texture = item.textureId >= 0 ? GR_Texture_GetDeviceTexture(item.textureId) : nullptr;
        }
        if (!item.texture || GR_Texture_GetDeviceTexture(item.textureId) != item.texture) return false;
        const CTexturePage* page = GR_Texture_Get(item.textureId, false, false, false, false);
        const float pw = (float)(page && page->deviceWidth ? page->deviceWidth : item.width);
        const float ph = (float)(page && page->deviceHeight ? page->deviceHeight : item.height);
        // The fill's transform yields pixels of the bitmap, so it is divided by the texture's size
        // to reach 0 to 1.
        for (int i = 0; i < 3; ++i)
            m[i] = f.matrix[i] / pw, m[3 + i] = f.matrix[3 + i] / ph;
        *texture = item.texture;
        return true;
    }
    const int32_t index = item.entryIndex;
    if (index < 0 || !sprite->m_frameEntries || index >= sprite->m_frameEntryCount ||
        !sprite->m_frameEntries[index])
        return false;
    const TPageEntry* e = sprite->m_frameEntries[index];
    CTexturePage* page = GR_Texture_Get(e->tp, false, false, false, true);
    if (!page || !page->texture)
    {
        *skipRest = true;
        return false;
    }
    const float pw = (float)(page->deviceWidth ? page->deviceWidth : page->width);
    const float ph = (float)(page->deviceHeight ? page->deviceHeight : page->height);
    // The frame size is that of the original bitmap, while w and h are what it takes up on the
    // page, so the two differ when the image was scaled for the page.
    const float fw = (float)e->frameWidth, fh = (float)e->frameHeight, w = (float)e->w, h = (float)e->h;
    if (!(pw > 0) || !(ph > 0) || !(fw > 0) || !(fh > 0) || !(w > 0) || !(h > 0)) return false;
    const float* a = f.matrix;
    // The entry's place is turned into bitmap pixels so that one scale serves both. With
    // frameWidth 200, w 100, x 50 and a page 1000 wide, pixel 100 gives (100 + 100) x 100 / (200 x
    // 1000) = 0.1, the same as (50 + 50) / 1000.
    const float tx = (float)e->x * fw / w, ty = (float)e->y * fh / h;
    const float sx = w / (fw * pw), sy = h / (fh * ph);
    m[0] = a[0] * sx, m[1] = a[1] * sx, m[2] = (a[2] + tx) * sx;
    m[3] = a[3] * sy, m[4] = a[4] * sy, m[5] = (a[5] + ty) * sy;
    *texture = page->texture;
    return true;
}

// The corners of one mesh part: the fringe (two triangles per edge, fading
// outwards by scale x offset), then the triangles. colours: per vertex, or
// null for the one colour.
void MeshCorners(const std::vector<int16_t>& triangles, const std::vector<float>& points,
                 const std::vector<int16_t>& edges, const std::vector<float>& offsets, float scale,
                 uint32_t colour, const uint32_t* colours, const ColourXform& xform, std::vector<Corner>* out)
{
    auto inner = [&](int16_t i)
    {
        // Given vertex colours pass through the transform here; the single colour was already
        // transformed by the caller.
        const uint32_t c = colours ? xform.Apply(colours[i]) : colour;
        return Corner{points[(size_t)i * 2], points[(size_t)i * 2 + 1], c};
    };
    auto outer = [&](int16_t i)
    {
        // The outer twin of a vertex: pushed out by its offset times scale, with the same colour
        // but zero alpha, so the edge fades out.
        Corner c = inner(i);
        c.x += scale * offsets[(size_t)i * 2];
        c.y += scale * offsets[(size_t)i * 2 + 1];
        c.colour &= 0xFFFFFFu;
        return c;
    };
    // At scale 0 there is no fringe, and the offsets, which may be fewer than the vertices, are
    // not touched.
    if (scale > 0)
        for (size_t e = 0; e + 1 < edges.size(); e += 2)
        {
            const int16_t i0 = edges[e], i1 = edges[e + 1];
            // The two triangles share the diagonal from outer i0 to inner i1 and fill the strip
            // between the edge and its shifted copy.
            out->insert(out->end(), {inner(i0), inner(i1), outer(i0), outer(i0), inner(i1), outer(i1)});
        }
    for (int16_t i : triangles)
        out->push_back(inner(i));
}

// Every corner of a shape (fills then lines, mesh by mesh) with the draw colour
// applied. Without pieces, fills that need a texture (a gradient without vertex
// colours, a bitmap) are left out and the result is false; with pieces, gradient
// fills are drawn with their texture and the runs of each texture are listed.
bool ShapeCorners(const VectorShape& shape, const CSprite* sprite, const ColourXform& xform, float scale,
                  const PlainTexture& plain, std::vector<Corner>* out, std::vector<Piece>* pieces);

// Writes corners through the transform into the batch in chunks the batch can
// take, each run with its texture (gradients clamped at their ends).
void EmitCorners(const std::vector<Corner>& corners, const std::vector<Piece>& pieces, const Transform& t,
                 float z)
{
    // Counted in triangles so that a chunk does not split one. With room for 1000 vertices this is
    // 333, and a run of 700 triangles goes out as 333, 333 and 34.
    const int32_t maxTriangles = std::max(1, GR_Batch_GetMaxVertices() / 3);
    CTexture* white = Graphics::WhiteCTexture();
    const uint32_t savedU = g_States.GetSamplerState(0, SS_AddressU),
                   savedV = g_States.GetSamplerState(0, SS_AddressV);
    for (size_t p = 0; p < pieces.size(); ++p)
    {
        // A run has no stored end: it reaches to the next run's start, and the last one to the end
        // of the corners. An empty run gives no triangles and is passed over.
        const size_t end = p + 1 < pieces.size() ? pieces[p + 1].first : corners.size();
        CTexture* texture = pieces[p].texture ? pieces[p].texture : white;
        // White looks the same under any address mode, so the sampler is not changed for it; plain
        // pieces ask for the game's own mode by their wrap.
        const bool keep = texture == white || pieces[p].wrap == kKeepWrap;
        g_States.SetSamplerState(0, SS_AddressU, keep ? savedU : pieces[p].wrap);
        g_States.SetSamplerState(0, SS_AddressV, keep ? savedV : pieces[p].wrap);
        const size_t triangles = (end - pieces[p].first) / 3;
        for (size_t first = 0; first < triangles;)
        {
            const size_t n = std::min<size_t>(triangles - first, (size_t)maxTriangles);
            auto* v = (V24*)GR_Batch_Alloc(4, texture, 24, (int32_t)(n * 3));
            // If the batch has no room, the rest of this run is dropped and the next run is tried.
            if (!v) break;
            for (size_t i = 0; i < n * 3; ++i)
            {
                const Corner& c = corners[pieces[p].first + first * 3 + i];
                t.Apply(c.x, c.y, &v[i].x, &v[i].y);
                v[i].z = z;
                v[i].colour = c.colour;
                v[i].u = c.u;
                v[i].v = c.v;
            }
            first += n;
        }
    }
    if (g_States.GetSamplerState(0, SS_AddressU) != savedU ||
        g_States.GetSamplerState(0, SS_AddressV) != savedV)
    {
        // The flush comes before the sampler is put back, so that corners still waiting in the
        // batch are drawn with the mode set for them.
        GR_Batch_Flush();
        g_States.SetSamplerState(0, SS_AddressU, savedU);
        g_States.SetSamplerState(0, SS_AddressV, savedV);
    }
}

bool ShapeCorners(const VectorShape& shape, const CSprite* sprite, const ColourXform& xform, float scale,
                  const PlainTexture& plain, std::vector<Corner>* out, std::vector<Piece>* pieces)
{
    // Becomes false at a textured fill even when that fill is drawn, so the result says whether
    // the corners alone, without pieces, show the shape fully.
    bool complete = true;
    // Gives the corners added since from the constant coordinate, so that a shader sampling the
    // texture reads the same spot for the whole mesh.
    auto plainCoordinates = [&](size_t from)
    {
        for (size_t i = from; i < out->size(); ++i)
            (*out)[i].u = plain.u, (*out)[i].v = plain.v;
    };
    for (const VectorSubshape& sub : shape.subshapes)
        for (const VectorMesh& m : sub.meshes)
        {
            if (!m.drawable) continue;
            if (m.fill >= 0 && m.counts[3] && (uint32_t)m.fill < sub.fills.size())
            {
                const VectorFill& f = sub.fills[(size_t)m.fill];
                // The continue drops the mesh's lines together with its fill.
                if (m.counts[0] > kScratchVertices)
                {
                    g_ConsoleOutput.Output("SWF/Vector subshape has too many verts!!\n");
                    continue;
                }
                if (scale > 0 && m.counts[7] > kScratchVertices)
                {
                    g_ConsoleOutput.Output("SWF/Vector subshape has too many aa verts!!\n");
                    continue;
                }
                // Vertex colours already describe the gradient, so such a mesh is drawn like a
                // solid one and needs no texture.
                const bool vertexColours = f.type == 2 && m.counts[1] > 0;
                if (f.type == 1 || vertexColours)
                {
                    const size_t first = out->size();
                    Mark(pieces, plain.texture, first, kKeepWrap);
                    MeshCorners(m.triangles, m.vertices, m.fillEdges, m.fillFringe, scale,
                                xform.Apply(f.colour), vertexColours ? m.vertexColours.data() : nullptr,
                                xform, out);
                    plainCoordinates(first);
                }
                else if (f.type == 2 || f.type == 3)
                {
                    complete = false;
                    float uv[6];
                    CTexture* texture = nullptr;
                    bool skipRest = false;
                    // Bitmap fills of kind-3 payloads name no item: they draw nothing.
                    if (pieces && sprite && GradientMapping(f, sprite, uv, &texture, &skipRest))
                    {
                        const size_t first = out->size();
                        // Bitmaps repeat unless the fill's word has a bit other than bit 1.
                        Mark(pieces, texture, first, f.type == 2 || (f.word & ~2) ? 1u : 0u);
                        MeshCorners(m.triangles, m.vertices, m.fillEdges, m.fillFringe, scale,
                                    xform.Textured(), nullptr, xform, out);
                        // The outer fringe corners get coordinates from their shifted positions,
                        // so the texture runs on into the fringe.
                        for (size_t i = first; i < out->size(); ++i)
                        {
                            Corner& c = (*out)[i];
                            c.u = c.x * uv[0] + c.y * uv[1] + uv[2];
                            c.v = c.x * uv[3] + c.y * uv[4] + uv[5];
                        }
                    }
                    // Leaves the mesh loop of this subshape, including the lines of the current
                    // mesh; the next subshape is still drawn.
                    if (skipRest) break;
                }
            }
            // Lines need a valid colour index and vertex counts within the bound. A mesh that
            // fails is passed over without a console message.
            if (m.line >= 0 && m.counts[5] && (uint32_t)m.line < sub.lineColours.size() &&
                m.counts[4] <= kScratchVertices && m.counts[9] <= kScratchVertices)
            {
                const size_t first = out->size();
                Mark(pieces, plain.texture, first, kKeepWrap);
                MeshCorners(m.lineTriangles, m.lineVertices, m.lineEdges, m.lineFringe, scale,
                            xform.Apply(sub.lineColours[(size_t)m.line]), nullptr, xform, out);
                plainCoordinates(first);
            }
        }
    return complete;
}

// Shape units per pixel on screen, times the level: the fringe's width.
float FringeScale(const Transform& t, float z, float level)
{
    Matrix4 local, full;
    // Puts the 2D transform in a 4 x 4 matrix for row vectors, with the translation in elements 12
    // and 13.
    Matrix4::Identity(&local);
    local.m[0] = t.a;
    local.m[1] = t.b;
    local.m[4] = t.c;
    local.m[5] = t.d;
    local.m[12] = t.tx;
    local.m[13] = t.ty;
    const Matrix4* wvp = GR_GetMatrixPtr(MATRIX_WORLD_VIEW_PROJECTION);
    if (!wvp) return level;
    Matrix4::Multiply(&full, &local, wvp);
    int32_t vx, vy, vw, vh;
    GR_GetViewport(&vx, &vy, &vw, &vh);
    float p[3][2];
    // The shape's origin and the points one unit along its x and y axes; how far apart they land
    // on screen tells the size of a shape unit in pixels.
    const float in[3][4] = {{0, 0, z, 1}, {1, 0, z, 1}, {0, 1, z, 1}};
    for (int i = 0; i < 3; ++i)
    {
        float o[4];
        Matrix4::Transform(&full, in[i], o);
        // Guards the perspective division against a zero w.
        const float w = o[3] != 0 ? o[3] : 1.0f;
        p[i][0] = o[0] / w * (float)vw;
        p[i][1] = o[1] / w * (float)vh;
    }
    // Clip space is 2 wide, so a position times the viewport width is twice its pixels, and the
    // 0.5 corrects that. The longer axis decides, which keeps the fringe thin under uneven
    // scaling.
    const float l = 0.5f * std::max(std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]),
                                    std::hypot(p[2][0] - p[0][0], p[2][1] - p[0][1]));
    // At 2 pixels per unit the fringe is 0.5 units per level. A shape flattened to nothing gives a
    // length of 0, and the level is then used directly.
    return (l > 0 && std::isfinite(l) ? 1.0f / l : 1.0f) * level;
}

// The cached path: a vertex buffer per shape and colour, drawn under the frame
// transform. False to draw through the batch instead.
bool DrawCached(VectorShape& shape, const Transform& t, const ColourXform& colour, float z, float scale,
                const PlainTexture& plain)
{
    // A buffer is drawn with one texture, so shapes with textured fills are turned away, as are
    // empty ones and devices without vertex buffers.
    if (s_cache.limit <= 0 || shape.needsTexture || !shape.plainVertexCount || !GR_VertexBuffersSupported())
        return false;
    VectorCacheHolder* holder = nullptr;
    // Colour and texture coordinate are baked into the vertices, so both have to match exactly.
    for (VectorCacheHolder* h : shape.cache)
        if (h->colour == colour && h->u == plain.u && h->v == plain.v) holder = h;
    VectorCacheEntry* e = nullptr;
    if (holder)
        for (size_t i = 0; i < holder->entries.size(); ++i)
        {
            VectorCacheEntry* c = holder->entries[i];
            // The fringe is baked in as well, but a small difference in width is tolerated: a
            // buffer built at scale 1 serves from 0.8 to 1.25. A buffer without a fringe has scale
            // 0 and matches just a request for 0.
            if (0.8f * c->scale <= scale && scale <= 1.25f * c->scale && c->buffer->HasGLBuffer())
            {
                // Moves the match to the front so that it is found first next time. The loop has
                // to end after this, since the vector was changed under it.
                holder->entries.erase(holder->entries.begin() + (long)i);
                holder->entries.insert(holder->entries.begin(), c);
                e = c;
                break;
            }
        }
    if (!e)
    {
        // An estimate from the shape's totals, made before any corners are built, so that a shape
        // that does not fit costs little.
        const int64_t bytes = (int64_t)(scale > 0 ? shape.totalVertexCount : shape.plainVertexCount) * 24;
        // Evicts what is lacking. When that would take entries from the last few frames it fails,
        // and the shape goes through the batch.
        if (s_cache.limit < bytes + s_cache.used + kEntryOverhead &&
            !Evict(bytes + kEntryOverhead - (s_cache.limit - s_cache.used), true, -1))
            return false;
        std::vector<Corner> corners;
        corners.reserve(bytes / 24);
        // Asked for without pieces, so a fill that needs a texture makes this false and no
        // incomplete buffer is cached.
        if (!ShapeCorners(shape, nullptr, colour, scale, plain, &corners, nullptr) || corners.empty())
            return false;
        std::vector<V24> v(corners.size());
        // Depth is left at 0 and supplied through the world matrix below, so one buffer serves
        // draws at different depths.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = {corners[i].x, corners[i].y, 0, corners[i].colour, corners[i].u, corners[i].v};
        auto* vb = new VertexBuffer();
        if (!vb->Setup(24, 4, 0))
        {
            delete vb;
            return false;
        }
        vb->Upload(v.data(), (int32_t)(v.size() * sizeof(V24)));
        if (!holder)
        {
            holder = new VectorCacheHolder();
            holder->shape = &shape;
            holder->colour = colour;
            holder->u = plain.u, holder->v = plain.v;
            shape.cache.push_back(holder);
        }
        e = new VectorCacheEntry();
        e->scale = scale;
        e->buffer = vb;
        e->count = (int32_t)v.size();
        // The real size, which can be below the estimate when ShapeCorners passed over some
        // meshes. This is the figure that FreeEntry later takes back.
        e->bytes = e->count * 24;
        e->holder = holder;
        holder->entries.insert(holder->entries.begin(), e);
        PushNewest(e);
        s_cache.used += e->bytes + kEntryOverhead;
        s_cache.peak = std::max(s_cache.peak, s_cache.used);
        ++s_cache.entries;
    }
    else
    {
        // A reused entry moves to the recent end, which together with the stamp below keeps the
        // use list in order for Evict.
        Unlink(e);
        PushNewest(e);
    }
    e->lastUse = s_cache.frame;
    Matrix4 world, local, both;
    GR_GetMatrix(MATRIX_WORLD, &world);
    Matrix4::Identity(&local);
    local.m[0] = t.a;
    local.m[1] = t.b;
    local.m[4] = t.c;
    local.m[5] = t.d;
    local.m[12] = t.tx;
    local.m[13] = t.ty;
    local.m[14] = z;
    // The sprite's own transform acts first, then the world matrix the game has set.
    Matrix4::Multiply(&both, &local, &world);
    // Sends what is waiting in the batch before the world matrix changes, so that it is drawn
    // under its own matrix and beneath this shape.
    GR_Batch_Flush();
    GR_SetMatrix(MATRIX_WORLD, &both);
    GR_DrawVertexBuffer(4, e->count, 0, 24, plain.texture, e->buffer);
    GR_SetMatrix(MATRIX_WORLD, &world);
    return true;
}
} // namespace

namespace
{
// Translation by minus the origin, the scales, the rotation, then the position.
Transform FrameTransform(float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                         float angle)
{
    // Angles are in degrees. With y pointing down, the minus sign in b turns counter-clockwise: at
    // 90 degrees the x axis points up.
    const float r = angle * 3.1415927f / 180.0f, cs = std::cos(r), sn = std::sin(r);
    Transform t;
    t.a = xscale * cs;
    t.b = -xscale * sn;
    t.c = yscale * sn;
    t.d = yscale * cs;
    // Chosen so that the origin lands exactly on the position: with origin 10, scale 2, no
    // rotation and x = 100, tx is 80, and 10 x 2 + 80 = 100.
    t.tx = x - (xorigin * t.a + yorigin * t.c);
    t.ty = y - (xorigin * t.b + yorigin * t.d);
    return t;
}

uint32_t ColourWord(uint32_t colour, float alpha)
{
    // Clamped at both ends before the conversion: 0.5 becomes 127, and a NaN alpha fails both
    // comparisons and gives 0.
    const float a = alpha * 255.0f;
    const uint32_t a8 = a >= 255.0f ? 255u : a > 0 ? (uint32_t)a : 0u;
    return (colour & 0xFFFFFF) | (a8 << 24);
}

// One shape under a transform and colour transform: cached when it needs no
// texture and the cache takes it, else through the batch. fringeLevel 0: no fringe.
void DrawShape(const VectorShape& shape, const CSprite* sprite, const Transform& t, const ColourXform& xform,
               float fringeLevel)
{
    const float z = GR_GetDepth();
    const float scale = fringeLevel > 0 ? FringeScale(t, z, fringeLevel) : 0.0f;
    // Drawing changes the shape's list of cache holders, though not what it shows, so the const
    // has to be lifted for DrawCached.
    auto& drawn = const_cast<VectorShape&>(shape);
    const PlainTexture plain = PlainTextureOf(sprite);
    if (DrawCached(drawn, t, xform, z, scale, plain)) return;
    std::vector<Corner> corners;
    std::vector<Piece> pieces;
    corners.reserve(scale > 0 ? shape.totalVertexCount : shape.plainVertexCount);
    // The result is not needed here, because with pieces given the textured fills are among the
    // corners.
    ShapeCorners(shape, sprite, xform, scale, plain, &corners, &pieces);
    EmitCorners(corners, pieces, t, z);
}

// An object's own matrix, then the frame transform.
Transform ObjectTransform(const SwfObject& o, const Transform& t)
{
    // The matrix is in rows, x' = f0 x + f1 y + f2, while Transform names its factors by column;
    // hence f[1] goes into c and f[3] into b.
    const float* f = o.matrix;
    Transform r;
    r.a = t.a * f[0] + t.c * f[3];
    r.c = t.a * f[1] + t.c * f[4];
    r.tx = t.a * f[2] + t.c * f[5] + t.tx;
    r.b = t.b * f[0] + t.d * f[3];
    r.d = t.b * f[1] + t.d * f[4];
    r.ty = t.b * f[2] + t.d * f[5] + t.ty;
    return r;
}

void DrawObject(const VectorShapeSet& set, const CSprite* sprite, const SwfObject& o, const Transform& t,
                uint32_t colour, float fringeLevel)
{
    // An object that is absent, or whose index lies outside the items, draws nothing; reading does
    // not check the index, so it is checked here.
    if (!o.present || o.item < 0 || (size_t)o.item >= set.items.size()) return;
    const SwfItem& item = set.items[(size_t)o.item];
    // Bitmap items are reached through the fills of shapes and are not drawn as objects
    // themselves.
    if (item.type != 1) return;
    DrawShape(item.shape, sprite, ObjectTransform(o, t), ColourXform::With(colour, o.mul, o.add),
              fringeLevel);
}
} // namespace

// Draws one frame of a kind 3 sprite: picks the shape, builds the transform and colour, and hands
// both to DrawShape.
void Vector_DrawShapeFrame(const CSprite* sprite, int32_t frame, uint32_t colour, float xorigin,
                           float yorigin, float x, float y, float xscale, float yscale, float angle,
                           float alpha)
{
    const auto* set = (const VectorShapeSet*)sprite->m_vectorShapes;
    if (!set || set->frameShapes.empty()) return;
    const int32_t n = (int32_t)set->frameShapes.size();
    // Frames wrap in both directions. The remainder keeps the sign of the frame, so with 5 frames
    // -1 gives -1 and the addition makes it 4.
    frame %= n;
    if (frame < 0) frame += n;
    const VectorShape& shape = set->shapes[(size_t)set->frameShapes[(size_t)frame]];
    const VectorDrawSettings& settings = Vector_DrawSettings();
    DrawShape(shape, sprite, FrameTransform(xorigin, yorigin, x, y, xscale, yscale, angle),
              ColourXform::With(ColourWord(colour, alpha)), settings.svgAA ? settings.svgLevel : 0.0f);
}

// Draws the objects of one SWF frame in list order, with clip shapes counted in the stencil
// buffer. The render states it touches are saved first and put back at the end.
void Vector_DrawSWFFrame(const CSprite* sprite, int32_t frame, uint32_t colour, float xorigin, float yorigin,
                         float x, float y, float xscale, float yscale, float angle, float alpha)
{
    const auto* set = (const VectorShapeSet*)sprite->m_vectorShapes;
    if (!set || !set->swf || set->swfFrames.empty()) return;
    const int32_t n = (int32_t)set->swfFrames.size();
    frame %= n;
    if (frame < 0) frame += n;
    const SwfFrame& f = set->swfFrames[(size_t)frame];
    // Twentieths of a pixel: the origin in them, the scales down to pixels.
    const Transform t =
        FrameTransform(xorigin / 0.05f, yorigin / 0.05f, x, y, 0.05f * xscale, 0.05f * yscale, angle);
    const uint32_t word = ColourWord(colour, alpha);
    const VectorDrawSettings& settings = Vector_DrawSettings();
    const float fringe = settings.swfAA ? settings.swfLevel : 0.0f;

    const uint32_t savedRef = g_States.GetRenderState(RS_StencilRef),
                   savedEnable = g_States.GetRenderState(RS_StencilEnable),
                   savedFunc = g_States.GetRenderState(RS_StencilFunc),
                   savedPass = g_States.GetRenderState(RS_StencilPass),
                   savedMask = g_States.GetRenderState(RS_ColorWriteEnable),
                   savedDepth = g_States.GetRenderState(RS_ZWriteEnable);
    // Clip shapes write only the stencil: up by one when they open, down when they close.
    auto stencilWrites = [&](uint32_t op)
    {
        g_States.SetRenderState(RS_StencilFunc, 8);
        g_States.SetRenderState(RS_StencilPass, op);
        g_States.SetRenderState(RS_ColorWriteEnable, 0);
        g_States.SetRenderState(RS_ZWriteEnable, 0);
    };
    // Later objects draw where every open clip has drawn.
    auto stencilTests = [&](size_t open)
    {
        // The stencil holds how many open clips cover a pixel, so the reference is their number:
        // with two clips open, a pixel reached by one of them has 1 and is not drawn.
        g_States.SetRenderState(RS_StencilRef, (uint32_t)open);
        g_States.SetRenderState(RS_StencilFunc, 3);
        g_States.SetRenderState(RS_StencilPass, 1);
        g_States.SetRenderState(RS_ColorWriteEnable, savedMask);
        g_States.SetRenderState(RS_ZWriteEnable, savedDepth);
    };
    // The clips in force at this point of the list, as pointers into the frame's objects, which do
    // not change while it is drawn.
    std::vector<const SwfObject*> clips;
    for (const SwfObject& o : f.objects)
    {
        for (size_t i = 0; i < clips.size();)
        {
            // A clip covers depths up to and including its clipDepth: at 5 it still holds for an
            // object of depth 5 and closes before one of depth 6.
            if (clips[i]->clipDepth >= o.depth)
            {
                ++i;
                continue;
            }
            stencilWrites(8);
            // Closing draws the clip's shape again with the same transform, so the same pixels
            // count down by one and the outer clips' counts remain.
            DrawObject(*set, sprite, *clips[i], t, word, 0);
            clips.erase(clips.begin() + (long)i);
            // Must follow the erase, so that the reference matches the clips that are left.
            stencilTests(clips.size());
        }
        const bool clip = o.clipDepth > 0;
        if (clip)
        {
            clips.push_back(&o);
            g_States.SetRenderState(RS_StencilEnable, 1);
            stencilWrites(7);
        }
        // With no clip open the stencil test is switched off, so objects draw regardless of what
        // the buffer holds.
        if (clips.empty()) g_States.SetRenderState(RS_StencilEnable, 0);
        // A clip shape is drawn without a fringe, so that the strip around its edge is not counted
        // as inside. Being pushed first, it is part of the count that stencilTests gets
        // afterwards.
        DrawObject(*set, sprite, o, t, word, clip ? 0.0f : fringe);
        if (clip) stencilTests(clips.size());
    }
    // Clips still open put the stencil back as they found it.
    for (const SwfObject* c : clips)
    {
        stencilWrites(8);
        DrawObject(*set, sprite, *c, t, word, 0);
    }
    g_States.SetRenderState(RS_StencilRef, savedRef);
    g_States.SetRenderState(RS_StencilEnable, savedEnable);
    g_States.SetRenderState(RS_StencilFunc, savedFunc);
    g_States.SetRenderState(RS_StencilPass, savedPass);
    g_States.SetRenderState(RS_ColorWriteEnable, savedMask);
    g_States.SetRenderState(RS_ZWriteEnable, savedDepth);
}

// Repeats a frame over an area along one or both axes. A tile passes through (x, y), and the
// others are spaced by the scaled sprite size; an axis that is not tiled uses the position as
// given.
void Vector_DrawShapeTiled(const CSprite* sprite, int32_t frame, bool tileX, bool tileY, uint32_t colour,
                           float x, float y, float xscale, float yscale, float areaLeft, float areaTop,
                           float areaWidth, float areaHeight, float alpha)
{
    if (xscale == 0 || yscale == 0 || !std::isfinite(xscale) || !std::isfinite(yscale)) return;
    const float tw = std::fabs(xscale) * (float)sprite->m_width,
                th = std::fabs(yscale) * (float)sprite->m_height;
    if (!(tw > 0) || !(th > 0)) return;
    // The distance from a tile's left edge to its origin point. A mirrored tile extends the other
    // way: width 100, origin 30 and scale -1 give -30 + 100 = 70.
    const float ox = sprite->m_xOrigin * xscale + (xscale < 0 ? tw : 0);
    const float oy = sprite->m_yOrigin * yscale + (yscale < 0 ? th : 0);
    auto phase = [](float p, float size)
    {
        // fmod keeps the sign, so a size is added and the remainder taken again: -10 with size 64
        // becomes -10, then 54. The second fmod also turns a sum of exactly one size back into 0.
        if (p < 0 || p >= size) p = std::fmod(std::fmod(p, size) + size, size);
        return p;
    };
    // How far into the area the first full tile starts, from 0 to just below one tile.
    const float px = phase(x - (tileX ? areaLeft : 0) - ox, tw);
    const float py = phase(y - (tileY ? areaTop : 0) - oy, th);
    // A tile count past what any surface shows is a mistake of the caller: bounded.
    const double columnsWanted = tileX ? std::ceil(areaWidth / tw) + 1 : 1;
    const double rowsWanted = tileY ? std::ceil(areaHeight / th) + 1 : 1;
    // Written as negated comparisons so that a NaN, for which comparisons are false, ends here
    // too, as does a negative area of some size.
    if (!(columnsWanted >= 1) || !(rowsWanted >= 1)) return;
    const int32_t columns = (int32_t)std::min(columnsWanted, 4096.0),
                  rows = (int32_t)std::min(rowsWanted, 4096.0);
    // Starts one tile early when the first full one does not begin at the edge: a tile 64 wide
    // with a phase of 10 starts at -54, and the next is at 10. The extra column and row counted
    // above make up for this at the far side.
    const float sx = (tileX ? areaLeft : 0) + ox + (px > 0 ? px - tw : px);
    const float sy = (tileY ? areaTop : 0) + oy + (py > 0 ? py - th : py);
    const auto* set = (const VectorShapeSet*)sprite->m_vectorShapes;
    const bool swf = set && set->swf;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j)
            (swf ? Vector_DrawSWFFrame : Vector_DrawShapeFrame)(
                sprite, frame, colour, (float)sprite->m_xOrigin, (float)sprite->m_yOrigin,
                tileX ? sx + (float)j * tw : x, tileY ? sy + (float)i * th : y, xscale, yscale, 0, alpha);
}
