// CSprite's record: construction, clearing, the SPRT record, frame textures and
// frame bounds (see Sprite_Class.h).
//
// Index of this file
//   [SECTION] Construction and clearing
//   [SECTION] The SPRT record
//   [SECTION] Frames
//   [SECTION] Helpers
#include "Files/Sprite/Sprite_Class.h"

#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/NineSlice.h"
#include "Files/Sprite/Sprite_Sequence.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// LoadFromChunk tests the load member before calling it. While it is null, a record's sequence
// offset is still checked against the archive but otherwise ignored, and the sprite loads without
// a sequence.
SpriteSequences g_SpriteSequences;

// [SECTION] Construction and clearing ------------------------------------------------------------

CSprite::CSprite()
{
    // Clear frees pointers and loops over counts before it resets them, so each one it reads must
    // already hold null or zero when this body runs.
    Clear();
}

CSprite::~CSprite()
{
    Clear();
}

// Runs at construction, at destruction and at the start of every LoadFromChunk, so it must cope
// with both an empty and a partly loaded sprite. Arrays are freed only after the loops that walk
// them, and each pointer and count is reset so that a second call finds nothing left to free.
void CSprite::Clear()
{
    // Both shape loaders store a VectorShapeSet behind this pointer, so one call serves vector and
    // SWF sprites alike.
    Vector_FreeShapes((VectorShapeSet*)m_vectorShapes);
    // SWF payloads are held in m_vectorShapes too; the other pointers stay unused.
    m_swfItems = m_swfFrames = m_vectorShapes = nullptr;
    m_swfItemCount = m_vectorShapeCount = 0;
    MemMgr_Free(m_vectorFrameShapes);
    m_vectorFrameShapes = nullptr;
    delete m_skeleton;
    m_skeleton = nullptr;
    // Entry records have two possible owners. Those made by BuildFrameEntries belong to the sprite
    // and are freed one by one, while those set by ReadEntries point into the archive, where only
    // the pointer array below may be freed.
    if (m_ownsEntries)
    {
        for (int32_t i = 0; i < m_ownedEntryCount; ++i) MemMgr_Free((void*)m_frameEntries[i]);
        m_ownedEntryCount = 0;
        m_ownsEntries = 0;
    }
    MemMgr_Free((void*)m_frameEntries);
    m_frameEntries = nullptr;
    m_frameEntryCount = 0;
    for (int32_t i = 0; i < m_bitmapCount; ++i)
    {
        delete m_frameBitmaps[i];
        m_frameBitmaps[i] = nullptr;
    }
    ReleaseSequence();
    m_gcProxy = nullptr;
    m_nineSlice = nullptr;
    m_archiveNineSlice = nullptr;
    // Needs the ID array and its count, so it has to come before both are dropped further down.
    FreeFrameTextures();
    MemMgr_Free(m_frameBitmaps);
    m_frameBitmaps = nullptr;
    m_bitmapCount = 0;
    m_numFrames = 0;
    MemMgr_Free(m_frameTextureIds);
    m_frameTextureIds = nullptr;
    m_textureIdCount = 0;
    m_bbox[0] = m_bbox[1] = m_bbox[2] = m_bbox[3] = 0;
    m_width = m_height = 1;
    m_transparent = 1;
    m_smooth = 0;
    m_preload = 1;
    m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    m_collisionKind = SPRITE_COLLISION_PRECISE;
    m_xOrigin = m_yOrigin = 0;
    FreeMasks();
    m_name = nullptr;
    m_index = 0;
    m_kind = SPRITE_KIND_BITMAP;
}

// [SECTION] The SPRT record ----------------------------------------------------------------------

namespace
{
// Offsets and counts of one record, each checked against the archive before use.
struct RecordReader
{
    const uint8_t* archive;
    uint32_t size;
    uint32_t at; // absolute offset of the next word
    const char* error = nullptr;

    // Reads the word at the cursor and steps past it. On failure the cursor and *out stay as they
    // were, and error holds the text that LoadFromChunk hands to its caller.
    bool Word(uint32_t* out, const char* what)
    {
        if (!Words_Fits(size, at, 4))
        {
            error = what;
            return false;
        }
        *out = Words_ReadU32(archive + at);
        at += 4;
        return true;
    }
};

// The frame-entry array from count offsets at the reader's position; an offset of 0
// gives a null entry.
bool ReadEntries(CSprite* s, RecordReader& r, uint32_t count)
{
    // Dividing the space left avoids a product that could wrap: a count of 0x40000001 times 4
    // would be just 4 in 32 bits. The subtraction cannot wrap because the cursor never moves past
    // size.
    if (count > (r.size - r.at) / 4)
    {
        r.error = "frame list runs past the archive";
        return false;
    }
    // An empty list leaves m_frameEntries null, which the frame getters take to mean that the
    // sprite has no entries.
    if (count == 0) return true;
    auto** entries = (const TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*) * count);
    if (!entries)
    {
        r.error = "frame list could not be allocated";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // Offsets count from the start of the archive, not from the record. The entries are not
        // copied, so the archive must stay in memory for as long as the sprite uses them.
        const uint32_t off = Words_ReadU32(r.archive + r.at + 4 * i);
        // Entries are read in place as i16 fields, as the page-entry table reads them.
        if (off != 0 && ((off & 1) || !Words_Fits(r.size, off, sizeof(TPageEntry))))
        {
            // The array is not attached to the sprite yet, so Clear would not find it and it must
            // be freed here.
            MemMgr_Free(entries);
            r.error = "frame entry lies outside the archive";
            return false;
        }
        entries[i] = off ? (const TPageEntry*)(r.archive + off) : nullptr;
    }
    // The cursor and the sprite change only after the whole list has passed its checks.
    r.at += 4 * count;
    s->m_frameEntries = entries;
    s->m_frameEntryCount = (int32_t)count;
    return true;
}

// Bytes of one mask laid out for box (0 for an empty box).
int64_t MaskBytes(const int32_t (&box)[4])
{
    // The box edges are inclusive, hence the + 1. Widening to 64 bits first keeps extreme corners
    // from overflowing.
    const int64_t w = (int64_t)box[2] - box[0] + 1, h = (int64_t)box[3] - box[1] + 1;
    if (w <= 0 || h <= 0) return 0;
    // Each row is padded to whole bytes. A box of 0, 0, 9, 4 is 10 wide and 5 high, so it takes 2
    // bytes per row and 10 bytes in all.
    return (w + 7) / 8 * h;
}
} // namespace

bool CSprite::LoadFromChunk(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize,
                            const char** error)
{
    // Loading into a used sprite starts from the defaults. A refusal later on can leave some
    // fields filled and memory attached, which the next Clear releases.
    Clear();
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // The pointer order is tested first so that the difference is not negative, and it is compared
    // in 64 bits before the next line narrows it to 32.
    if (record < archive || (uint64_t)(record - archive) > archiveSize) return refuse("record lies outside the archive");
    RecordReader r{archive, archiveSize, (uint32_t)(record - archive)};
    // The fixed part is fifteen words, ending with the frame word at offset 56, so the plain reads
    // below need no checks of their own.
    if (!Words_Fits(archiveSize, r.at, 60)) return refuse("record lies outside the archive");
    // The archive's own text names the sprite in the payload readers' messages
    // until the table gives it its copy.
    m_name = Words_Text(archive, archiveSize, Words_ReadU32(record));
    m_width = Words_ReadI32(record + 4);
    m_height = Words_ReadI32(record + 8);
    // The record stores left, right, bottom, top.
    m_bbox[0] = (float)Words_ReadI32(record + 12);
    // m_bbox is kept as left, top, right, bottom, so stored words 1, 9, 7, 2 end up as 1, 2, 9, 7.
    m_bbox[2] = (float)Words_ReadI32(record + 16);
    m_bbox[3] = (float)Words_ReadI32(record + 20);
    m_bbox[1] = (float)Words_ReadI32(record + 24);
    m_transparent = Words_ReadU32(record + 28) != 0;
    m_smooth = Words_ReadU32(record + 32) != 0;
    m_preload = Words_ReadU32(record + 36) != 0;
    m_bboxMode = Words_ReadI32(record + 40);
    m_collisionKind = Words_ReadI32(record + 44);
    m_xOrigin = Words_ReadI32(record + 48);
    m_yOrigin = Words_ReadI32(record + 52);
    // This word picks the layout: -1 means an extended header follows, 0 means the frame count is
    // in the next word, and other values are the count itself.
    const int32_t frameWord = Words_ReadI32(record + 56);
    m_numFrames = frameWord;
    m_fromArchive = 1;
    r.at += 60;

    uint32_t sequenceOff = 0, nineSliceOff = 0;
    bool bitmapFrames = true;
    uint32_t frames = (uint32_t)frameWord;
    if (frameWord == -1)
    {
        if (!Words_Fits(archiveSize, r.at, 16)) return refuse("extended header runs past the archive");
        const int32_t version = Words_ReadI32(archive + r.at);
        // The kind is taken as stored. A value that matches no branch below leaves the sprite with
        // zero frames, and the load carries on.
        m_kind = (SpriteKind)Words_ReadI32(archive + r.at + 4);
        m_playbackSpeed = Words_ReadF32(archive + r.at + 8);
        m_playbackSpeedType = Words_ReadI32(archive + r.at + 12);
        m_numFrames = 0;
        r.at += 16;
        // Version 2 adds the sequence offset and version 3 the nine-slice offset after it. They
        // must be read in this order because each read moves the cursor; the blocks they point to
        // are visited at the end.
        if (version >= 2 && !r.Word(&sequenceOff, "sequence offset runs past the archive")) return refuse(r.error);
        if (version >= 3 && !r.Word(&nineSliceOff, "nine-slice offset runs past the archive"))
            return refuse(r.error);
        bitmapFrames = m_kind == SPRITE_KIND_BITMAP;
        if (bitmapFrames && !r.Word(&frames, "frame count runs past the archive")) return refuse(r.error);
        if (m_kind == SPRITE_KIND_SWF || m_kind == SPRITE_KIND_VECTOR)
        {
            uint32_t vectorVersion = 0, count = 0;
            if (!r.Word(&vectorVersion, "vector version runs past the archive")) return refuse(r.error);
            // SWF payloads carry an entry list from version 8 and vector payloads from version 1.
            // Below that the shape data follows the version word directly, and reading a list
            // would misplace the cursor.
            const bool hasList = m_kind == SPRITE_KIND_SWF ? vectorVersion >= 8 : vectorVersion >= 1;
            if (hasList && (!r.Word(&count, "entry count runs past the archive") || !ReadEntries(this, r, count)))
                return refuse(r.error);
            // The results of both shape loaders are left unchecked on purpose of the format: bad
            // shape data is reported on the console and the record still loads, whereas a bad
            // offset or count refuses it.
            if (m_kind == SPRITE_KIND_VECTOR)
                LoadVectorShapes(archive + r.at, archiveSize - r.at, vectorVersion);
            else
                LoadSWFData(archive + r.at, archiveSize - r.at);
        }
        else if (m_kind == SPRITE_KIND_SKELETON)
        {
            uint32_t pages = 0;
            if (!r.Word(&pages, "page count runs past the archive") || !ReadEntries(this, r, pages))
                return refuse(r.error);
            // The name is used as a C string only if a terminator lies between its offset and the
            // end of the archive; otherwise an empty name is passed.
            const uint32_t nameOff = Words_ReadU32(record);
            const char* name = nameOff && nameOff < archiveSize && memchr(archive + nameOff, 0, archiveSize - nameOff)
                                   ? (const char*)archive + nameOff
                                   : "";
            // The cursor now stands just past the page list, where the skeleton payload begins.
            m_skeleton = Skeleton_LoadPayload(this, archive, archiveSize, r.at, name);
            m_numFrames = SPRITE_SKELETON_FRAMES;
        }
    }
    else
    {
        m_kind = SPRITE_KIND_BITMAP;
        if (frameWord == 0 && !r.Word(&frames, "frame count runs past the archive")) return refuse(r.error);
    }

    if (bitmapFrames)
    {
        // Catches negative frame words other than -1: a stored -5 arrives here as 0xFFFFFFFB.
        if (frames > 0x7FFFFFFFu) return refuse("frame count is negative");
        m_numFrames = (int32_t)frames;
        if (!ReadEntries(this, r, frames)) return refuse(r.error);
        uint32_t masks = 0;
        if (!r.Word(&masks, "mask count runs past the archive")) return refuse(r.error);
        m_archiveMaskCount = (int32_t)masks;
        if (masks >= 1)
        {
            const int32_t box[4] = {(int32_t)m_bbox[0], (int32_t)m_bbox[1], (int32_t)m_bbox[2], (int32_t)m_bbox[3]};
            const int64_t bytes = MaskBytes(box);
            // Division again keeps the product from overflowing. With 10 bytes per mask and 25
            // bytes left, two masks pass and three are refused. An empty box takes no bytes, so
            // then only the sign limit applies.
            if (masks > 0x7FFFFFFFu || (bytes && (int64_t)masks > (int64_t)(archiveSize - r.at) / bytes))
                return refuse("collision masks run past the archive");
            m_archiveMaskData = archive + r.at;
            // The masks are laid out for the record's box, which is kept apart because
            // SetBoundingBox can change m_bbox later.
            memcpy(m_archiveMaskBox, box, sizeof box);
            // Masks belong to single frames only when there is one for each: 4 masks for 4 frames
            // sets this, 1 mask for 4 frames does not.
            m_separateMasks = (int32_t)masks == m_numFrames;
        }
        else
        {
            m_archiveMaskData = nullptr;
            // Right and bottom below left and top make an empty box, for which MaskBytes gives 0.
            m_archiveMaskBox[0] = m_archiveMaskBox[1] = 0;
            m_archiveMaskBox[2] = m_archiveMaskBox[3] = -1;
        }
        // The vector and SWF loaders set m_cullRadius from their own data, so this call is
        // confined to bitmap frames.
        ComputeCullingRadius();
    }

    if (sequenceOff && !Words_Fits(archiveSize, sequenceOff, 4)) return refuse("sequence lies outside the archive");
    if (sequenceOff && g_SpriteSequences.load)
    {
        // The block's first word is not read; the sequence record follows it.
        float xOrigin = 0, yOrigin = 0;
        CScriptObject* seq = g_SpriteSequences.load(sequenceOff + 4, archive, archiveSize, &xOrigin, &yOrigin);
        if (!seq) return refuse("its sequence does not fit the archive");
        // The sequence's origin replaces the one read from the record.
        m_xOrigin = (int32_t)xOrigin;
        m_yOrigin = (int32_t)yOrigin;
        // The root keeps the collector from reclaiming the sequence while the sprite holds it;
        // ReleaseSequence takes it away again.
        if (g_GCActive) GC_AddRoot(seq);
        m_sequence = seq;
    }
    if (nineSliceOff)
    {
        if (!Words_Fits(archiveSize, nineSliceOff, 40)) return refuse("nine-slice lies outside the archive");
        // Only the address is kept. GetNineSlice builds an object from it on first use, and
        // GetNineSliceView reads it in place.
        m_archiveNineSlice = archive + nineSliceOff;
    }
    return true;
}

void CSprite::ReleaseSequence()
{
    if (!m_sequence) return;
    // With the collector active the sprite gives up its root and leaves the object to the
    // collector. Otherwise nothing else will free it here, so it is deleted directly.
    if (g_GCActive)
        GC_RemoveRoot(m_sequence);
    else
        delete m_sequence;
    m_sequence = nullptr;
}

// A damaged payload leaves the sprite without shapes (it draws nothing) and says why.
bool CSprite::LoadVectorShapes(const uint8_t* payload, uint32_t size, uint32_t version)
{
    // The old shapes and masks go before the new payload is read, so a failed read cannot leave
    // them paired with the new record.
    Vector_FreeShapes((VectorShapeSet*)m_vectorShapes);
    m_vectorShapes = nullptr;
    m_vectorShapeCount = 0;
    FreeMasks();
    std::string error;
    VectorShapeSet* set = Vector_ReadShapes(payload, size, version, &error);
    if (!set)
    {
        g_ConsoleOutput.Output("Error: vector sprite %s: %s\n", m_name ? m_name : "", error.c_str());
        return false;
    }
    // Meshes that cannot be drawn stay in the set; they are only counted here so that one message
    // covers them all.
    size_t skipped = 0;
    for (const VectorShape& s : set->shapes)
        for (const VectorSubshape& sub : s.subshapes)
            for (const VectorMesh& m : sub.meshes) skipped += m.drawable ? 0 : 1;
    if (skipped)
        g_ConsoleOutput.Output("Error: vector sprite %s: %zu mesh(es) name vertices they do not have and are skipped\n",
                               m_name ? m_name : "", skipped);
    // From here the sprite owns the set, and Clear or the next shape load frees it.
    m_vectorShapes = set;
    m_vectorShapeCount = (int32_t)set->shapes.size();
    // Frames are counted from the frame table rather than the shapes, so the two numbers may
    // differ.
    m_numFrames = (int32_t)set->frameShapes.size();
    m_transparent = 1;
    // The sphere that holds every shape around the origin.
    double radius = 0;
    // The farthest point of a rectangle is always a corner, so four distances per shape are
    // enough. Bounds run left, right, top, bottom: 0, 30, 0, 40 with the origin at 0, 0 gives a
    // radius of 50.
    for (const VectorShape& s : set->shapes)
        for (float cx : {s.bounds[0], s.bounds[1]})
            for (float cy : {s.bounds[2], s.bounds[3]})
                radius = std::max(radius, std::ceil(std::hypot((double)cx - m_xOrigin, (double)cy - m_yOrigin)));
    // The cap keeps huge or infinite bounds within what an int32_t can hold.
    m_cullRadius = radius < 1.0e9 ? (int32_t)radius : 1000000000;
    // Comes after m_numFrames is set, because the mask count is compared with it.
    AdoptVectorMasks(set);
    return true;
}

// A damaged payload leaves the sprite without frames to draw and says why.
bool CSprite::LoadVectorFile(const char* path, int32_t xOrigin, int32_t yOrigin)
{
    if (!path) return false;
    int32_t size = 0;
    // A save file takes precedence over a bundled file of the same path.
    char* data = LoadSave_SaveFileExists(path)     ? LoadSave_ReadSaveFile(path, &size)
                 : LoadSave_BundleFileExists(path) ? LoadSave_ReadBundleFile(path, &size)
                                                   : nullptr;
    if (!data) return false;
    // There is no record to supply a box or collision settings here, so passing an origin makes
    // LoadSWFData take them from the payload.
    const int32_t origin[2] = {xOrigin, yOrigin};
    const bool ok = size > 0 && LoadSWFData((const uint8_t*)data, (uint32_t)size, origin);
    MemMgr_Free(data);
    // The kind changes only on success, but an attempted parse has by then already dropped the
    // earlier shapes and masks.
    if (ok) m_kind = SPRITE_KIND_SWF;
    return ok;
}

// A null origin, as LoadFromChunk passes, keeps the record's box, origin and collision settings. A
// non-null one points to x and y and replaces them all from the payload.
bool CSprite::LoadSWFData(const uint8_t* payload, uint32_t size, const int32_t* origin)
{
    Vector_FreeShapes((VectorShapeSet*)m_vectorShapes);
    m_vectorShapes = nullptr;
    m_vectorShapeCount = m_swfItemCount = 0;
    FreeMasks();
    std::string error;
    VectorShapeSet* set = Vector_ReadSWF(payload, size, &error);
    if (!set)
    {
        g_ConsoleOutput.Output("Error: SWF sprite %s: %s\n", m_name ? m_name : "", error.c_str());
        return false;
    }
    size_t skipped = 0;
    for (const SwfItem& item : set->items)
    {
        for (const VectorSubshape& sub : item.shape.subshapes)
            for (const VectorMesh& m : sub.meshes) skipped += m.drawable ? 0 : 1;
    }
    if (skipped)
        g_ConsoleOutput.Output("Error: SWF sprite %s: %zu mesh(es) name vertices they do not have and are skipped\n",
                               m_name ? m_name : "", skipped);
    // A bitmap that cannot be decoded leaves its fills empty; the rest of the sprite draws.
    for (const std::string& why : set->refusals)
        g_ConsoleOutput.Output("Error: SWF sprite %s: %s\n", m_name ? m_name : "", why.c_str());
    m_vectorShapes = set;
    m_swfItemCount = (int32_t)set->items.size();
    m_numFrames = (int32_t)set->swfFrames.size();
    m_transparent = 1;
    // The size is the masks' when there are masks, else the frame table's right and bottom.
    auto whole = [](float v) { return v >= 0 && v < 1.0e9f ? (int32_t)v : 0; };
    // The whole helper cuts off fractions, so 63.9 becomes 63, and turns negative, NaN or huge
    // edges into 0, which keeps the cast in range.
    if (!set->masks.empty())
        m_width = set->maskWidth, m_height = set->maskHeight;
    else
        m_width = whole(set->swfBounds[1]), m_height = whole(set->swfBounds[3]);
    if (origin)
    {
        // AdoptVectorMasks takes masks only for precise collision, so this choice has to be made
        // before the call at the end.
        m_collisionKind = set->masks.empty() ? SPRITE_COLLISION_RECTANGLE : SPRITE_COLLISION_PRECISE;
        m_bboxMode = SPRITE_BBOX_AUTOMATIC;
        m_preload = 1;
        const float* b = set->swfBounds; // left, right, top, bottom
        // The two arrays order their edges differently: bounds of 0, 64, 0, 32 become a box of 0,
        // 0, 64, 32.
        m_bbox[0] = b[0], m_bbox[1] = b[2], m_bbox[2] = b[1], m_bbox[3] = b[3];
        m_xOrigin = origin[0], m_yOrigin = origin[1];
    }
    // Measured from the corners of m_bbox to the origin, so both must have their final values by
    // now.
    double radius = 0;
    for (float cx : {m_bbox[0], m_bbox[2]})
        for (float cy : {m_bbox[1], m_bbox[3]})
            radius = std::max(radius, std::hypot((double)cx - m_xOrigin, (double)cy - m_yOrigin));
    m_cullRadius = radius < 1.0e9 ? (int32_t)radius : 1000000000;
    AdoptVectorMasks(set);
    return true;
}

// Copies the masks into records of the sprite's own. Both loaders call it after FreeMasks and
// after setting the frame count; with no masks or another collision kind it changes nothing.
void CSprite::AdoptVectorMasks(const VectorShapeSet* set)
{
    // The payload's masks collide at their own size from the box's corner.
    const int32_t count = (int32_t)std::min<size_t>(set->masks.size(), INT32_MAX);
    if (count > 0 && m_collisionKind == SPRITE_COLLISION_PRECISE)
    {
        auto* masks = (SpriteMaskRecord*)MemMgr_Alloc(sizeof(SpriteMaskRecord) * (size_t)count);
        if (!masks) return;
        for (int32_t i = 0; i < count; ++i)
        {
            const std::vector<uint8_t>& bits = set->masks[(size_t)i];
            masks[i].size = (int32_t)bits.size();
            // If one mask cannot be allocated, it is left empty with size 0 and the others are
            // still used.
            masks[i].bits = (uint8_t*)MemMgr_Alloc(bits.size());
            if (masks[i].bits) memcpy(masks[i].bits, bits.data(), bits.size());
            else masks[i].size = 0;
        }
        // 64-bit corners let the sums below be capped before they could overflow. The edges are
        // inclusive, so a left of 4 and a mask width of 16 give a right of 19.
        const int64_t left = (int64_t)m_bbox[0], top = (int64_t)m_bbox[1];
        const int32_t box[4] = {(int32_t)left, (int32_t)top,
                                (int32_t)std::min<int64_t>(INT32_MAX, left + set->maskWidth - 1),
                                (int32_t)std::min<int64_t>(INT32_MAX, top + set->maskHeight - 1)};
        m_generatedMasks = masks;
        m_generatedMaskCount = count;
        memcpy(m_generatedMaskBox, box, sizeof box);
        m_masksBuilt = 1;
        m_separateMasks = count == m_numFrames;
    }
}

// [SECTION] Frames -------------------------------------------------------------------------------

void CSprite::SetNineSlice(NineSlice* ns)
{
    // Settings given at run time replace the record's for good.
    m_archiveNineSlice = nullptr;
    // Returning early keeps the holder count right when the same object is set again. Passing null
    // to a sprite that has only the record's settings also ends here, with those settings already
    // dropped.
    if (ns == m_nineSlice) return;
    NineSlice* old = m_nineSlice;
    m_nineSlice = ns;
    // One object may be shared by several sprites, so it is rooted by the first holder and
    // unrooted when the last lets go. With two holders, the first to leave takes the count from 2
    // to 1 and the root stays.
    if (ns && ns->spriteHolders++ == 0) GC_AddRoot(ns);
    if (old && --old->spriteHolders == 0) GC_RemoveRoot(old);
}

NineSlice* CSprite::GetNineSlice()
{
    // An object already in place wins; with neither object nor record settings the result is null.
    if (m_nineSlice || !m_archiveNineSlice) return m_nineSlice;
    const uint8_t* b = m_archiveNineSlice;
    auto* ns = new NineSlice();
    ns->left = Words_ReadI32(b);
    ns->top = Words_ReadI32(b + 4);
    ns->right = Words_ReadI32(b + 8);
    ns->bottom = Words_ReadI32(b + 12);
    ns->enabled = Words_ReadI32(b + 16) != 0;
    for (int32_t i = 0; i < NINESLICE_SLICES; ++i)
        ns->tileMode[i] = Words_ReadI32(b + 20 + 4 * i);
    // This also clears the archive pointer, so the record is converted once and later calls return
    // the same object with any changes made to it.
    SetNineSlice(ns);
    return ns;
}

void CSprite::SetBoundingBox(const float (&rect)[4])
{
    // In the other modes the box is not the caller's to set, so the request is ignored.
    if (m_bboxMode != SPRITE_BBOX_MANUAL) return;
    // An unchanged box skips the rebuilding of the masks.
    if (rect[0] == m_bbox[0] && rect[1] == m_bbox[1] && rect[2] == m_bbox[2] && rect[3] == m_bbox[3]) return;
    memcpy(m_bbox, rect, sizeof m_bbox);
    RebuildMasks();
}

SpriteFrameTexture CSprite::GetFrameTexture(int32_t frame) const
{
    SpriteFrameTexture t;
    if (m_kind == SPRITE_KIND_SWF || m_kind == SPRITE_KIND_VECTOR || m_numFrames < 1) return t;
    // Frame numbers wrap in both directions: with 4 frames, 9 becomes 1, and -1 leaves a remainder
    // of -1 that is raised to 3. The check above rules out a division by zero.
    int32_t i = frame % m_numFrames;
    if (i < 0) i += m_numFrames;
    // Once an entry array exists the texture IDs are not consulted, even if this frame's entry is
    // null or missing.
    if (m_frameEntries)
    {
        if (i < m_frameEntryCount) t.entry = m_frameEntries[i];
    }
    else if (m_frameTextureIds && i < m_textureIdCount)
        t.id = m_frameTextureIds[i];
    return t;
}

void CSprite::GetFrameBounds(float (&out)[4], int32_t frame) const
{
    out[0] = out[1] = out[2] = out[3] = 0;
    // Unlike GetFrameTexture, this does not wrap: a frame out of range gives an all-zero box.
    if (frame < 0 || frame >= m_numFrames) return;
    if (m_kind == SPRITE_KIND_SWF || m_kind == SPRITE_KIND_VECTOR) return;
    if (m_frameEntries)
    {
        if (frame >= m_frameEntryCount || !m_frameEntries[frame]) return;
        const TPageEntry& e = *m_frameEntries[frame];
        out[0] = e.xOffset;
        out[1] = e.yOffset;
        // Right and bottom are offset plus size, so an offset of 3 and a width of 10 give 13.
        out[2] = out[0] + e.w;
        out[3] = out[1] + e.h;
        return;
    }
    if (frame < m_bitmapCount && m_frameBitmaps[frame])
        m_frameBitmaps[frame]->GetOpaqueBounds(&out[0], &out[1], &out[2], &out[3]);
}

TBitmap* CSprite::GetFrameBitmap(int32_t frame) const
{
    // The index is checked against both counts before the array is touched, as there may be fewer
    // bitmaps than frames.
    if (frame < 0 || frame >= m_numFrames || m_kind != SPRITE_KIND_BITMAP || frame >= m_bitmapCount ||
        !m_frameBitmaps[frame])
        return nullptr;
    return m_frameBitmaps[frame]->ToTBitmap();
}

void CSprite::CreateFrameTextures(bool compressed, bool flag2)
{
    // Old textures must go first, since the loop below overwrites the only record of their IDs.
    FreeFrameTextures();
    // Entries that lie in the archive mean the sprite has no need of textures made from bitmaps.
    if (m_frameEntries && !m_ownsEntries) return;
    if (m_numFrames <= 0 || m_bitmapCount <= 0) return;
    auto* ids = (int32_t*)MemMgr_ReAlloc(m_frameTextureIds, sizeof(int32_t) * (size_t)m_numFrames);
    // If the array cannot grow, the old one and its count stay valid, with its slots already set
    // to -1.
    if (!ids) return;
    m_frameTextureIds = ids;
    m_textureIdCount = m_numFrames;
    const uint32_t flags = (compressed ? 0x80u : 0u) | (flag2 ? 0x100u : 0u);
    for (int32_t i = 0; i < m_numFrames; ++i)
    {
        m_frameTextureIds[i] = -1;
        const CBitmap32* b = i < m_bitmapCount ? m_frameBitmaps[i] : nullptr;
        // A frame without a usable bitmap keeps -1, so IDs stay lined up with frame numbers.
        if (!b || !b->IsValid()) continue;
        const CBitmap32::Data d = b->GetData();
        m_frameTextureIds[i] = GR_Texture_Create(b->GetWidth(), b->GetHeight(), d.pixels, d.size,
                                                 compressed ? m_sourceTextureFormat : 6, flags);
        if (m_preload && m_frameTextureIds[i] >= 0) GR_Texture_Preload(m_frameTextureIds[i]);
    }
}

// Makes one entry per bitmap and copies the current texture IDs into them. It must therefore run
// after CreateFrameTextures, and again whenever the textures are recreated.
void CSprite::BuildFrameEntries()
{
    // Entries from the archive are left alone; only a set built here earlier is freed and
    // replaced.
    if (m_frameEntries && !m_ownsEntries) return;
    if (m_ownsEntries)
    {
        for (int32_t i = 0; i < m_ownedEntryCount; ++i) MemMgr_Free((void*)m_frameEntries[i]);
        MemMgr_Free((void*)m_frameEntries);
        m_frameEntries = nullptr;
        m_frameEntryCount = m_ownedEntryCount = 0;
        m_ownsEntries = 0;
    }
    if (m_bitmapCount <= 0) return;
    auto** entries = (const TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*) * (size_t)m_bitmapCount);
    if (!entries) return;
    for (int32_t i = 0; i < m_bitmapCount; ++i)
    {
        auto* e = (TPageEntry*)MemMgr_Alloc(sizeof(TPageEntry));
        if (!e) continue;
        const CBitmap32* b = m_frameBitmaps[i];
        const int16_t w = b ? (int16_t)b->GetWidth() : 0, h = b ? (int16_t)b->GetHeight() : 0;
        // Size, crop and frame size are all equal because a bitmap frame is stored whole.
        e->w = e->cropWidth = e->frameWidth = w;
        e->h = e->cropHeight = e->frameHeight = h;
        e->tp = (int16_t)(i < m_textureIdCount ? m_frameTextureIds[i] : -1);
        entries[i] = e;
    }
    m_frameEntries = entries;
    m_frameEntryCount = m_ownedEntryCount = m_bitmapCount;
    // Tells Clear and the next build that the records themselves, not just the array, must be
    // freed.
    m_ownsEntries = 1;
}

// Keeps the array and its count but marks each freed slot -1, so a repeated call frees nothing
// twice.
void CSprite::FreeFrameTextures()
{
    for (int32_t i = 0; i < m_textureIdCount; ++i)
        if (m_frameTextureIds[i] >= 0)
        {
            GR_Texture_Free(m_frameTextureIds[i]);
            m_frameTextureIds[i] = -1;
        }
}

bool CSprite::GetNineSliceView(SpriteNineSliceView* out) const
{
    // Settings in a live object take precedence over the record's. Neither path creates an object,
    // which is why this can be const where GetNineSlice cannot.
    if (m_nineSlice) return Sprite_NineSliceView(m_nineSlice, out);
    *out = SpriteNineSliceView{};
    if (!m_archiveNineSlice) return false;
    // Four guides, the enabled word, five tile modes.
    for (int i = 0; i < 4; ++i) out->guides[i] = Words_ReadI32(m_archiveNineSlice + 4 * i);
    out->enabled = Words_ReadI32(m_archiveNineSlice + 16) != 0;
    for (int i = 0; i < 5; ++i) out->tileModes[i] = Words_ReadI32(m_archiveNineSlice + 20 + 4 * i);
    return true;
}

// [SECTION] Helpers ------------------------------------------------------------------------------

bool Sprite_NineSliceView(const NineSlice* ns, SpriteNineSliceView* out)
{
    *out = SpriteNineSliceView{};
    // The view has been reset by now, so a caller that ignores the false result still sees default
    // values.
    if (!ns) return false;
    out->enabled = ns->enabled != 0;
    // The same left, top, right, bottom order as in the record, so both sources fill the view
    // alike.
    const int32_t guides[4] = {ns->left, ns->top, ns->right, ns->bottom};
    for (int i = 0; i < 4; ++i) out->guides[i] = guides[i];
    for (int i = 0; i < 5; ++i) out->tileModes[i] = ns->tileMode[i];
    return true;
}

// Brings a into the range from 0 up to b by adding or removing whole multiples of b.
float Math_WrapFloat(float a, float b)
{
    // Written as a negated test so that a NaN b is caught along with zero and negative ones; a
    // then comes back unchanged.
    if (!(b > 0)) return a;
    if (a >= 0 && a < b) return a;
    // The inner fmod keeps the sign of a, so b is added and the remainder taken again. For b of 8,
    // -3 goes to 5, and 19 goes to 3, then 11, then 3.
    return std::fmod(std::fmod(a, b) + b, b);
}
