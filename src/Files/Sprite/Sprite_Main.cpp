// The sprite table and the SPRT chunk (see Sprite_Main.h).
//
// Index of this file
//   [SECTION] Table state
//   [SECTION] Lookups
//   [SECTION] Adding and deleting
//   [SECTION] Chunk, reset, shutdown
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Sequence.h"

#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Instance/Instance_Assets.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstring>

// [SECTION] Table state ----------------------------------------------------------------------

namespace
{
// Names hash as MurmurHash3 of their bytes (the map clears the top bit); the map
// compares the text on a hash match.
struct SpriteNameHash
{
    static uint32_t Hash(const char* name) { return Hash_CString(name); }
};
using SpriteNameMap = CHashMap<const char*, int32_t, SpriteNameHash>;

// sprites and names run in parallel: the same index serves both, so they grow and shrink together.
// archiveSprites is sized by Sprite_LoadChunk alone, and sprites added later get no entry in it.
struct SpriteTable
{
    std::vector<CSprite*> sprites;        // null: empty slot
    std::vector<CSprite*> archiveSprites; // what each archive slot received
    std::vector<char*> names;             // owned; null for empty slots
    int32_t archiveCount = 0;
};
SpriteTable g_Sprites;

// The map is built on the first call, so it is ready whichever code asks for it first.
SpriteNameMap& SpriteNames()
{
    static SpriteNameMap map;
    return map;
}

char g_loadError[160];

// The copy belongs to the caller and goes back through MemMgr_Free; null when the allocation is
// refused.
char* CopyText(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = (char*)MemMgr_AllocNoClear(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

// The map holds the table's name texts as keys: an entry goes before its text.
void ForgetName(int32_t index)
{
    char*& name = g_Sprites.names[(size_t)index];
    if (!name) return;
    int32_t* slot = SpriteNames().Find(name);
    // Two slots can carry the same name, and the entry may then lead to the other one. It goes
    // only if it points at this index, so deleting one sprite does not hide its namesake.
    if (slot && *slot == index) SpriteNames().Delete(name);
    MemMgr_Free(name);
    name = nullptr;
}
} // namespace

// [SECTION] Lookups ----------------------------------------------------------------------------

CSprite* Sprite_Get(int32_t index)
{
    if (index < 0 || (size_t)index >= g_Sprites.sprites.size()) return nullptr;
    return g_Sprites.sprites[(size_t)index];
}

// An instance reads its sprite's frame count through this, with or without the
// runner's start-up.
static const bool s_instanceSpritesFilled = []
{
    g_InstanceAssets.spriteFrames = [](int32_t sprite) -> int32_t
    {
        const CSprite* s = Sprite_Get(sprite);
        return s && s->m_numFrames > 0 ? s->m_numFrames : 0;
    };
    // False leaves *position untouched: no sprite, no sequence, no timing function set yet, or a
    // sequence without frame keys.
    g_InstanceAssets.sequenceStart = [](int32_t sprite, float* position) -> bool
    {
        const CSprite* s = Sprite_Get(sprite);
        if (!s || !s->m_sequence || !g_SpriteSequences.timing) return false;
        SpriteSequenceTiming t;
        g_SpriteSequences.timing(s->m_sequence, &t);
        if (t.frameKeys < 1) return false;
        *position = t.firstKey;
        return true;
    };
    return true;
}();

// The texture loads finish a sprite's downloaded frames and borrow the default
// sprite's first page through this.
static const bool s_textureSpritesFilled = []
{
    g_TextureSprites.exists = Sprite_IsValid;
    g_TextureSprites.finishLoad = Sprite_FinishLoadRequest;
    g_TextureSprites.firstFramePage = [](int32_t sprite) -> int32_t
    {
        const CSprite* s = Sprite_Get(sprite);
        if (!s) return -1;
        // A page entry wins over the sprite's own texture list, and -1 means the sprite has
        // neither.
        if (s->m_frameEntries && s->m_frameEntryCount > 0 && s->m_frameEntries[0])
            return s->m_frameEntries[0]->tp;
        if (s->m_numFrames > 0 && s->m_frameTextureIds && s->m_textureIdCount > 0)
            return s->m_frameTextureIds[0];
        return -1;
    };
    return true;
}();

bool Sprite_IsValid(int32_t index)
{
    return Sprite_Get(index) != nullptr;
}

const char* Sprite_GetName(int32_t index)
{
    if (!Sprite_IsValid(index)) return "<undefined>";
    const char* name = g_Sprites.names[(size_t)index];
    return name ? name : "<undefined>";
}

int32_t Sprite_Find(const char* name)
{
    if (!name) return -1;
    const int32_t* index = SpriteNames().Find(name);
    return index ? *index : -1;
}

int32_t Sprite_SlotCount()
{
    return (int32_t)g_Sprites.sprites.size();
}

CSprite* const* Sprite_Slots()
{
    // Adding a sprite may move the vector's storage, so the pointer must be fetched again after
    // any add or table reset.
    return g_Sprites.sprites.data();
}

int32_t Sprite_ArchiveCount()
{
    return g_Sprites.archiveCount;
}

void Sprite_GetIds(std::vector<int32_t>* out)
{
    // Appends to out without clearing it, in rising index order.
    for (size_t i = 0; i < g_Sprites.sprites.size(); ++i)
        if (g_Sprites.sprites[i]) out->push_back((int32_t)i);
}

int32_t Sprite_CountLive()
{
    int32_t n = 0;
    for (CSprite* s : g_Sprites.sprites) n += s != nullptr;
    return n;
}

// [SECTION] Adding and deleting ----------------------------------------------------------------

int32_t Sprite_AddEmpty(const char* name)
{
    // The new index is the slot count before the append, and emptied slots are not refilled. With
    // 12 slots an unnamed sprite gets index 12 and the name "__newsprite12".
    const int32_t index = (int32_t)g_Sprites.sprites.size();
    char generated[32];
    if (!name)
    {
        snprintf(generated, sizeof generated, "__newsprite%d", index);
        name = generated;
    }
    // The name is copied before the table is touched, so a refused allocation leaves nothing to
    // undo. The map must get this copy as its key, since name may point at the local buffer.
    char* copy = CopyText(name);
    if (!copy) return -1;
    CSprite* sprite = new CSprite();
    g_Sprites.sprites.push_back(sprite);
    g_Sprites.names.push_back(copy);
    SpriteNames().Insert(copy, index);
    sprite->m_index = index;
    sprite->m_name = copy;
    return index;
}

bool Sprite_Delete(int32_t index)
{
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) return false;
    // The archive list points at the same object without owning it, so its pointer is cleared
    // before the sprite is deleted.
    for (CSprite*& a : g_Sprites.archiveSprites)
        if (a == sprite) a = nullptr;
    // Lets go of its nine-slice object while the collector still runs.
    sprite->SetNineSlice(nullptr);
    sprite->Clear();
    delete sprite;
    g_Sprites.sprites[(size_t)index] = nullptr;
    // A load still on its way for it reports the deletion.
    g_TextureLoadManager.AbortImageRequest(index);
    ForgetName(index);
    return true;
}

bool Sprite_DropLast(int32_t index)
{
    // Archive slots are refused even when last. With 10 slots of which 8 came from the archive,
    // index 9 is accepted, and after that index 8.
    if (index < 0 || (size_t)index + 1 != g_Sprites.sprites.size() || index < g_Sprites.archiveCount) return false;
    if (CSprite* sprite = g_Sprites.sprites[(size_t)index])
    {
        sprite->Clear();
        delete sprite;
    }
    // ForgetName reads names[index], so it has to run before the pop.
    ForgetName(index);
    g_Sprites.sprites.pop_back();
    g_Sprites.names.pop_back();
    return true;
}

void Sprite_InitTextures()
{
    for (CSprite* s : g_Sprites.sprites)
        if (s)
        {
            s->CreateFrameTextures(false, false);
            s->BuildFrameEntries();
        }
}

// [SECTION] Chunk, reset, shutdown -------------------------------------------------------------

const char* Sprite_LoadError()
{
    return g_loadError;
}

// The chunk is a 32-bit count followed by that many 32-bit record offsets, counted from the start
// of the archive. A failure in the first two checks leaves the old table as it was; a later one
// leaves the new table filled up to the refused sprite.
bool Sprite_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize)
{
    g_loadError[0] = 0;
    auto fail = [](const char* what, uint32_t i) {
        snprintf(g_loadError, sizeof g_loadError, "Malformed archive: sprite %u %s", i, what);
        return false;
    };
    if (size < 4) return fail("count lies outside the chunk", 0);
    const uint32_t count = Words_ReadU32(chunk);
    // Dividing the size keeps a huge count from wrapping the product 4 * count. A chunk of 44
    // bytes has room for at most 10 offsets.
    if (count > (size - 4) / 4) return fail("offsets run past the chunk", count);
    Sprite_ResetTable();
    g_Sprites.sprites.assign(count, nullptr);
    g_Sprites.archiveSprites.assign(count, nullptr);
    g_Sprites.names.assign(count, nullptr);
    g_Sprites.archiveCount = (int32_t)count;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t off = Words_ReadU32(chunk + 4 + 4 * i);
        // A zero offset is an empty slot, not an error. The slot stays null so that the following
        // sprites keep their indices.
        if (off == 0) continue;
        if (!Words_Fits(archiveSize, off, 60)) return fail("record lies outside the archive", i);
        const uint32_t nameOff = Words_ReadU32(archive + off);
        // CopyText below runs strlen over this text, so it must be checked against the archive's
        // end first.
        if (!Words_Text(archive, archiveSize, nameOff)) return fail("name lies outside the archive", i);
        CSprite* sprite = new CSprite();
        const char* why = nullptr;
        if (!sprite->LoadFromChunk(archive + off, archive, archiveSize, &why))
        {
            // The sprite is not in the table yet, so Sprite_ResetTable would not find it and it
            // has to be deleted here.
            delete sprite;
            return fail(why ? why : "record does not fit the archive", i);
        }
        char* name = CopyText((const char*)archive + nameOff);
        if (!name)
        {
            delete sprite;
            return fail("name could not be copied", i);
        }
        g_Sprites.sprites[i] = sprite;
        g_Sprites.archiveSprites[i] = sprite;
        g_Sprites.names[i] = name;
        SpriteNames().Insert(name, (int32_t)i);
        sprite->m_index = (int32_t)i;
        sprite->m_name = name;
    }
    return true;
}

void Sprite_ResetTable()
{
    // The map's keys are the name texts freed in the loop, so the map is emptied first.
    SpriteNames().Clear();
    for (size_t i = 0; i < g_Sprites.sprites.size(); ++i)
    {
        delete g_Sprites.sprites[i];
        MemMgr_Free(g_Sprites.names[i]);
    }
    g_Sprites = SpriteTable{};
}

void Sprite_ReleaseSequences()
{
    for (CSprite* s : g_Sprites.sprites)
        if (s) s->ReleaseSequence();
}

void Sprite_FreeAll()
{
    // Textures are released while the sprites still exist to name them; the reset then deletes the
    // sprites and their names.
    for (CSprite* s : g_Sprites.sprites)
        if (s) s->FreeFrameTextures();
    Sprite_ResetTable();
}
