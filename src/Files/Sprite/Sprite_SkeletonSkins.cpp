// Skins and attachments of skeleton instances (see Sprite_SkeletonInstance.h).
//
// Custom attachments are region attachments over a one-page atlas whose page is
// the texture page of a bitmap sprite's frame; the page record borrows that
// texture, so destroying an attachment never frees the sprite's page.
//
// Skins built at run time are SkeletonSkinObjects (Sprite_SkeletonSkins.h): an
// instance keeps the object, never a copy of its skin, and counts as one of its
// users until it takes another skin or goes.
#include "Files/Sprite/Sprite_SkeletonSkins.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Spine/Spine.h"

#include <cstring>
#include <vector>

namespace
{
// The page record is ours (the texture it names is borrowed).
void FreeParts(SpRegionAttachment* attachment, SpAtlas* atlas)
{
    // The page record is reached through the atlas, so it has to go before SpAtlas_Dispose.
    // Clearing the pointer leaves the dispose call no stale record to find.
    if (atlas && atlas->pages)
    {
        MemMgr_Free(atlas->pages->rendererObject);
        atlas->pages->rendererObject = nullptr;
    }
    if (attachment) SpAttachment_Release(&attachment->super);
    SpAtlas_Dispose(atlas);
}

// Does not unlink the node or look at the slots. Callers first clear each slot that shows the
// attachment and keep the next pointer themselves, because the node is gone afterwards.
void FreeCustom(SkeletonCustomAttachment* c)
{
    if (!c) return;
    FreeParts(c->attachment, c->atlas);
    MemMgr_Free(c->name);
    MemMgr_Free(c);
}

// Frame index into [0, count): negative indices count back from the end.
int32_t WrapIndex(int32_t frame, int32_t count)
{
    if (count <= 0) return 0;
    // The remainder keeps the sign of frame, hence the correction below. With 4 frames, 9 gives 1,
    // while -5 gives -1 and then 3.
    const int32_t f = frame % count;
    return f < 0 ? f + count : f;
}
} // namespace

void CSkeletonInstance::ReleaseCustom()
{
    while (m_custom)
    {
        SkeletonCustomAttachment* next = m_custom->next;
        // Slots hold plain pointers to attachments, so a slot still showing this one is emptied
        // before the memory goes. Otherwise the next draw or pose would read freed memory.
        if (m_skeleton)
            for (int32_t i = 0; i < m_skeleton->slotsCount; ++i)
                if (m_skeleton->slots[i]->attachment == &m_custom->attachment->super)
                    SpSlot_SetAttachment(m_skeleton->slots[i], nullptr);
        FreeCustom(m_custom);
        m_custom = next;
    }
    ReleaseCustomSkin();
}

// Leaves the skeleton with no skin at all when a custom one was shown, so a caller that wants a
// skin sets the next one afterwards. Without a custom skin nothing changes.
void CSkeletonInstance::ReleaseCustomSkin()
{
    if (!m_customSkin) return;
    // The skeleton lets go of the skin before the user count drops. Losing the last user removes
    // the object's root, after which the collector may dispose of the skin.
    if (m_skeleton) SpSkeleton_SetSkin(m_skeleton, nullptr);
    SkeletonSkinObject* object = m_customSkin;
    m_customSkin = nullptr;
    object->RemoveUser();
}

bool CSkeletonInstance::SetSkin(const char* name)
{
    if (!m_skeleton) return false;
    // This runs before the name is looked up, so an unknown name still costs the instance its
    // custom skin, whereas a skin from the skeleton data stays in place.
    ReleaseCustomSkin();
    SpSkin* skin = name ? SpSkeletonData_FindSkin(m_data, name) : m_data->defaultSkin;
    if (name && !skin)
    {
        g_ConsoleOutput.Output("Skin %s not found in skeleton\n", name);
        return false;
    }
    // A null skin here means no name was given and the data has no default, which counts as
    // success. Choosing the skin already shown returns early, so attachments set by hand on the
    // slots survive.
    if (!skin || m_skeleton->skin == skin) return true;
    SpSkeleton_SetSkin(m_skeleton, skin);
    // Puts slots back to their setup attachments, looked up in the new skin. Anything chosen
    // earlier with SetAttachment is lost on a real change of skin.
    SpSkeleton_SetSlotsToSetupPose(m_skeleton);
    return true;
}

bool CSkeletonInstance::SetCustomSkin(SkeletonSkinObject* object)
{
    if (!m_skeleton || !object || !object->skin) return false;
    if (object->data != m_data)
    {
        // Its entries index another skeleton's slots and bones.
        g_ConsoleOutput.Output("Skin %s was made for another skeleton\n",
                               object->skin->name ? object->skin->name : "");
        return false;
    }
    // Setting the same object twice must not count this instance as a user twice, since
    // ReleaseCustomSkin gives back only one.
    if (m_skeleton->skin == object->skin) return true;
    ReleaseCustomSkin();
    object->AddUser();
    m_customSkin = object;
    SpSkeleton_SetSkin(m_skeleton, object->skin);
    SpSkeleton_SetSlotsToSetupPose(m_skeleton);
    return true;
}

SkeletonSkinObject* CSkeletonInstance::CreateSkin(const char* name, const char* const* names, int32_t count)
{
    if (!m_data) return nullptr;
    SpSkin* skin = SpSkin_Create(name);
    if (!skin) return nullptr;
    for (int32_t i = 0; i < count; ++i)
    {
        if (!names[i]) continue;
        if (const SpSkin* from = SpSkeletonData_FindSkin(m_data, names[i]))
            SpSkin_AddSkin(skin, from);
        else
            g_ConsoleOutput.Output("Skin %s not found in skeleton\n", names[i]);
    }
    // The constructor registers the object with the collector but adds no root. That happens in
    // AddUser, once an instance shows the skin, so until then the caller has to keep the object
    // reachable.
    auto* object = new SkeletonSkinObject(skin, m_data);
    if (!object) SpSkin_Dispose(skin);
    return object;
}

// Compares names exactly, and a null name finds nothing. CreateFromTexture appends only names not
// yet in the list, so the first match is the one that counts.
SkeletonCustomAttachment* CSkeletonInstance::FindCustom(const char* name) const
{
    for (SkeletonCustomAttachment* c = m_custom; c && name; c = c->next)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

bool CSkeletonInstance::SetAttachment(const char* slotName, const char* name, bool customOnly)
{
    if (!m_skeleton)
    {
        g_ConsoleOutput.Output(
            "Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
            name ? name : "", slotName ? slotName : "");
        return false;
    }
    // The skin is needed for the lookup below, but this test comes first for every call, including
    // those that clear a slot or ask for custom attachments only.
    if (!m_skeleton->skin)
    {
        g_ConsoleOutput.Output(
            "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
            name ? name : "", slotName ? slotName : "");
        return false;
    }
    SpSlot* slot = slotName ? SpSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    if (!slot) return false;
    if (!name)
    {
        SpSlot_SetAttachment(slot, nullptr);
        return true;
    }
    const int32_t index = slot->data->index;
    if (!customOnly)
    {
        // Skin entries are keyed by slot index as well as name, so an attachment filed under
        // another slot is not found. After the current skin, the data's skins are tried in order
        // and the first hit wins.
        SpAttachment* a = SpSkin_GetAttachment(m_skeleton->skin, index, name);
        for (int32_t i = 0; !a && i < m_data->skinsCount; ++i)
            if (m_data->skins[i] != m_skeleton->skin) a = SpSkin_GetAttachment(m_data->skins[i], index, name);
        if (a)
        {
            SpSlot_SetAttachment(slot, a);
            return true;
        }
    }
    // Custom attachments belong to no slot, so one can be put on several. Unless customOnly is
    // set, a skin attachment with the same name hides the custom one.
    if (SkeletonCustomAttachment* c = FindCustom(name))
    {
        SpSlot_SetAttachment(slot, &c->attachment->super);
        return true;
    }
    return false;
}

const char* CSkeletonInstance::GetAttachment(const char* slotName) const
{
    const SpSlot* slot = m_skeleton && slotName ? SpSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    // The text belongs to the attachment, so it must not be kept past a destroy or replace of that
    // attachment. An empty slot and an unknown slot both give an empty string.
    return slot && slot->attachment && slot->attachment->name ? slot->attachment->name : "";
}

bool CSkeletonInstance::CreateAttachment(const char* name, CSprite* sprite, int32_t frame, float xo, float yo,
                                         float xs, float ys, float rotation, uint32_t colour, float alpha,
                                         bool replace)
{
    if (!m_skeleton || !name || !sprite) return false;
    const char* spriteName = sprite->m_name ? sprite->m_name : "";
    if (sprite->m_kind != SPRITE_KIND_BITMAP || sprite->m_numFrames < 1)
    {
        g_ConsoleOutput.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return false;
    }
    const SpriteFrameTexture t = sprite->GetFrameTexture(WrapIndex(frame, sprite->m_numFrames));
    // A frame with a texture page entry uses the entry's page and rectangle. One without uses its
    // own texture id, and the rectangle defaults to the whole page with no offset.
    const int32_t texture = t.entry ? t.entry->tp : t.id;
    CTexturePage* page = texture >= 0 ? GR_Texture_Get(texture, true, false, false, true) : nullptr;
    if (!page)
    {
        g_ConsoleOutput.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return false;
    }
    int32_t ex = 0, ey = 0, ew = page->width, eh = page->height, ox = 0, oy = 0;
    if (const TPageEntry* e = t.entry)
    {
        ex = e->x, ey = e->y, ew = e->w, eh = e->h, ox = e->xOffset, oy = e->yOffset;
        if (e->w != e->frameWidth || e->h != e->frameHeight)
            g_ConsoleOutput.Output(
                "WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", spriteName);
    }
    // Red sits in the lowest byte: 0x0080FF gives red 1.0, green 128 / 255 (about 0.5) and blue 0.
    const SpColor c = {(colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                       ((colour >> 16) & 0xFF) / 255.0f, alpha};
    // The entry's crop offset is taken off the requested position: xo 10 with an xOffset of 4 is
    // stored as x 6.
    return CreateFromTexture(name, spriteName, texture, page->width, page->height, ex, ey, ew, eh,
                             xo - (float)ox, yo - (float)oy, xs, ys, rotation, c, replace);
}

// Goes straight to CreateFromTexture because the stored x and y already have the crop offset taken
// off; passing through CreateAttachment would subtract it again. An attachment of the same name
// here is replaced.
void CSkeletonInstance::CopyCustom(const SkeletonCustomAttachment& c)
{
    const auto* record = (const SkeletonPageTexture*)c.atlas->pages->rendererObject;
    const SpAtlasRegion* r = c.atlas->regions;
    const SpRegionAttachment* a = c.attachment;
    CreateFromTexture(c.name, c.atlas->pages->name, record ? record->texture : -1, c.atlas->pages->width,
                      c.atlas->pages->height, r->x, r->y, r->width, r->height, a->x, a->y, a->scaleX,
                      a->scaleY, a->rotation, a->color, true);
}

bool CSkeletonInstance::CreateFromTexture(const char* name, const char* pageName, int32_t texture,
                                          int32_t pageWidth, int32_t pageHeight, int32_t ex, int32_t ey,
                                          int32_t ew, int32_t eh, float x, float y, float xs, float ys,
                                          float rotation, SpColor colour, bool replace)
{
    // The old attachment is only looked up here. All new parts are built before it is touched, so
    // a failed allocation leaves it in place and still shown.
    SkeletonCustomAttachment* old = FindCustom(name);
    if (old && !replace)
    {
        VM_Error("Custom attachment with name '%s' already exists", name);
        return false;
    }
    SpAtlas* atlas = SpAtlas_CreateMini(pageName, pageWidth, pageHeight, name, ex, ey, ew, eh);
    SpRegionAttachment* a = atlas ? SpRegionAttachment_Create(name) : nullptr;
    auto* record = a ? (SkeletonPageTexture*)MemMgr_Alloc(sizeof(SkeletonPageTexture)) : nullptr;
    // Each step above yields null if the one before it failed, so this single test covers all
    // three.
    if (!record)
    {
        if (a) SpAttachment_Release(&a->super);
        SpAtlas_Dispose(atlas);
        return false;
    }
    *record = {nullptr, texture, 1};
    atlas->pages->rendererObject = record;
    SpRegionAttachment_SetRegion(a, atlas->regions);
    a->x = x;
    a->y = y;
    a->scaleX = xs;
    a->scaleY = ys;
    a->rotation = rotation;
    a->width = (float)ew;
    a->height = (float)eh;
    a->color = colour;
    // Works out the corner offsets from the position, scale, rotation, size and region, so it has
    // to follow all the assignments above.
    SpRegionAttachment_UpdateOffset(a);
    if (old)
    {
        // Slots showing the old attachment move to the new one before the old parts are freed. The
        // list node stays, keeping its name and its place in the list.
        for (int32_t i = 0; i < m_skeleton->slotsCount; ++i)
            if (m_skeleton->slots[i]->attachment == &old->attachment->super)
                SpSlot_SetAttachment(m_skeleton->slots[i], &a->super);
        FreeParts(old->attachment, old->atlas);
        old->attachment = a;
        old->atlas = atlas;
        return true;
    }
    auto* c = (SkeletonCustomAttachment*)MemMgr_Alloc(sizeof(SkeletonCustomAttachment));
    if (!c)
    {
        MemMgr_Free(record);
        atlas->pages->rendererObject = nullptr;
        SpAttachment_Release(&a->super);
        SpAtlas_Dispose(atlas);
        return false;
    }
    c->name = Spine_StrDup(name);
    c->attachment = a;
    c->atlas = atlas;
    c->next = nullptr;
    // Walks the links rather than the nodes, so an empty list needs no special case. New entries
    // go at the end, which keeps creation order.
    SkeletonCustomAttachment** at = &m_custom;
    while (*at)
        at = &(*at)->next;
    *at = c;
    return true;
}

bool CSkeletonInstance::DestroyAttachment(const char* name)
{
    // Here at is the link that leads to the current node, so removing the first entry updates
    // m_custom itself.
    for (SkeletonCustomAttachment** at = &m_custom; *at; at = &(*at)->next)
    {
        SkeletonCustomAttachment* c = *at;
        if (!name || std::strcmp(c->name, name) != 0) continue;
        if (m_skeleton)
            for (int32_t i = 0; i < m_skeleton->slotsCount; ++i)
                if (m_skeleton->slots[i]->attachment == &c->attachment->super)
                    SpSlot_SetAttachment(m_skeleton->slots[i], nullptr);
        *at = c->next;
        FreeCustom(c);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- skin objects

SkeletonSkinObject::SkeletonSkinObject(SpSkin* made, const SpSkeletonData* from)
    : CScriptObject(0, RVK_Unset), skin(made), data(from)
{
    // Skeleton_SkinObjectOf relies on this tag to decide that its cast is valid.
    m_objectKind = OBJK_SkeletonSkin;
    GC_RegisterObject(this);
}

// Only an object whose release never ran (made and freed outside the collector)
// still holds its skin here.
SkeletonSkinObject::~SkeletonSkinObject()
{
    if (owns && skin) SpSkin_Dispose(skin);
    skin = nullptr;
}

// Disposes of the skin and nulls the pointer, so the destructor has nothing left to free.
// SetCustomSkin refuses an object in this state.
void SkeletonSkinObject::ClearWeakRefs()
{
    CScriptObject::ClearWeakRefs();
    if (owns && skin) SpSkin_Dispose(skin);
    skin = nullptr;
}

void SkeletonSkinObject::Free(int32_t mode)
{
    CScriptObject::Free(mode);
    delete this;
}

void SkeletonSkinObject::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    CScriptObject::FreeOnWorker(mode, lists);
    // With worker lists the delete is queued instead of done here. The base class step comes first
    // in both cases, as it needs the object alive.
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

void SkeletonSkinObject::AddUser()
{
    // Only the step from 0 to 1 adds a root, so three instances sharing the skin hold one root
    // between them.
    if (users++ == 0) GC_AddRoot(this);
}

void SkeletonSkinObject::RemoveUser()
{
    // A call without a matching AddUser is ignored, which keeps the count from going negative and
    // the root from being removed twice.
    if (users <= 0) return;
    if (--users == 0) GC_RemoveRoot(this);
}

SkeletonSkinObject* Skeleton_SkinObjectOf(const RValue& value)
{
    if (RValue_Kind(value) != RVK_Struct || !value.pObj || value.pObj->m_objectKind != OBJK_SkeletonSkin)
        return nullptr;
    return static_cast<SkeletonSkinObject*>(value.pObj);
}
