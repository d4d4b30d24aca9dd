// texturegroup_add and texturegroup_delete (see Function_Texture.h).
//
// A definition is read whole even when parts of it are wrong: every problem is
// one console line and becomes the last error text, and only an unknown
// top-level key makes the add raise, after the valid sprites were made.
//
// Messages and frame timing ("messages", "frame_info") give the sprite a
// looping sequence of its own: a message keyframe per run of messages at one
// frame, and a sprite-frames track that the draws read the shown frame from.
#include "Files/Function/Function_Texture.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Json.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Sequence/Sequence_Construct.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/NineSlice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Positions into kKeyNames and s_keyIds, so a new key needs its name at the same place in
// kKeyNames. The four bbox keys must stay together in the order left, top, right, bottom, because
// TextureGroup_BuildSprite subtracts K_bbox_left from the key to index the box.
enum Key : int32_t
{
    K_sprites,
    K_frames,
    K_width,
    K_height,
    K_xoffset,
    K_yoffset,
    K_bbox_left,
    K_bbox_top,
    K_bbox_right,
    K_bbox_bottom,
    K_frame_speed,
    K_frame_type,
    K_rotated_bounds,
    K_bbox_kind,
    K_collision_mask,
    K_collision_masks,
    K_nineslice,
    K_messages,
    K_frame_info,
    K_tp,
    K_texture,
    K_x,
    K_y,
    K_w,
    K_h,
    K_x_offset,
    K_y_offset,
    K_crop_width,
    K_crop_height,
    K_original_width,
    K_original_height,
    K_left,
    K_right,
    K_top,
    K_bottom,
    K_tilemode_left,
    K_tilemode_right,
    K_tilemode_top,
    K_tilemode_bottom,
    K_tilemode_centre,
    K_frame,
    K_message,
    K_duration,
    K_image_index,
    K_COUNT
};

// Spelled as a definition writes them and kept in the order of Key. A name left out would shift
// the ones after it onto the wrong keys and leave a null at the end.
const char* const kKeyNames[K_COUNT] = {"sprites",
                                        "frames",
                                        "width",
                                        "height",
                                        "xoffset",
                                        "yoffset",
                                        "bbox_left",
                                        "bbox_top",
                                        "bbox_right",
                                        "bbox_bottom",
                                        "frame_speed",
                                        "frame_type",
                                        "rotated_bounds",
                                        "bbox_kind",
                                        "collision_mask",
                                        "collision_masks",
                                        "nineslice",
                                        "messages",
                                        "frame_info",
                                        "tp",
                                        "texture",
                                        "x",
                                        "y",
                                        "w",
                                        "h",
                                        "x_offset",
                                        "y_offset",
                                        "crop_width",
                                        "crop_height",
                                        "original_width",
                                        "original_height",
                                        "left",
                                        "right",
                                        "top",
                                        "bottom",
                                        "tilemode_left",
                                        "tilemode_right",
                                        "tilemode_top",
                                        "tilemode_bottom",
                                        "tilemode_centre",
                                        "frame",
                                        "message",
                                        "duration",
                                        "image_index"};

// The variable id of each key, in Key order. The ids hold for one run of the game, and s_keyCache
// tells whether they still do.
int32_t s_keyIds[K_COUNT];
VariableSlotCache s_keyCache;
// Text of the latest Report. F_TexturegroupAdd clears it before reading a definition and raises
// with it afterwards.
std::string s_lastError;

// Resolves the member names to variable ids once per run (a relaunched game
// numbers its names afresh).
void TextureGroup_InitKeys()
{
    if (Variable_SlotCacheCurrent(s_keyCache)) return;
    for (int32_t k = 0; k < K_COUNT; ++k)
        s_keyIds[k] = Variable_FindOrAddSlot(kKeyNames[k]);
    // Resolving the first name through the cache marks it current, so the next call returns at the
    // check above. It comes after the loop so the mark is set once the ids are filled in.
    Variable_CachedSlot(kKeyNames[0], s_keyCache);
}

// A linear search from variable id back to Key. An id that matches no known name gives -1, which
// no case label uses, so the readers' default branches report it.
int32_t KeyOf(int32_t id)
{
    for (int32_t k = 0; k < K_COUNT; ++k)
        if (s_keyIds[k] == id) return k;
    return -1;
}

// Gives an empty string where an id has no name, so the result can go straight to a %s.
const char* NameOf(int32_t id)
{
    const char* n = Variable_GetName(id);
    return n ? n : "";
}

void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats one problem, prints it and keeps it as the last error. Reading goes on afterwards, so a
// definition with three mistakes prints three lines and s_lastError holds the third. Text beyond
// 511 characters is cut off.
void Report(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Passed through %s because the text can contain names from the definition, and a percent sign
    // in one must not be read as a format.
    g_ConsoleOutput.Output("%s\n", text);
    s_lastError = text;
}

double Real(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v);
}

int32_t Int(const RValue* v)
{
    return RValue_ToInt32(v);
}

// The pointer is tested along with the kind, so callers can go through pObj without a check of
// their own. IsArray does the same for pArr.
bool IsStruct(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Struct && v->pObj;
}

bool IsArray(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Array && v->pArr;
}

// Visits the set members of a struct in its member table's order.
template <typename F> void Members(const RValue* v, F&& f)
{
    // The callback gets the raw variable id as well as the Key, because an unknown member has Key
    // -1 and can be named in a message only through its id.
    v->pObj->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            if (RValue_Kind(*cell) != RVK_Unset) f(id, KeyOf(id), cell);
        });
}

// Page entry fields are 16 bits wide and the value is narrowed without clamping: 70000 ends up as
// 4464.
int16_t I16(const RValue* v)
{
    return (int16_t)Int(v);
}

// One sprite's members, gathered before anything is built, since they can arrive in any order and
// some defaults depend on others. The RValue pointers are borrowed from cells inside the
// definition, so they are good only while that definition is alive, and nothing here frees them.
struct SpriteDefinition
{
    int32_t width = -1, height = -1, xoffset = 0, yoffset = 0;
    // Records which box edges were given. An edge left out takes its value from the width and
    // height, which are known only after the last member is read.
    bool hasBox[4] = {false, false, false, false};
    float box[4] = {0, 0, 0, 0};
    float speed = 30;
    int32_t speedType = 0;
    bool rotated = false;
    // -1 means no kind was given. TextureGroup_BuildMasks then builds masks only if the definition
    // supplies some.
    int32_t bboxKind = -1;
    const RValue* frames = nullptr;
    const RValue* mask = nullptr;
    const RValue* masks = nullptr;
    const RValue* nineslice = nullptr;
    const RValue* messages = nullptr;
    const RValue* frameInfo = nullptr;
};

// One entry of "messages". The text is a copy, so it doesn't depend on the definition's own
// string.
struct MessageDefinition
{
    float frame = 0;
    std::string text;
};

// A member left out shows image 0 at frame 0 for one frame.
struct FrameInfoDefinition
{
    float frame = 0, duration = 1;
    int32_t image = 0;
};

// Starts from a whole, uncropped frame of the sprite's size at the corner of the group's first
// page, then lets each member replace one field. A 32 by 32 sprite with an empty frame struct
// therefore shows the 32 by 32 area at 0,0. The sprite's width and height must already be read
// into d.
TPageEntry TextureGroup_ReadFrame(const TextureGroupInfo& g, const char* sprite, const RValue* def,
                                  const SpriteDefinition& d)
{
    const int16_t w = (int16_t)d.width, h = (int16_t)d.height;
    // A group made from an empty source list has no pages, so its frames start with page -1.
    TPageEntry e{0, 0, w, h, 0, 0, w, h, w, h, (int16_t)(g.pageCount > 0 ? g.pages[0] : -1)};
    Members(def,
            [&](int32_t id, int32_t key, const RValue* v)
            {
                switch (key)
                {
                case K_tp:
                {
                    // A position outside the group's own list names no page.
                    const int32_t k = Int(v);
                    // "tp" counts within the group's own page list, in the order the sources were
                    // given, while "texture" below is stored as a page index directly. Both write
                    // the same field, so if a frame has both, the one visited later wins.
                    e.tp = (int16_t)(k >= 0 && k < g.pageCount ? g.pages[k] : -1);
                    break;
                }
                case K_texture: e.tp = I16(v); break;
                case K_x: e.x = I16(v); break;
                case K_y: e.y = I16(v); break;
                case K_w: e.w = I16(v); break;
                case K_h: e.h = I16(v); break;
                case K_x_offset: e.xOffset = I16(v); break;
                case K_y_offset: e.yOffset = I16(v); break;
                case K_crop_width: e.cropWidth = I16(v); break;
                case K_crop_height: e.cropHeight = I16(v); break;
                case K_original_width: e.frameWidth = I16(v); break;
                case K_original_height: e.frameHeight = I16(v); break;
                default: Report("unknown frame definition key \"%s\" for sprite \"%s\"", NameOf(id), sprite);
                }
            });
    return e;
}

// Null when the definition has no member at all.
NineSlice* TextureGroup_ReadNineSlice(const char* sprite, const RValue* def)
{
    if (def->pObj->MemberCount() == 0) return nullptr;
    auto* ns = new NineSlice();
    ns->enabled = 1;
    // Edges the definition doesn't mention keep -1, which tells them apart from an edge given as
    // 0.
    ns->left = ns->right = ns->top = ns->bottom = -1;
    Members(def,
            [&](int32_t id, int32_t key, const RValue* v)
            {
                switch (key)
                {
                case K_left: ns->left = Int(v); break;
                case K_right: ns->right = Int(v); break;
                case K_top: ns->top = Int(v); break;
                case K_bottom: ns->bottom = Int(v); break;
                case K_tilemode_left: ns->tileMode[NINESLICE_LEFT] = Int(v); break;
                case K_tilemode_right: ns->tileMode[NINESLICE_RIGHT] = Int(v); break;
                case K_tilemode_top: ns->tileMode[NINESLICE_TOP] = Int(v); break;
                case K_tilemode_bottom: ns->tileMode[NINESLICE_BOTTOM] = Int(v); break;
                case K_tilemode_centre: ns->tileMode[NINESLICE_CENTRE] = Int(v); break;
                default:
                    Report("unknown nineslice definition key \"%s\" for sprite \"%s\"", NameOf(id), sprite);
                }
            });
    return ns;
}

// Members left out keep frame 0 and an empty text. An unknown member is reported and the rest of
// the message is still used.
MessageDefinition TextureGroup_ReadMessage(const char* sprite, const RValue* def)
{
    MessageDefinition m;
    Members(def,
            [&](int32_t id, int32_t key, const RValue* v)
            {
                if (key == K_frame)
                    m.frame = (float)Real(v);
                else if (key == K_message)
                    m.text = VXGS(v, 0);
                else
                    Report("unknown broadcast message definition key \"%s\" for sprite \"%s\"", NameOf(id),
                           sprite);
            });
    return m;
}

// Reads one entry of "frame_info". With frame 4, duration 2 and image_index 1,
// TextureGroup_BuildSequence makes a key at 4 of length 2 that shows image 1.
FrameInfoDefinition TextureGroup_ReadFrameInfo(const char* sprite, const RValue* def)
{
    FrameInfoDefinition f;
    Members(def,
            [&](int32_t id, int32_t key, const RValue* v)
            {
                if (key == K_frame)
                    f.frame = (float)Real(v);
                else if (key == K_duration)
                    f.duration = (float)Real(v);
                else if (key == K_image_index)
                    f.image = Int(v);
                else
                    Report("unknown frame info definition key \"%s\" for sprite \"%s\"", NameOf(id), sprite);
            });
    return f;
}

// A keyframe holding data under channel 0; of two at one position only the first
// is kept (the store refuses the second, whose data goes with it).
void AddKey(SequenceKeyframeStore* store, SequenceKeyframeData* data, float key, float length)
{
    // TextureGroup_BuildSequence passes on keyframe data without checking that it was made, so a
    // null is dropped here and only that key is lost.
    if (!store || !data) return;
    SequenceChannelMap channels;
    channels.Set(0, data);
    if (!store->AddKeyframe(false, false, channels, key, length)) channels.Release(!g_GCActive);
}

// Makes a separate MemMgr block including the terminator, because the keyframe data outlives the
// vector of definitions that holds the original text.
char* CopyText(const std::string& text)
{
    auto* c = (char*)MemMgr_Alloc(text.size() + 1);
    if (c) memcpy(c, text.c_str(), text.size() + 1);
    return c;
}

// Reads the frame count, origin and speed from the sprite, so those must be set before the call.
// The message keys are made first, then one sprite-frames track that holds the timing.
void TextureGroup_BuildSequence(CSprite* s, const std::vector<MessageDefinition>& messages,
                                const std::vector<FrameInfoDefinition>& frameInfo)
{
    auto* seq = new Sequence();
    // Rooted before its tracks and keys are made, as the archive's sprite sequences are.
    if (g_GCActive) GC_AddRoot(seq);
    seq->m_playbackMode = 1;
    seq->m_playbackSpeed = s->m_playbackSpeed;
    seq->m_speedType = s->m_playbackSpeedType;
    seq->m_length = (float)s->m_numFrames;
    seq->m_xOrigin = (float)s->m_xOrigin;
    seq->m_yOrigin = (float)s->m_yOrigin;
    s->m_sequence = seq;
    for (size_t i = 0; i < messages.size();)
    {
        size_t end = i;
        // Gathers neighbouring messages with the same frame into one key. Frames 0, 0, 5 make two
        // keys, the first with two texts. Only neighbours are joined: with 0, 5, 0 the last
        // message gets a key of its own at 0, which the store refuses because that position is
        // taken.
        while (end < messages.size() && messages[end].frame == messages[i].frame)
            ++end;
        auto* data = static_cast<SequenceMessageEventKeyframeData*>(Sequence_NewKeyframeDataOfKind(SKK_MESSAGEEVENT));
        if (data)
        {
            data->m_messages = (char**)MemMgr_Alloc(sizeof(char*) * (end - i));
            if (data->m_messages)
            {
                // The count is set only once the array exists, so a failed allocation doesn't
                // leave a count over a null pointer.
                data->m_messageCount = (int32_t)(end - i);
                for (size_t k = i; k < end; ++k)
                    data->m_messages[k - i] = CopyText(messages[k].text);
            }
        }
        AddKey(seq->m_messageEvents, data, messages[i].frame, 0);
        i = end;
    }
    SequenceTrack* track = Sequence_NewTrack(SEQTRACK_SPRITEFRAMES);
    // Without a track the sequence stays on the sprite with its messages but has no frame timing.
    if (!track) return;
    seq->AddTrack(track, true);
    auto frame = [&](int32_t image, float key, float length)
    {
        auto* data = static_cast<SequenceSpriteFramesKeyframeData*>(Sequence_NewKeyframeDataOfKind(SKK_SPRITEFRAMES));
        if (data) data->m_imageIndex = image;
        AddKey(SequenceTrack::GetKeyframeStore(track), data, key, length);
    };
    // Given timing replaces the default completely. Without it, which happens when only messages
    // were given, image i is shown at frame i for one frame, so three images get keys at 0, 1 and
    // 2.
    if (!frameInfo.empty())
        for (const FrameInfoDefinition& f : frameInfo)
            frame(f.image, f.frame, f.duration);
    else
        for (int32_t i = 0; i < s->m_numFrames; ++i)
            frame(i, (float)i, 1);
}

// Sets one pixel in a mask of eight pixels per byte, leftmost pixel in the highest bit. With
// rowBytes 3, dx 10 and dy 2, the byte is 2 * 3 + 1 = 7 and the bit is 7 - 2 = 5, value 0x20. A
// pixel outside the buffer is ignored.
void SetBit(uint8_t* bits, int32_t size, int32_t rowBytes, int32_t dx, int32_t dy)
{
    const int64_t at = (int64_t)rowBytes * dy + (dx >> 3);
    if (dx >= 0 && dy >= 0 && at < size) bits[at] |= (uint8_t)(1u << (7 - (dx & 7)));
}

// Builds the collision masks and hands them to the sprite. Kinds -1 and 0 copy the bytes from the
// definition, 2 draws an ellipse, 3 draws a diamond, and 4 is reported as unavailable. The
// sprite's m_bbox and m_numFrames must be set first, since they decide the size and number of the
// masks.
void TextureGroup_BuildMasks(CSprite* s, const char* name, const RValue* mask, const RValue* masks,
                             int32_t kind)
{
    // Puts "collision_mask" ahead of the entries of "collision_masks". Entries that aren't arrays
    // are dropped and later ones move up, so a list of array, number, array supplies masks 0 and
    // 1.
    std::vector<const RValue*> given;
    if (mask) given.push_back(mask);
    if (masks)
        for (int32_t i = 0; i < RefArray_GetLength(masks->pArr); ++i)
            if (IsArray(RefArray_GetItem(masks->pArr, i))) given.push_back(RefArray_GetItem(masks->pArr, i));
    // With no kind and no masks there is nothing to build. m_masksBuilt is left alone, and
    // TextureGroup_BuildSprite then falls back to a rectangle.
    if (kind < 0 && given.empty()) return;
    // The rows are laid out on the integer box, as the collision tests read them.
    const int32_t box[4] = {(int32_t)std::trunc(s->m_bbox[0]), (int32_t)std::trunc(s->m_bbox[1]),
                            (int32_t)std::trunc(s->m_bbox[2]), (int32_t)std::trunc(s->m_bbox[3])};
    // Both edges belong to the box, hence the + 1, and rows are rounded up to whole bytes. A box
    // from 0 to 9 each way is 10 by 10 pixels, with 2 bytes a row and 20 bytes in all. The 64-bit
    // arithmetic keeps extreme edges from overflowing before the size check.
    const int64_t boxWidth = (int64_t)box[2] - box[0] + 1, boxHeight = (int64_t)box[3] - box[1] + 1;
    const int64_t rowBytes = boxWidth > 0 ? (boxWidth + 7) / 8 : 0;
    const int64_t size64 = boxHeight > 0 ? rowBytes * boxHeight : 0;
    // Turns down an empty box and anything above 256 MiB, which also guarantees that the size fits
    // the 32-bit fields it is stored in.
    if (size64 <= 0 || size64 > 0x10000000) return;
    const int32_t size = (int32_t)size64;
    const int32_t given32 = (int32_t)given.size();
    // Two or more supplied masks mean one per frame; otherwise a single mask serves the whole
    // sprite. Three masks on a four-frame sprite give a count of 4, a report of the mismatch, and
    // the first three copied.
    const int32_t count = (kind == 0 || kind == -1) && given32 >= 2 ? std::max(s->m_numFrames, 1) : 1;
    auto* records = (SpriteMaskRecord*)MemMgr_Alloc(sizeof(SpriteMaskRecord) * (size_t)count);
    if (!records) return;
    for (int32_t i = 0; i < count; ++i)
    {
        records[i].size = size;
        records[i].bits = (uint8_t*)MemMgr_Alloc((size_t)size);
    }
    s->m_separateMasks = count > 1;
    if (kind == 0 || kind == -1)
    {
        if (given32 != count)
            Report("error unexpected number of masks for sprite \"%s\" expected %d got %d", name, count,
                   given32);
        for (int32_t i = 0; i < std::min(count, given32); ++i)
        {
            RefArray* a = given[(size_t)i]->pArr;
            const int32_t length = RefArray_GetLength(a);
            // An empty array skips its mask without a report, so it can hold the place of a frame
            // that has no bytes to give.
            if (length == 0) continue;
            if (length != size)
                Report("error unexpected size of mask %d for sprite \"%s\" expected %d got %d", i, name, size,
                       length);
            // Each array item is a whole byte of eight pixels, not a single pixel. Only the part
            // common to both lengths is copied, so a wrong length is reported but can't run past
            // either end.
            for (int32_t k = 0; k < std::min(length, size) && records[i].bits; ++k)
                records[i].bits[k] = (uint8_t)Int(RefArray_GetItem(a, k));
        }
    }
    else if ((kind == 2 || kind == 3) && records[0].bits)
    {
        // The shape uses the untruncated box, while the loops walk the integer one. The extra 0.5
        // takes the radius to the outer edge of the border pixels: a box from 0 to 9 has its
        // centre at 4.5 and a radius of 5.
        const float left = s->m_bbox[0], top = s->m_bbox[1], right = s->m_bbox[2], bottom = s->m_bbox[3];
        const float cx = (left + right) / 2, cy = (top + bottom) / 2;
        const float rx = cx - left + 0.5f, ry = cy - top + 0.5f;
        if (rx > 0 && ry > 0)
            for (int32_t y = box[1]; y <= box[3]; ++y)
                for (int32_t x = box[0]; x <= box[2]; ++x)
                {
                    const float u = ((float)x - cx) / rx, v = ((float)y - cy) / ry;
                    // For a 0 to 9 box, pixel 1,1 has u and v of -0.7. The ellipse sum is 0.98, so
                    // the pixel is inside; the diamond sum is 1.4, so it is outside.
                    const bool inside = kind == 2 ? u * u + v * v < 1 : std::fabs(u) + std::fabs(v) < 1;
                    if (inside) SetBit(records[0].bits, size, (int32_t)rowBytes, x - box[0], y - box[1]);
                }
    }
    else if (kind == 4)
        Report("error unable to set a spine collision for sprite \"%s\"", name);
    // From here the sprite holds the records. The integer box is stored with them because the row
    // layout can't be worked out from the bytes alone.
    s->m_generatedMasks = records;
    s->m_generatedMaskCount = count;
    memcpy(s->m_generatedMaskBox, box, sizeof box);
    // TextureGroup_BuildSprite reads this flag right after the call to choose the collision kind.
    s->m_masksBuilt = 1;
}

// Works in two stages: it reads the whole definition into plain values, then creates the sprite
// and fills it in. Wrong members are reported and passed over, so a sprite still comes out of a
// partly wrong definition. Returns the sprite index, or -1 if no sprite could be made.
int32_t TextureGroup_BuildSprite(const TextureGroupInfo& g, const char* name, const RValue* def)
{
    SpriteDefinition d;
    Members(def,
            [&](int32_t id, int32_t key, const RValue* v)
            {
                switch (key)
                {
                case K_frames:
                    if (IsArray(v))
                        d.frames = v;
                    else
                        Report("sprite \"%s\" frames entry should be an array", name);
                    break;
                case K_width: d.width = Int(v); break;
                case K_height: d.height = Int(v); break;
                case K_xoffset: d.xoffset = Int(v); break;
                case K_yoffset: d.yoffset = Int(v); break;
                case K_bbox_left:
                case K_bbox_top:
                case K_bbox_right:
                case K_bbox_bottom:
                    // Relies on the order of the bbox keys in Key: K_bbox_right minus K_bbox_left
                    // is 2, the slot of the right edge.
                    d.box[key - K_bbox_left] = (float)Real(v);
                    d.hasBox[key - K_bbox_left] = true;
                    break;
                case K_frame_speed: d.speed = (float)Real(v); break;
                case K_frame_type: d.speedType = Int(v); break;
                case K_rotated_bounds: d.rotated = RValue_ToBool(v); break;
                case K_bbox_kind: d.bboxKind = Int(v); break;
                case K_collision_mask:
                    if (IsArray(v))
                        d.mask = v;
                    else
                        Report("sprite \"%s\" collision_mask entry should be an array", name);
                    break;
                case K_collision_masks:
                    if (IsArray(v))
                        d.masks = v;
                    else
                        Report("sprite \"%s\" collision_masks entry should be an array", name);
                    break;
                case K_nineslice:
                    if (IsStruct(v))
                        d.nineslice = v;
                    else
                        Report("sprite \"%s\" nineslice entry should be a struct", name);
                    break;
                case K_messages:
                    if (IsArray(v))
                        d.messages = v;
                    else
                        Report("sprite \"%s\" messages entry should be an array", name);
                    break;
                case K_frame_info:
                    if (IsArray(v))
                        d.frameInfo = v;
                    else
                        Report("sprite \"%s\" frame_info entry should be an array", name);
                    break;
                default: Report("unknown sprite definition key \"%s\" for sprite \"%s\"", NameOf(id), name);
                }
            });

    // Frames are read only now because their defaults use the sprite's width and height, which may
    // come after "frames" in the member table. Items that aren't structs are left out, so the
    // later frames move down by one.
    std::vector<TPageEntry> frames;
    if (d.frames)
        for (int32_t i = 0; i < RefArray_GetLength(d.frames->pArr); ++i)
        {
            const RValue* f = RefArray_GetItem(d.frames->pArr, i);
            if (IsStruct(f)) frames.push_back(TextureGroup_ReadFrame(g, name, f, d));
        }
    NineSlice* ns = d.nineslice ? TextureGroup_ReadNineSlice(name, d.nineslice) : nullptr;
    std::vector<MessageDefinition> messages;
    std::vector<FrameInfoDefinition> frameInfo;
    // One loop serves both lists, and comparing the pointer tells which one is being read. A list
    // that was not given is null and ends its inner loop at once.
    for (const RValue* list : {d.messages, d.frameInfo})
        for (int32_t i = 0; list && i < RefArray_GetLength(list->pArr); ++i)
        {
            const RValue* m = RefArray_GetItem(list->pArr, i);
            if (!IsStruct(m)) continue;
            if (list == d.messages)
                messages.push_back(TextureGroup_ReadMessage(name, m));
            else
                frameInfo.push_back(TextureGroup_ReadFrameInfo(name, m));
        }

    // The edges are inclusive, so a width of 16 gives a default right edge of 15.
    const float defaults[4] = {0, 0, (float)(d.width - 1), (float)(d.height - 1)};
    for (int k = 0; k < 4; ++k)
        if (!d.hasBox[k]) d.box[k] = defaults[k];
    // Puts swapped edges in order, so a left of 10 with a right of 3 becomes a box from 3 to 10.
    const float box[4] = {std::min(d.box[0], d.box[2]), std::min(d.box[1], d.box[3]),
                          std::max(d.box[0], d.box[2]), std::max(d.box[1], d.box[3])};

    const int32_t index = Sprite_AddEmpty(name);
    CSprite* s = Sprite_Get(index);
    if (!s)
    {
        // The nine-slice hasn't been handed to a sprite yet, so it has to be freed here.
        delete ns;
        return -1;
    }
    s->m_width = d.width;
    s->m_height = d.height;
    s->m_xOrigin = d.xoffset;
    s->m_yOrigin = d.yoffset;
    s->m_numFrames = (int32_t)frames.size();
    memcpy(s->m_bbox, box, sizeof box);
    s->m_bboxMode = SPRITE_BBOX_MANUAL;
    s->m_playbackSpeed = d.speed;
    s->m_playbackSpeedType = d.speedType;
    if (!frames.empty())
    {
        auto** entries = (const TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*) * frames.size());
        if (entries)
        {
            // Counts the copies that were really made. If an allocation fails, the counts stored
            // below cover only the filled slots and not the unset ones after them.
            int32_t made = 0;
            for (const TPageEntry& e : frames)
            {
                auto* copy = (TPageEntry*)MemMgr_Alloc(sizeof(TPageEntry));
                if (!copy) break;
                *copy = e;
                entries[made++] = copy;
            }
            s->m_frameEntries = entries;
            s->m_frameEntryCount = s->m_ownedEntryCount = made;
            s->m_ownsEntries = 1;
        }
    }
    // Comes after the box and frame count are stored, which it reads, and before the collision
    // kind is chosen, which depends on whether masks were built.
    TextureGroup_BuildMasks(s, name, d.mask, d.masks, d.bboxKind);
    // A rectangle kind collides by its box: its clear mask is never consulted.
    s->m_collisionKind = d.rotated                            ? SPRITE_COLLISION_ROTATED_RECTANGLE
                         : s->m_masksBuilt && d.bboxKind != 1 ? SPRITE_COLLISION_PRECISE
                                                              : SPRITE_COLLISION_RECTANGLE;
    s->SetNineSlice(ns);
    // Runs after the speed, origin and frame count are set, because the sequence copies them. A
    // sprite with neither list gets no sequence here.
    if (!messages.empty() || !frameInfo.empty()) TextureGroup_BuildSequence(s, messages, frameInfo);
    return index;
}

// Walks the top level of a definition and appends the index of each sprite made to the list. False
// means an unknown top-level key was met; the walk still continues, so sprites listed after that
// key are made too. Something that isn't a struct, or has no members, counts as success with no
// sprites.
bool TextureGroup_ApplyDefinition(TextureGroupInfo* g, const RValue* def, std::vector<int32_t>* sprites)
{
    if (!IsStruct(def) || def->pObj->MemberCount() == 0) return true;
    bool ok = true;
    Members(def,
            [&](int32_t id, int32_t key, const RValue* v)
            {
                if (key != K_sprites)
                {
                    Report("unknown texture group style key %s", NameOf(id));
                    ok = false;
                    return;
                }
                if (!IsStruct(v)) return;
                Members(v,
                        [&](int32_t spriteId, int32_t, const RValue* entry)
                        {
                            // The member's own name becomes the sprite's name.
                            const char* name = NameOf(spriteId);
                            if (!IsStruct(entry))
                            {
                                Report("sprite definition for \"%s\" must be a struct", name);
                                return;
                            }
                            // A sprite that could not be made returns -1 and is kept out of the
                            // list, because the list is later used to delete the sprites.
                            const int32_t index = TextureGroup_BuildSprite(*g, name, entry);
                            if (index >= 0) sprites->push_back(index);
                        });
            });
    return ok;
}

// Used where the group must keep a name beyond the call, instead of pointing into the argument's
// text.
char* Copy(const char* text)
{
    const size_t n = strlen(text) + 1;
    auto* c = (char*)MemMgr_Alloc(n);
    if (c) memcpy(c, text, n);
    return c;
}

bool IsBufferIndex(int32_t index)
{
    return Buffer_Get(index) != nullptr;
}

// The group's sources taken in; false with the error to raise in *error (the
// caller deletes the group first, so a failed add leaves nothing behind).
bool TakeSources(TextureGroupInfo* g, int32_t group, const RValue* textures, std::string* error)
{
    std::vector<const RValue*> sources;
    if (IsArray(textures))
        for (int32_t i = 0; i < RefArray_GetLength(textures->pArr); ++i)
            sources.push_back(RefArray_GetItem(textures->pArr, i));
    else
        sources.push_back(textures);
    const size_t n = sources.size();
    // Asks for at least one slot because a null is taken as out of memory below, and an empty
    // source list is not an error.
    g->pages = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * std::max<size_t>(n, 1));
    g->sourceFiles = (char**)MemMgr_Alloc(sizeof(char*) * std::max<size_t>(n, 1));
    g->sourceBuffers = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * std::max<size_t>(n, 1));
    if (!g->pages || !g->sourceFiles || !g->sourceBuffers)
    {
        *error = "texturegroup_add(): out of memory";
        return false;
    }
    for (size_t k = 0; k < n; ++k)
    {
        const RValue* src = sources[k];
        // Set before any check can fail, so a slot with no buffer reads as -1 and can't be
        // mistaken for buffer 0.
        g->sourceBuffers[k] = -1;
        g->pages[k] = GR_Texture_CreateForGroup(nullptr, 0, 0, false);
        if (CTexturePage* p = GR_Texture_GetEntry(g->pages[k]))
        {
            // Links the page back to its group and slot, the slot being the same position that
            // "tp" uses in a frame definition.
            p->archiveIndex = -2;
            p->group = group;
            p->groupSlot = (int32_t)k;
        }
        // The count grows one source at a time. If source 2 is refused, it stands at 3, so the
        // clean-up covers the pages made so far and no unset slots.
        g->pageCount = (int32_t)k + 1;
        if (RValue_Kind(*src) == RVK_Ref)
        {
            const int32_t b = Arg_GetRefValidated(src, 0, BUFFER_REF_TYPE, IsBufferIndex, true, true);
            IBuffer* buffer = Buffer_Get(b);
            if (!buffer)
            {
                *error = "invalid buffer reference";
                return false;
            }
            // The user is added only after the buffer is known to exist, and the index is recorded
            // straight after, so the two stay in step.
            Buffer_AddUser(b);
            g->sourceBuffers[k] = b;
            continue;
        }
        const char* name = VXGS(src, 0);
        // Only names inside the save area or the bundle are taken.
        if (!TextureLoad_IsConfinedName(name) ||
            (!LoadSave_SaveFileExists(name) && !LoadSave_BundleFileExists(name)))
        {
            *error = std::string("unable to find texture ") + name + "\n";
            return false;
        }
        g->sourceFiles[k] = Copy(name);
    }
    return true;
}

// A run-time group goes with the sprites made on it, after its pages.
bool DeleteGroup(int32_t index)
{
    // The sprite indices are copied out first, because the list belongs to the group and can't be
    // read once the group is deleted. If the group can't be deleted, the sprites are left as they
    // are.
    std::vector<int32_t> sprites;
    if (const TextureGroupInfo* g = GR_TextureGroup_Get(index))
        for (int32_t i = 0; i < g->spriteCount; ++i)
            sprites.push_back((int32_t)Words_ReadU32(g->sprites + 4 * (uint32_t)i));
    if (!GR_TextureGroup_DeleteDynamic(index)) return false;
    for (int32_t sprite : sprites)
        Sprite_Delete(sprite);
    return true;
}

// Takes the name, the sources and the definition in that order, and the result is undefined on
// every path. The group is allocated and its sources taken in before the definition is read,
// because frames refer to the group's pages.
void F_TexturegroupAdd(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Undefined();
    if (argc < 3) return;
    TextureGroup_InitKeys();
    const char* name = VXGS(args, 0);
    if (GR_TextureGroup_Find(name))
    {
        VM_Error("texturegroup_add(): error - texture group with name \"%s\" already exists\n", name);
        return;
    }
    int32_t index = -1;
    TextureGroupInfo* g = GR_TextureGroup_Alloc(&index);
    if (!g) return;
    g->name = Copy(name);
    g->loadType = 3;
    g->directory = "";
    g->extension = "";
    std::string error;
    if (!TakeSources(g, index, &args[1], &error))
    {
        DeleteGroup(index);
        VM_Error("%s", error.c_str());
        return;
    }

    // Frees the parsed value on every way out. It is declared before the root, so it is destroyed
    // after it, and it must outlive the sprite building, which keeps pointers into the definition.
    struct Parsed
    {
        RValue v = RValue_Undefined();
        ~Parsed() { RValue_Free(&v); }
    } holder;
    RValue& parsed = holder.v;
    const RValue* def = &args[2];
    // Set only for a struct parsed from text, which nothing but the local holder refers to. The
    // root below keeps it alive while sprites are being made.
    CScriptObject* held = nullptr;
    if (!IsStruct(def))
    {
        // A definition that isn't a struct is read as JSON text. Text that parses to something
        // else, such as an array, is accepted and makes no sprites.
        if (!JSON_ParseToValue(&parsed, VXGS(def, 0)))
        {
            VM_Error("json parsing error - %s", JSON_LastError());
            return;
        }
        def = &parsed;
        if (IsStruct(def)) held = def->pObj;
    }
    GCTempRoot root(held);
    // Keeps the raise at the end from carrying a message left by an earlier call.
    s_lastError.clear();
    std::vector<int32_t> sprites;
    // The group may move while sprites are made (they never add groups); it is
    // fetched again by index afterwards all the same.
    const bool ok = TextureGroup_ApplyDefinition(g, def, &sprites);
    g = GR_TextureGroup_Get(index);
    if (g && !sprites.empty())
    {
        // Stores each index as a 4-byte word, the form DeleteGroup reads back, so three sprites
        // take 12 bytes.
        g->ownedSprites = (uint8_t*)MemMgr_Alloc(4 * sprites.size());
        if (g->ownedSprites)
        {
            for (size_t i = 0; i < sprites.size(); ++i)
                Words_WriteU32(g->ownedSprites + 4 * i, (uint32_t)sprites[i]);
            g->sprites = g->ownedSprites;
            g->spriteCount = (int32_t)sprites.size();
        }
    }
    // Raised last, once the sprites are recorded on the group, so a group whose add raised here
    // can still be removed together with its sprites. The text is the latest problem reported,
    // which may concern a later member than the unknown key.
    if (!ok) VM_Error("%s", s_lastError.c_str());
}

void F_TexturegroupDelete(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t index = -1;
    // Each step runs only if the one before it succeeded, so index is filled in by the lookup
    // before DeleteGroup uses it. The result is false for a missing argument, an unknown name or a
    // group that can't be deleted.
    const bool done = argc > 0 && GR_TextureGroup_Find(VXGS(args, 0), &index) && DeleteGroup(index);
    RValue_SetBool(r, done);
}
} // namespace

void InitTextureGroupAddFunctions()
{
    Function_Add("texturegroup_add", F_TexturegroupAdd, 3, false);
    Function_Add("texturegroup_delete", F_TexturegroupDelete, 1, false);
}
