// The texture and texture-group builtins of the resource family (see the header).
#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_Texture.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Array.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Words.h"

#include <cstdint>
#include <vector>

namespace
{

bool IsString(const RValue* args, int32_t argc, int32_t index)
{
    // The index test comes first, so a missing argument counts as no string and its slot is not
    // read.
    return index < argc && RValue_Kind(args[index]) == RVK_String;
}

// The page a texture argument names (a page index, or an entry the runner
// issued); -1 for anything else.
int32_t PageArg(const RValue* args, int32_t index)
{
    // Strings are not meant to reach this point: the builtins that also accept a group name test
    // IsString first and take their group path instead.
    return GR_Texture_PageFromHandle((int64_t)Arg_GetPtrOrNumber(args, index));
}

// The group a string argument names; null, with the builtin's console line,
// when there is none.
TextureGroupInfo* GroupArg(const RValue* args, const char* builtin, int32_t* index, bool quoted = false)
{
    // Callers check that argument 0 is a string before coming here. The lookup reports the group's
    // number through index, which they need for the load manager and group calls, and the quoted
    // flag merely picks the wording of the console line.
    const char* name = VXGS(args, 0);
    TextureGroupInfo* g = GR_TextureGroup_Find(name, index);
    if (!g)
        g_ConsoleOutput.Output(quoted ? "%s(): Texture group \"%s\" not found\n" : "%s(): Texture group %s not found\n",
                               builtin, name);
    return g;
}

bool Loading(int32_t page)
{
    // Asked before a page's texture is used, so that the prefetch and flush paths leave a page
    // with a pending request alone.
    return g_TextureLoadManager.HasPageRequest(page, false);
}

bool Resident(const CTexturePage* p, int32_t page)
{
    // The null test has to come first because the later ones read through p. A page with a pending
    // request, without a texture, or with a borrowed one counts as not resident, and so does one
    // whose texture lacks the 0x80 flag.
    return p && !Loading(page) && p->texture && !p->borrowed && (p->texture->m_flags & 0x80);
}

void Prefetch(int32_t page)
{
    // Prefetching goes through GR_Texture_Get, whereas the readiness test and Flush look the page
    // up with GR_Texture_GetEntry.
    CTexturePage* p = GR_Texture_Get(page, false, false, false, true);
    if (!p || Loading(page)) return;
    if (p->texture && !p->borrowed) Graphics::PrefetchTexture(p->texture);
    // The page's group is prefetched even when the page has no texture of its own or a borrowed
    // one; a null page or a pending request has already returned.
    GR_TextureGroup_Prefetch(p->group);
}

void F_TextureIsReady(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Starting from 0 lets each early return below mean "not ready".
    RValue_SetReal(r, 0);
    if (argc < 1) return;
    if (IsString(args, argc, 0))
    {
        int32_t index = -1;
        TextureGroupInfo* g = GroupArg(args, "texture_is_ready", &index);
        if (!g) return;
        // A single page that is not resident settles the answer as 0. A group with no pages passes
        // the loop and gives 1.
        for (int32_t i = 0; i < g->pageCount; ++i)
            if (!Resident(GR_Texture_GetEntry(g->pages[i]), g->pages[i])) return;
        RValue_SetReal(r, 1);
        return;
    }
    // An argument that names no page becomes -1. Resident accepts a null entry, so such a lookup
    // can simply answer 0.
    const int32_t page = PageArg(args, 0);
    RValue_SetReal(r, Resident(GR_Texture_GetEntry(page), page) ? 1 : 0);
}

void F_TexturePrefetch(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Nothing below changes the result, so a script gets -1 whether or not a page was prefetched.
    RValue_SetReal(r, -1);
    if (argc < 1) return;
    if (IsString(args, argc, 0))
    {
        int32_t index = -1;
        TextureGroupInfo* g = GroupArg(args, "texture_prefetch", &index);
        if (!g) return;
        // The loop repeats the page part of Prefetch rather than calling it, because Prefetch also
        // prefetches the page's group. Here that is done once, after the loop.
        for (int32_t i = 0; i < g->pageCount; ++i)
        {
            CTexturePage* p = GR_Texture_Get(g->pages[i], false, false, false, true);
            if (p && !Loading(g->pages[i]) && p->texture && !p->borrowed) Graphics::PrefetchTexture(p->texture);
        }
        GR_TextureGroup_Prefetch(index);
        return;
    }
    Prefetch(PageArg(args, 0));
}

void Flush(int32_t page)
{
    CTexturePage* p = GR_Texture_GetEntry(page);
    // Requests are cancelled before Loading is asked, so a page whose request has just been
    // dropped can still be flushed. If a request remains, the texture is left alone.
    g_TextureLoadManager.CancelPageRequests(page, true);
    // A borrowed texture is skipped, as in the prefetch paths.
    if (p && !Loading(page) && p->texture && !p->borrowed) Graphics::FlushTexture(p->texture);
}

void F_TextureFlush(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // As with texture_prefetch, the result stays -1 on every path.
    RValue_SetReal(r, -1);
    if (argc < 1) return;
    if (IsString(args, argc, 0))
    {
        int32_t index = -1;
        TextureGroupInfo* g = GroupArg(args, "texture_flush", &index);
        if (!g) return;
        // The group's requests are cancelled before its pages are visited; Flush then cancels by
        // page as well before touching a texture.
        g_TextureLoadManager.CancelGroupRequests(index, true);
        for (int32_t i = 0; i < g->pageCount; ++i)
            Flush(g->pages[i]);
        return;
    }
    Flush(PageArg(args, 0));
}

void F_TextureDebugMessages(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    // The number is stored as read, without a range check.
    if (argc >= 1) Graphics::g_TextureDebugLevel = VXGI32(args, 0);
}

void F_TexturegroupExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A value that is not a string is simply not found. The lookup is made directly rather than
    // through GroupArg, so a missing group prints nothing.
    const bool found = IsString(args, argc, 0) && GR_TextureGroup_Find(VXGS(args, 0));
    RValue_SetReal(r, found ? 1 : 0);
    // The kind is changed after RValue_SetReal, which sets it to a number; in the other order the
    // result would be a real again.
    r.kind = RVK_Bool;
}

void F_TexturegroupGetNames(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Names are gathered first so that the result becomes an array only when there is something to
    // put in it. With no names, r is left as it came in.
    std::vector<const char*> names;
    for (int32_t i = 0; i < GR_TextureGroup_Count(); ++i)
        if (const TextureGroupInfo* g = GR_TextureGroup_Get(i)) names.push_back(g->name);
    if (names.empty()) return;
    RefArray* a = Array_NewResult(r);
    // Positions count the gathered names, not the groups: if group 1 of three is null, groups 0
    // and 2 land at 0 and 1. The test of a covers a failed array creation.
    for (size_t i = 0; a && i < names.size(); ++i)
    {
        RValue v = RValue_Undefined();
        RValue_SetString(&v, names[i]);
        Array_Put(a, (int32_t)i, &v);
        // The local value holds the string made by RValue_SetString, so it is released on each
        // turn.
        RValue_Free(&v);
    }
}

// The pages, sprites, fonts or tilesets of the group the one argument names, as
// the builtin's kind of value; an empty array for a name no group has.
enum class Member
{
    // The order of these names matters: their values index kMessages and kCodes in
    // F_TexturegroupGetMembers. Sprites is 1 and so selects the second entry of both tables, which
    // must be changed together with this list.
    Textures,
    Sprites,
    Fonts,
    Tilesets
};
template <Member What> void F_TexturegroupGetMembers(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    static const char* const kMessages[] = {"texturegroup_get_textures() - needs the name of the texture group",
                                            "texturegroup_get_sprites() - needs the name of the texture group",
                                            "texturegroup_get_fonts() - needs the name of the texture group",
                                            "texturegroup_get_tilesets() - needs the name of the texture group"};
    // A wrong argument count raises an error and leaves -1, while a name that no group has is no
    // error and gives an empty array.
    RValue_SetReal(r, -1);
    if (argc != 1)
    {
        VM_Error("%s", kMessages[(int)What]);
        return;
    }
    // A non-string argument is treated like an unknown name, without a report.
    const TextureGroupInfo* g = IsString(args, argc, 0) ? GR_TextureGroup_Find(VXGS(args, 0)) : nullptr;
    // The array is created before the group is tested, which is what turns an unknown name into an
    // empty array instead of -1.
    RefArray* a = Array_NewResult(r);
    if (!a || !g) return;
    const int32_t count = What == Member::Textures  ? g->pageCount
                          : What == Member::Sprites ? g->spriteCount
                          : What == Member::Fonts   ? g->fontCount
                                                    : g->tilesetCount;
    // For Textures this choice falls through to the tilesets list, but the loop then reads
    // g->pages and does not use list.
    const uint8_t* list = What == Member::Sprites ? g->sprites : What == Member::Fonts ? g->fonts : g->tilesets;
    // Indexed by Member. The first entry is a filler, since pages are returned as pointer values
    // and take no type code.
    constexpr uint32_t kCodes[] = {0, 0x1000001, 0x1000006, 0x100000D};
    for (int32_t i = 0; i < count; ++i)
    {
        RValue v = RValue_Undefined();
        if (What == Member::Textures)
        {
            // The page index itself is stored as the pointer value, not an address to follow, and
            // PageArg accepts a page index.
            v.ptr = (void*)(intptr_t)g->pages[i];
            v.kind = RVK_Ptr;
        }
        else
        {
            // The list is a byte table with four bytes per index, so element 3 starts at byte 12.
            // It is read through Words_ReadU32 and joined with the type code of its kind.
            v.v64 = Ref_Make(kCodes[(int)What], (int32_t)Words_ReadU32(list + 4 * (size_t)i));
            v.kind = RVK_Ref;
        }
        v.flags = 0;
        Array_Put(a, i, &v);
    }
}

void F_TexturegroupLoad(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The result stays -1 for a non-string argument, an unknown group and a load that reports
    // failure; 0 is written just on success.
    RValue_SetReal(r, -1);
    if (!IsString(args, argc, 0)) return;
    int32_t index = -1;
    if (!GroupArg(args, "texturegroup_load", &index, true)) return;
    // The second argument is optional and defaults to true, which is why this builtin is
    // registered with a count of -1.
    const bool prefetch = argc > 1 ? VXGB(args, 1) : true;
    // The manager's own m_async setting decides the last argument, so a script cannot choose it
    // per call.
    if (g_TextureLoadManager.LoadGroup(index, prefetch, g_TextureLoadManager.m_async != 0)) RValue_SetReal(r, 0);
}

void F_TexturegroupUnload(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!IsString(args, argc, 0)) return;
    int32_t index = -1;
    if (!GroupArg(args, "texturegroup_unload", &index, true)) return;
    // Follows the same result rule as loading: 0 when the manager reports success, otherwise -1.
    if (g_TextureLoadManager.UnloadGroup(index)) RValue_SetReal(r, 0);
}

void F_TexturegroupGetStatus(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!IsString(args, argc, 0)) return;
    const char* name = VXGS(args, 0);
    int32_t index = -1;
    // The lookup fills index before the status is asked for. An unknown name and a negative status
    // both end up below 0 and share the same console line.
    const int32_t status = GR_TextureGroup_Find(name, &index) ? GR_TextureGroup_GetStatus(index) : -1;
    if (status < 0)
    {
        g_ConsoleOutput.Output("texturegroup_get_status(): Texture group \"%s\" not found\n", name);
        return;
    }
    RValue_SetReal(r, status);
}

void F_TexturegroupSetMode(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    TextureLoadManager& m = g_TextureLoadManager;
    if (argc < 1) return;
    // The sense is inverted: a true argument turns automatic loading off, a false one turns it on.
    m.m_automaticLoading = VXGB(args, 0) ? 0 : 1;
    if (argc > 1)
    {
        // Switching on sets both the overlay's shown bit and its texture group bit. Switching off
        // clears just the texture group bit, so an overlay that is showing other things stays
        // visible.
        m.m_debug = VXGB(args, 1) ? 1 : 0;
        if (m.m_debug)
            g_DebugOverlay.enabled |= DEBUGOVERLAY_SHOWN | DEBUGOVERLAY_TEXTUREGROUPS;
        else
            g_DebugOverlay.enabled &= ~DEBUGOVERLAY_TEXTUREGROUPS;
    }
    // Settings whose arguments are left out keep their earlier values.
    if (argc > 2)
    {
        const int32_t sprite = VXGI32(args, 2);
        const bool known = Sprite_IsValid(sprite);
        if (!known)
            g_ConsoleOutput.Output("texturegroup_mode: Specified sprite %d does not exist, switching back to "
                                   "default\n",
                                   sprite);
        // An unknown sprite is reported and stored as -1, so the manager does not keep a sprite
        // index that failed the check.
        m.m_defaultSprite = known ? sprite : -1;
    }
}

// ---- residency per sprite ----

constexpr uint32_t kSpriteRef = 0x1000001;

// What one sprite of a prefetch or flush came to: its pages done, no sprite, or
// a kind whose pages cannot be had (the walk of the multi forms ends there).
enum class SpriteOutcome
{
    Done,
    Missing,
    Refused
};

// The pages of the sprite that element i of items names (resolved strictly),
// prefetched (then the last group met) or flushed. A bitmap sprite's frames
// draw from their entries' pages or their own; skeleton sprites would take
// their atlas pages, but none has skeleton data here.
SpriteOutcome SpritePages(const char* builtin, const RValue* items, int32_t i, bool flush, bool flushBatch)
{
    // The index is resolved against the current sprite slots, and Sprite_Get below still has to be
    // tested for null.
    const int32_t index = Arg_GetRefInRange(items, i, kSpriteRef, Sprite_SlotCount(),
                                            (const void* const*)Sprite_Slots(), false, false);
    const CSprite* s = Sprite_Get(index);
    if (!s)
    {
        g_ConsoleOutput.Output("%s: Sprite id %d not found\n", builtin, index);
        return SpriteOutcome::Missing;
    }
    // Pending drawing is sent before textures are flushed. The multi form passes false because it
    // has already done this once ahead of its walk.
    if (flushBatch) GR_Batch_Flush();
    // Kinds without usable pages are refused before the frame loop, which reads textures in the
    // way a bitmap sprite holds them.
    if (s->m_kind == SPRITE_KIND_SWF || s->m_kind == SPRITE_KIND_VECTOR)
    {
        g_ConsoleOutput.Output("%s: not supported for vector sprites (sprite id %d)\n", builtin, index);
        return SpriteOutcome::Refused;
    }
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        g_ConsoleOutput.Output("%s: spine sprite does not have skeleton (sprite id %d)\n", builtin, index);
        return SpriteOutcome::Refused;
    }
    // Stays -1 if no frame yields a page that can be used, and that value is then what the group
    // prefetch below receives.
    int32_t group = -1;
    for (int32_t f = 0; f < s->m_numFrames; ++f)
    {
        const SpriteFrameTexture t = s->GetFrameTexture(f);
        // A frame with an entry uses the page that entry lies on; otherwise its own texture id
        // serves as the page.
        const int32_t page = t.entry ? t.entry->tp : t.id;
        CTexturePage* p = flush ? GR_Texture_GetEntry(page) : GR_Texture_Get(page, false, false, false, true);
        if (!p || Loading(page)) continue;
        // Recorded before the texture test, so a page without a texture still counts. Later frames
        // overwrite earlier ones: pages in groups 2, 2 and 5 lead to a prefetch of group 5 alone.
        if (!flush) group = p->group;
        if (!p->texture || p->borrowed) continue;
        if (flush)
            Graphics::FlushTexture(p->texture);
        else
            Graphics::PrefetchTexture(p->texture);
    }
    if (!flush) GR_TextureGroup_Prefetch(group);
    return SpriteOutcome::Done;
}

template <bool Flush> void F_SpriteResidency(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc < 1) return;
    // The template flag selects the name used in reports, the action, and whether the batch is
    // flushed first, so a prefetch leaves the batch alone.
    const SpriteOutcome o = SpritePages(Flush ? "sprite_flush" : "sprite_prefetch", args, 0, Flush, Flush);
    // A missing sprite is reported but still gives 0; just a refused kind keeps the -1.
    if (o != SpriteOutcome::Refused) RValue_SetReal(r, 0);
}

// Each element in order; a missing sprite is skipped, a refused one ends the walk.
template <bool Flush> void F_SpriteResidencyMulti(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* builtin = Flush ? "sprite_flush_multi" : "sprite_prefetch_multi";
    RValue_SetReal(r, -1);
    // Short-circuiting keeps args[0] from being read when there is no argument. The result is
    // already -1, so the report is all that remains to do.
    if (argc < 1 || RValue_Kind(args[0]) != RVK_Array)
        return g_ConsoleOutput.Output("%s: parameter should be array of sprite indices\n", builtin);
    if (!args[0].pArr || !args[0].pArr->items)
        return g_ConsoleOutput.Output("%s: array parameter invalid\n", builtin);
    // Done once before the walk rather than per sprite, which is why SpritePages is called with
    // its batch flag off.
    if (Flush) GR_Batch_Flush();
    // Read afresh for each element: a report in between runs the error path.
    for (int32_t i = 0; i < RefArray_GetLength(args[0].pArr); ++i)
        if (SpritePages(builtin, args[0].pArr->items, i, Flush, false) == SpriteOutcome::Refused) return;
    // Reached when no sprite was refused, so a walk that met missing sprites still gives 0. A
    // refusal keeps -1, though the sprites before it have already been handled.
    RValue_SetReal(r, 0);
}

void F_TextureGetWidth(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The handle is passed on whole instead of being reduced to a page by PageArg, which would
    // lose which entry was named. Without an argument the width is 1.
    RValue_SetReal(r, argc > 0 ? GR_Texture_GetWidth((int64_t)Arg_GetPtrOrNumber(args, 0)) : 1.0);
}

void F_TextureGetHeight(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, argc > 0 ? GR_Texture_GetHeight((int64_t)Arg_GetPtrOrNumber(args, 0)) : 1.0);
}

void F_TexturePreload(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Undefined();
    // The result is undefined with or without an argument, so a script learns nothing about the
    // outcome.
    if (argc > 0) GR_Texture_Preload(PageArg(args, 0));
}

void F_TextureSetPriority(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Residency priorities mean nothing to this driver: the page is only looked up.
    r = RValue_Undefined();
    // The value returned by the lookup is dropped, and the priority in the second argument is not
    // read.
    if (argc > 0) GR_Texture_GetDeviceTexture(PageArg(args, 0));
}
} // namespace

void InitTextureGraphicFunctions()
{
    // Kept in a registration function of its own, apart from the group builtins, so each set can
    // be added at its own point in the fixed order.
    Function_Add("texture_get_width", F_TextureGetWidth, 1, false);
    Function_Add("texture_get_height", F_TextureGetHeight, 1, false);
    Function_Add("texture_preload", F_TexturePreload, 1, false);
    Function_Add("texture_set_priority", F_TextureSetPriority, 2, false);
}

void InitSpriteTextureFunctions()
{
    // The template flag is the only difference between the prefetch and flush handlers: false
    // prefetches, true flushes.
    Function_Add("sprite_prefetch", F_SpriteResidency<false>, 1, false);
    Function_Add("sprite_prefetch_multi", F_SpriteResidencyMulti<false>, 1, false);
    Function_Add("sprite_flush", F_SpriteResidency<true>, 1, false);
    Function_Add("sprite_flush_multi", F_SpriteResidencyMulti<true>, 1, false);
}

void InitTextureFunctions()
{
    // A count of -1 marks the two builtins with optional arguments, texturegroup_load and
    // texturegroup_set_mode. Their handlers test argc themselves before reading further arguments.
    Function_Add("texture_is_ready", F_TextureIsReady, 1, false);
    Function_Add("texture_prefetch", F_TexturePrefetch, 1, false);
    Function_Add("texture_flush", F_TextureFlush, 1, false);
    Function_Add("texture_debug_messages", F_TextureDebugMessages, 1, false);
    Function_Add("texturegroup_exists", F_TexturegroupExists, 1, false);
    Function_Add("texturegroup_get_names", F_TexturegroupGetNames, 0, false);
    Function_Add("texturegroup_get_textures", F_TexturegroupGetMembers<Member::Textures>, 1, false);
    Function_Add("texturegroup_get_sprites", F_TexturegroupGetMembers<Member::Sprites>, 1, false);
    Function_Add("texturegroup_get_fonts", F_TexturegroupGetMembers<Member::Fonts>, 1, false);
    Function_Add("texturegroup_get_tilesets", F_TexturegroupGetMembers<Member::Tilesets>, 1, false);
    Function_Add("texturegroup_load", F_TexturegroupLoad, -1, false);
    Function_Add("texturegroup_unload", F_TexturegroupUnload, 1, false);
    Function_Add("texturegroup_get_status", F_TexturegroupGetStatus, 1, false);
    Function_Add("texturegroup_set_mode", F_TexturegroupSetMode, -1, false);
}
