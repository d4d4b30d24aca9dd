// sprite_get_info and font_get_info (see the header).
#include "Files/Function/Function_SpriteInfo.h"

#include "Files/Base/Utf8.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_InfoStruct.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/NineSlice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Platform/MemoryManager.h"
#include "Spine/Spine.h"

#include <cstdio>

namespace
{
// Type codes that handle arguments are checked against. The sprite code also tags the spriteIndex
// handle in a font's result.
constexpr uint32_t kSpriteRef = 0x1000001, kFontRef = 0x1000006;

// The top struct of a result, put in r (the caller roots it while filling it).
CScriptObject* NewResult(RValue& r)
{
    RValue top;
    // The struct is made before r is touched, so a failure returns null and leaves the old result
    // in place.
    CScriptObject* obj = InfoStruct_New(&top);
    if (!obj) return nullptr;
    if (RValue_IsCounted(r)) RValue_Free(&r);
    // The struct value moves into r, and top is not freed afterwards. The raw pointer is returned
    // only so the caller can root and fill the struct.
    r = top;
    return obj;
}

// Masks generated at run time win once they are built and number more than 0. Otherwise the
// archive's count holds, but only while there is archive mask data; with neither the answer is 0.
int32_t MaskCount(const CSprite& s)
{
    if (s.m_masksBuilt && s.m_generatedMaskCount > 0) return s.m_generatedMaskCount;
    return s.m_archiveMaskData ? s.m_archiveMaskCount : 0;
}

void AddFrames(InfoFields f, const CSprite& s, int32_t count)
{
    RefArray* a = f.Array("frames", count);
    for (int32_t i = 0; a && i < count; ++i)
    {
        CScriptObject* frame = InfoStruct_At(a, i);
        // Gives up on the remaining frames as well, leaving the array partly filled.
        if (!frame) return;
        const SpriteFrameTexture t = s.GetFrameTexture(i);
        const TPageEntry none{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // A frame without a page entry reads from an all-zero one, so each struct has the same
        // members whether or not the frame is on a page.
        const TPageEntry& e = t.entry ? *t.entry : none;
        InfoFields ff{frame};
        ff.Int("x", e.x);
        ff.Int("y", e.y);
        ff.Int("w", e.w);
        ff.Int("h", e.h);
        ff.Int("x_offset", e.xOffset);
        ff.Int("y_offset", e.yOffset);
        ff.Int("crop_width", e.cropWidth);
        ff.Int("crop_height", e.cropHeight);
        ff.Int("original_width", e.frameWidth);
        ff.Int("original_height", e.frameHeight);
        // With a page entry this is the page number; without one it is the frame's own texture id.
        ff.Int("texture", t.entry ? e.tp : t.id);
    }
}

// The messages and frame timing of the sprite's own sequence, in the members
// texturegroup_add reads them from.
void AddSequence(InfoFields f, const CSprite& s)
{
    // A sprite without a sequence gives null here. Both stores then stay null, and the two members
    // are still added, as undefined.
    const Sequence* seq = Sequence_OfSprite(s.m_sequence);
    const SequenceKeyframeStore* messages = seq ? seq->m_messageEvents : nullptr;
    const SequenceKeyframeStore* frames = nullptr;
    // Stops at the first sprite-frames track that has a keyframe store. A track of that type
    // without a store does not end the search.
    for (size_t i = 0; seq && i < seq->m_tracks.size() && !frames; ++i)
        if (seq->Track(i)->m_trackType == SEQTRACK_SPRITEFRAMES)
            frames = SequenceTrack::GetKeyframeStore(seq->Track(i));
    // Undefined means there is no message store at all; a store without messages gives an empty
    // array instead.
    if (!messages)
        f.Undefined("messages");
    else
    {
        // The array is made at its full size, so the messages are counted first. Keyframes holding
        // 2, 0 and 3 messages give 5 entries: 0 and 1 carry the first key's frame, 2 to 4 the
        // third's. The filling loop must skip the same keyframes as this one, or the indexes would
        // not match the size.
        int32_t count = 0;
        for (int32_t i = 0; i < messages->GetCount(); ++i)
            if (auto* d = static_cast<const SequenceMessageEventKeyframeData*>(
                    messages->Keyframe(i)->m_channels.Find(0)))
                count += d->m_messages ? d->m_messageCount : 0;
        RefArray* a = f.Array("messages", count);
        int32_t at = 0;
        for (int32_t i = 0; a && i < messages->GetCount(); ++i)
        {
            const SequenceKeyframe* k = messages->Keyframe(i);
            auto* d = static_cast<const SequenceMessageEventKeyframeData*>(k->m_channels.Find(0));
            // The index moves on even when an entry cannot be had, so later messages keep their
            // own places.
            for (int32_t m = 0; d && d->m_messages && m < d->m_messageCount; ++m)
                if (CScriptObject* entry = InfoStruct_At(a, at++))
                {
                    InfoFields e{entry};
                    e.Real("frame", k->m_key);
                    e.Text("message", d->m_messages[m] ? d->m_messages[m] : "");
                }
        }
    }
    if (!frames)
    {
        f.Undefined("frame_info");
        return;
    }
    // One entry per keyframe, in the store's order, so no counting pass is needed here.
    RefArray* a = f.Array("frame_info", frames->GetCount());
    for (int32_t i = 0; a && i < frames->GetCount(); ++i)
        if (CScriptObject* entry = InfoStruct_At(a, i))
        {
            const SequenceKeyframe* k = frames->Keyframe(i);
            auto* d = static_cast<const SequenceSpriteFramesKeyframeData*>(k->m_channels.Find(0));
            InfoFields e{entry};
            e.Real("frame", k->m_key);
            e.Real("duration", k->m_length);
            // A keyframe without data on channel 0 still gets its entry, with image_index 0.
            e.Int("image_index", d ? d->m_imageIndex : 0);
        }
}

// Stores a string in a plain array, with null text stored as an empty string. The local value is
// released after the put, so this helper keeps no reference of its own.
void PutText(RefArray* a, int32_t i, const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text ? text : "");
    Array_Put(a, i, &v);
    RValue_Free(&v);
}

// The atlas pages, and with skeleton data its animations, skins, bones and slots.
void AddSkeleton(InfoFields f, const CSkeletonSprite& k)
{
    const int32_t pages = k.GetAtlasPageCount();
    f.Int("num_atlas", pages);
    RefArray* textures = f.Array("atlas_textures", pages);
    for (int32_t i = 0; textures && i < pages; ++i)
    {
        const RValue v = RValue_Real(k.GetAtlasPageTexture(i));
        Array_Put(textures, i, &v);
    }
    f.Flag("premultiplied", k.IsPremultiplied());
    const SpSkeletonData* d = k.m_data;
    // Without skeleton data the result has only the three members above; the names, bones and
    // slots are absent rather than undefined.
    if (!d) return;
    RefArray* animations = f.Array("animation_names", d->animationsCount);
    for (int32_t i = 0; animations && i < d->animationsCount; ++i) PutText(animations, i, d->animations[i]->name);
    RefArray* skins = f.Array("skin_names", d->skinsCount);
    for (int32_t i = 0; skins && i < d->skinsCount; ++i) PutText(skins, i, d->skins[i]->name);
    RefArray* bones = f.Array("bones", d->bonesCount);
    for (int32_t i = 0; bones && i < d->bonesCount; ++i)
    {
        CScriptObject* one = InfoStruct_At(bones, i);
        if (!one) return;
        const SpBoneData* b = d->bones[i];
        InfoFields o{one};
        // A bone without a parent gets undefined here, whereas a slot without a bone or attachment
        // gets the text "(none)". Scripts have to test the two differently.
        if (b->parent) o.Text("parent", b->parent->name);
        else o.Undefined("parent");
        o.Text("name", b->name);
        o.Int("index", b->index);
        o.Real("length", b->length);
        o.Real("x", b->x);
        o.Real("y", b->y);
        o.Real("rotation", b->rotation);
        o.Real("scale_x", b->scaleX);
        o.Real("scale_y", b->scaleY);
        o.Real("shear_x", b->shearX);
        o.Real("shear_y", b->shearY);
        o.Int("transform_mode", b->transformMode);
    }
    RefArray* slots = f.Array("slots", d->slotsCount);
    for (int32_t i = 0; slots && i < d->slotsCount; ++i)
    {
        CScriptObject* one = InfoStruct_At(slots, i);
        if (!one) return;
        const SpSlotData* s = d->slots[i];
        InfoFields o{one};
        o.Text("name", s->name);
        o.Int("index", s->index);
        o.Text("bone", s->boneData ? s->boneData->name : "(none)");
        o.Text("attachment", s->attachmentName ? s->attachmentName : "(none)");
        o.Real("red", s->color.r);
        o.Real("green", s->color.g);
        o.Real("blue", s->color.b);
        o.Real("alpha", s->color.a);
        o.Int("blend_mode", s->blendMode);
        // The dark members exist only for slots that have a dark colour, so a script must check
        // for them before reading.
        if (s->hasDarkColor)
        {
            o.Real("dark_red", s->darkColor.r);
            o.Real("dark_green", s->darkColor.g);
            o.Real("dark_blue", s->darkColor.b);
            o.Real("dark_alpha", s->darkColor.a);
        }
        int32_t count = 0;
        // Count starts at 0 and is filled by the call. The name list is looked up by the slot's
        // name, not its index.
        const char** names = k.GetAttachmentNamesForSlot(s->name, &count);
        RefArray* attachments = o.Array("attachments", count);
        for (int32_t n = 0; attachments && n < count; ++n) PutText(attachments, n, names[n]);
        // The list is this function's to free, but only the list and not the strings in it. It
        // must outlive the loop above, which reads the names from it.
        MemMgr_Free((void*)names);
    }
}

// The effect parameters in their fixed order, British spellings only.
void FillEffectParams(InfoFields p, CFont* font)
{
    // Without effects the struct is left empty. The same filling serves the nested effectParams of
    // font_get_info and the top struct of font_get_effects, so a member added here appears in
    // both.
    const FontEffects* e = Font_GetEffects(font);
    if (!e) return;
    p.Real("thickness", e->thickness);
    p.Real("coreColour", e->coreColour);
    p.Real("coreAlpha", e->coreAlpha);
    p.Flag("glowEnable", e->glowEnable);
    p.Real("glowStart", e->glowStart);
    p.Real("glowEnd", e->glowEnd);
    p.Real("glowColour", e->glowColour);
    p.Real("glowAlpha", e->glowAlpha);
    p.Flag("outlineEnable", e->outlineEnable);
    p.Real("outlineDistance", e->outlineDistance);
    p.Real("outlineColour", e->outlineColour);
    p.Real("outlineAlpha", e->outlineAlpha);
    p.Flag("dropShadowEnable", e->dropShadowEnable);
    p.Real("dropShadowSoftness", e->dropShadowSoftness);
    p.Real("dropShadowOffsetX", e->dropShadowOffsetX);
    p.Real("dropShadowOffsetY", e->dropShadowOffsetY);
    p.Real("dropShadowColour", e->dropShadowColour);
    p.Real("dropShadowAlpha", e->dropShadowAlpha);
}

void AddEffectParams(InfoFields f, CFont* font)
{
    if (CScriptObject* params = f.Struct("effectParams")) FillEffectParams(InfoFields{params}, font);
}

void AddGlyphs(InfoFields f, const CFont& font)
{
    CScriptObject* glyphs = f.Struct("glyphs");
    if (!glyphs) return;
    InfoFields g{glyphs};
    const bool fromSprite = font.m_spriteIndex >= 0;
    // Glyph positions are relative to the font's page entry, and adding its corner gives places on
    // the texture page: an entry at x 100 and a glyph at 12 report 112. Without an entry nothing
    // is added.
    const int32_t ex = font.m_pageEntry ? font.m_pageEntry->x : 0, ey = font.m_pageEntry ? font.m_pageEntry->y : 0;
    for (int32_t i = 0; i < font.m_glyphCount && font.m_glyphs; ++i)
    {
        const FontGlyph* glyph = font.m_glyphs[i];
        // Gaps in the table are passed over, but i still counts them, so an "NP" name carries the
        // table index and not a running number.
        if (!glyph) continue;
        // Large enough for one UTF-8 character of up to 4 bytes and its terminator, and for "NP"
        // with a 10-digit index, which takes 13 bytes.
        char name[16];
        char* end = name;
        Utf8_EncodeChar(&end, glyph->character);
        *end = 0;
        // Character 0 encodes as a terminator: no text to name it by.
        if (!name[0]) snprintf(name, sizeof name, "NP%d", i);
        CScriptObject* one = g.Struct(name);
        if (!one) return;
        InfoFields o{one};
        if (fromSprite)
        {
            // For a font made from a sprite the entry has this one member, taken from the glyph's
            // w field. The position, size and kerning members are left out.
            o.Int("char", glyph->w);
            continue;
        }
        o.Int("char", glyph->character);
        o.Real("x", glyph->x + ex);
        o.Real("y", glyph->y + ey);
        o.Int("w", glyph->w);
        o.Int("h", glyph->h);
        o.Int("shift", glyph->shift);
        o.Int("offset", glyph->offset);
        o.Int("yoffset", glyph->yoffset);
        // A glyph without kerning gets no kerning member at all, not an empty array.
        if (glyph->kerningCount <= 0) continue;
        const int16_t* pairs = glyph->Kerning();
        // The pairs are laid out flat, two numbers each, so 3 pairs make an array of 6.
        RefArray* kerning = o.Array("kerning", 2 * glyph->kerningCount);
        for (int32_t k = 0; kerning && k < 2 * glyph->kerningCount; ++k)
        {
            const RValue v = RValue_Real(pairs[k]);
            Array_Put(kerning, k, &v);
        }
    }
}
} // namespace

void F_SpriteGetInfo(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Too few arguments, or a sprite that is not found just below, end the call with r as it came
    // in and no error raised here.
    if (argc < 1) return;
    CSprite* s = Sprite_Get(Arg_GetRefInRange(args, 0, kSpriteRef, Sprite_SlotCount(), nullptr, true, false));
    if (!s) return;
    CScriptObject* obj = NewResult(r);
    if (!obj) return;
    // Filling the struct allocates strings, arrays and more structs, and the collector must not
    // take the struct meanwhile. The root therefore has to live until the last member is added.
    GCTempRoot root(obj);
    const bool bitmap = s->m_kind == SPRITE_KIND_BITMAP;
    // A bitmap sprite whose first frame is on no page shows no frames.
    const int32_t frames = bitmap && !s->GetFrameTexture(0).entry ? 0 : s->m_numFrames;
    InfoFields f{obj};
    f.Int("width", s->m_width);
    f.Int("height", s->m_height);
    f.Int("xoffset", s->m_xOrigin);
    f.Int("yoffset", s->m_yOrigin);
    f.Flag("transparent", s->m_transparent);
    f.Flag("smooth", s->m_smooth);
    f.Flag("preload", s->m_preload);
    f.Int("type", s->m_kind);
    f.Real("bbox_left", s->m_bbox[0]);
    f.Real("bbox_top", s->m_bbox[1]);
    f.Real("bbox_right", s->m_bbox[2]);
    f.Real("bbox_bottom", s->m_bbox[3]);
    f.Text("name", s->m_name);
    f.Int("num_subimages", frames);
    f.Real("frame_speed", s->m_playbackSpeed);
    f.Int("frame_type", s->m_playbackSpeedType);
    // These two flags come from one collision kind, so at most one is true. Any other kind leaves
    // both false.
    f.Flag("use_mask", s->m_collisionKind == SPRITE_COLLISION_PRECISE);
    f.Flag("rotated_bounds", s->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE);
    f.Int("num_masks", MaskCount(*s));
    // Other kinds have no frames member, though num_subimages still gives their count. A bitmap
    // sprite with a count of 0 gets an empty array.
    if (bitmap) AddFrames(f, *s, frames);
    if (s->m_kind == SPRITE_KIND_SKELETON && s->m_skeleton) AddSkeleton(f, *s->m_skeleton);
    if (NineSlice* ns = s->GetNineSlice())
        f.Set("nineslice", Struct_Value(ns));
    else
        f.Undefined("nineslice");
    AddSequence(f, *s);
}

void F_FontGetEffects(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Unlike the two info functions, which return quietly, this one raises an error for a wrong
    // count and for a font that is not found.
    if (argc != 1)
    {
        VM_Error("font_get_effects() - wrong number of arguments");
        return;
    }
    CFont* font = Font_Get(Arg_GetRefInRange(args, 0, kFontRef, Font_Count(), nullptr, true, false));
    if (!font)
    {
        VM_Error("font_get_effects() - font not found");
        return;
    }
    CScriptObject* obj = NewResult(r);
    if (!obj) return;
    GCTempRoot root(obj);
    // The effect members go straight into the top struct here, without the effectParams level that
    // font_get_info puts around them.
    FillEffectParams(InfoFields{obj}, font);
}

void F_FontGetInfo(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    CFont* font = Font_Get(Arg_GetRefInRange(args, 0, kFontRef, Font_Count(), nullptr, true, false));
    if (!font) return;
    CScriptObject* obj = NewResult(r);
    if (!obj) return;
    GCTempRoot root(obj);
    InfoFields f{obj};
    f.Int("ascenderOffset", font->m_ascenderOffset);
    f.Int("ascender", font->m_ascender);
    f.Real("size", font->m_size);
    // Handed out as a sprite handle, not a plain number. A negative index marks a font not made
    // from a sprite, the same test AddGlyphs uses.
    f.Ref("spriteIndex", kSpriteRef, font->m_spriteIndex);
    // The texture page when the font has a page entry, otherwise the texture the font holds
    // itself.
    f.Int("texture", font->m_pageEntry ? font->m_pageEntry->tp : font->m_ownTexture);
    f.Text("name", font->m_name);
    f.Flag("bold", font->m_bold);
    f.Flag("italic", font->m_italic);
    f.Flag("freetype", Font_IsScalable(font));
    f.Int("sdfSpread", font->m_sdfSpread);
    f.Flag("sdfEnabled", font->IsSDF());
    // Read straight from the font, while the parameters below come through Font_GetEffects. When
    // that returns null, effectParams is an empty struct.
    f.Flag("effectsEnabled", font->m_effects.enabled);
    AddEffectParams(f, font);
    AddGlyphs(f, *font);
}

void InitFontGetEffectsFunction()
{
    Function_Add("font_get_effects", F_FontGetEffects, 1, false);
}
