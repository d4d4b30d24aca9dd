// Asset kinds, lookup by name and names by index (see the header). Sounds are the
// audio library's: without audio (-noaudio, or before it starts) none is found or
// named; the sequence table is empty until sequences are read.
#include "Files/Asset/Asset_Main.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Support/Support_Tags.h"

#include <cstring>

namespace
{
int32_t FontFind(const char* name)
{
    // Slots can be holes, so each index is checked as valid before its name is compared. When two
    // fonts share a name, the lower index wins.
    for (int32_t i = 0; i < Font_Count(); ++i)
        if (Font_IsValid(i) && strcmp(Font_GetName(i), name) == 0) return i;
    return -1;
}

// The sounds, asked only while the audio library runs (its wrappers warn otherwise).
bool SoundsReady()
{
    // State 1 is the one state in which the sound functions below are called; every sound path in
    // this file asks here first.
    return !g_NoAudio && g_AudioState == 1;
}
int32_t SoundFind(const char* name)
{
    return SoundsReady() ? Audio_Find(name) : -1;
}

// A table's name getter answers "<undefined>" for a missing slot.
const char* Named(bool exists, const char* name)
{
    // Both arguments are worked out before the call, so the name getter runs even for a missing
    // slot. Its placeholder text is then dropped in favour of null, which callers can tell from a
    // real name.
    return exists ? name : nullptr;
}
} // namespace

const char* Asset_KindName(int32_t kind)
{
    // The position in this table is the kind number, so entries may not be reordered. Kind 12 has
    // the text "unknown", the same answer as a number outside 0 to 13.
    static const char* const names[] = {"object",          "sprite",   "sound",  "room",     "path",
                                        "script",          "font",     "timeline", "shader", "sequence",
                                        "animation curve", "particle system", "unknown", "tile set"};
    return kind >= 0 && kind < 14 ? names[kind] : "unknown";
}

int32_t Function_FindBuiltinIndex(const char* name)
{
    // Names beginning with "@@" are refused before the search, so a script cannot reach those
    // builtins by name. The result is a bare registry position, below the script ids that share
    // kind 5.
    if (!name || strncmp(name, "@@", 2) == 0) return -1;
    for (int32_t i = 0; i < Function_Count(); ++i)
    {
        const BuiltinFunction* f = Function_Get(i);
        if (f && f->name && strcmp(f->name, name) == 0) return i;
    }
    return -1;
}

int32_t Asset_FindByName(const char* name, int32_t* kind)
{
    if (!name) return -1;
    struct Lookup
    {
        int32_t kind;
        int32_t (*find)(const char*);
    };
    // The order of the rows is the priority when kinds share a name, and it is not the numeric
    // order. A sprite and a room both called "intro" give the sprite, kind 1, because its row
    // comes first. Kind 5 has two rows, so a game script hides a builtin of the same name.
    static const Lookup order[] = {
        {0, Object_Find},
        {1, Sprite_Find},
        {2, SoundFind},
        {13, Background_FindByName},
        {4, Path_Find},
        {6, FontFind},
        {7, TimeLine_Find},
        {5, Script_FindIdByName},
        {5, Function_FindBuiltinIndex},
        {3, Room_FindByName},
        {8, Shader_FindByName},
        {10, AnimCurve_Find},
        {9, Sequence_Find},
        {11, ParticleSystemAsset_FindByName},
    };
    for (const Lookup& l : order)
    {
        const int32_t index = l.find(name);
        // Index 0 is a valid asset, so the test is against negative numbers and not against zero.
        // The kind is written just here, on a hit.
        if (index >= 0)
        {
            *kind = l.kind;
            return index;
        }
    }
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t kind)
{
    if (index < 0) return nullptr;
    switch (kind)
    {
    case 0: return Named(Object_Exists(index), Object_GetName(index));
    case 1: return Named(Sprite_IsValid(index), Sprite_GetName(index));
    case 2: return SoundsReady() && Audio_SoundExists(index) ? Audio_SoundGetName(index) : nullptr;
    case 3: return Named(Room_Exists(index), Room_GetName(index));
    case 4: return Named(Path_IsValid(index), Path_GetName(index));
    case 5:
        // Kind 5 holds two ranges. Index 99999 is still a registry position, while 100000 is the
        // first script, and the script functions take the id with the offset left in.
        if (index < 100000)
        {
            const BuiltinFunction* f = Function_Get(index);
            return f ? f->name : nullptr;
        }
        return Named(Script_Exists(index), Script_GetName(index));
    case 6: return Named(Font_IsValid(index), Font_GetName(index));
    case 11: return ParticleSystemAsset_GetName(index);
    case 7: return Named(TimeLine_IsValid(index), TimeLine_GetName(index));
    case 9: return Sequence_GetName(index);
    case 10: return AnimCurve_GetName(index);
    case 13: return Named(Background_Exists(index), Background_GetName(index));
    case 8: return Named(Shader_Exists(index), Shader_GetName(index));
    default: return nullptr;
    }
}

std::vector<int32_t> Asset_CollectIds(int32_t kind)
{
    std::vector<int32_t> ids;
    switch (kind)
    {
    case 0:
        // The runner's own internal object is no asset of the game.
        for (int32_t i = 0; i < Object_Count(); ++i)
            if (Object_Exists(i) && i != Object_InternalIndex()) ids.push_back(i);
        break;
    case 1: Sprite_GetIds(&ids); break;
    case 2:
        // While audio is not running the list stays empty, in line with the name lookup, which
        // finds no sound then either.
        if (SoundsReady())
        {
            std::vector<int32_t> all;
            Audio_SoundList(all);
            for (int32_t handle : all)
                if (Audio_SoundExists(handle)) ids.push_back(handle);
        }
        break;
    case 3:
        // The vector is first sized to the room count to serve as the buffer, then cut to the
        // number of ids really written, so no zero filler is left that would read as room 0.
        ids.resize((size_t)Room_GetCount());
        ids.resize((size_t)Room_CollectIds(ids.data(), (int32_t)ids.size()));
        break;
    case 4: Path_GetIndices(&ids); break;
    case 5:
        // The loop counts plain script positions but asks and stores with the offset, so position
        // 3 is reported as 100003, the form Asset_GetName expects.
        for (int32_t i = 0; i < Script_GetCount(); ++i)
            if (Script_Exists(i + 100000)) ids.push_back(i + 100000);
        break;
    case 6:
        for (int32_t i = 0; i < Font_Count(); ++i)
            if (Font_IsValid(i)) ids.push_back(i);
        break;
    case 11:
        for (int32_t i = 0; i < ParticleSystemAsset_Count(); ++i)
            if (ParticleSystemAsset_Exists(i)) ids.push_back(i);
        break;
    case 7: TimeLine_GetIds(&ids); break;
    case 9: Sequence_GetAllIndices(&ids); break;
    case 10: AnimCurve_GetAllIndices(&ids); break;
    case 13: Background_CollectIds(&ids); break;
    case 8:
        for (int32_t i = 0; i < g_Shaders.count; ++i)
            if (Shader_Exists(i)) ids.push_back(i);
        break;
    // Kind 12 and unknown numbers end here and give an empty list, not an error.
    default: break;
    }
    return ids;
}

// The tag store names its assets through the registry: filled in before main, so
// that every program that links the registry tags alike.
static const bool s_tagNamesFilled = []
{
    g_TagAssetNames.name = Asset_GetName;
    g_TagAssetNames.findByName = Asset_FindByName;
    return true;
}();
