// The skeleton builtins of the Graphic family (see Function_Graphics.h): tracks,
// frames and positions, bounds, attachments and skins, bones and slots, the
// sprite-level lists and draws, and the two drawing switches.
//
// Instance builtins need self to be an instance (the instance-context message
// otherwise) and act on its skeleton state; an instance whose sprite is not a
// skeleton sprite gets the builtin's failure value silently. Optional arguments are
// read only when given; ds_lists and ds_maps are looked up before use.
//
// Skins built at run time come back as skin objects (struct values of object kind
// 23), shared by every instance that skeleton_skin_set gives one to.
#include "Files/Function/Function_Graphics.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Args.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Files/Sprite/Sprite_SkeletonSkins.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"
#include "Spine/Spine.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Args = RValue*;
// The reference kind that SpriteArg hands to Arg_GetRefInRange, so a reference argument is checked
// as a sprite reference before its index is used.
constexpr uint32_t kSpriteRef = 0x1000001;

// The downcast is valid only because Arg_CheckInstanceContext has accepted self first, so keep the
// two together. A null result means the check has already dealt with the message, and callers just
// return their failure value.
CInstance* Instance(CScriptObject* self, CScriptObject* other)
{
    if (!Arg_CheckInstanceContext(self, other)) return nullptr;
    return static_cast<CInstance*>(self);
}

// Self's skeleton; null (after the context message when self is no instance).
CSkeletonInstance* Skel(CScriptObject* self, CScriptObject* other, CInstance** inst = nullptr)
{
    // The instance is written out before the skeleton is looked up, so a caller that passes inst
    // gets it even when the result is null. Conversely, a non-null skeleton guarantees a non-null
    // instance, which is what lets callers use inst without a second test.
    CInstance* i = Instance(self, other);
    if (inst) *inst = i;
    return i ? Skeleton_GetForInstance(i) : nullptr;
}

// Null text is stored as an empty string, so names taken straight from skeleton data can be passed
// without a test at the call site.
void SetString(RValue& r, const char* text)
{
    RValue_SetString(&r, text ? text : "");
}

// A counted value already held in r is released before the fields are overwritten; clearing the
// kind first would lose the reference and leak it.
void SetUndefined(RValue& r)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.kind = RVK_Undefined;
    r.flags = 0;
    r.v64 = 0;
}

// A sprite argument checked against the table (its message for a bad reference).
CSprite* SpriteArg(const RValue* args, int32_t argc, int32_t i)
{
    // The argc test must come first, as the array has no element i to read when the argument was
    // left out. Null therefore covers both a missing argument and an index with no sprite, and
    // callers handle the two alike.
    if (i >= argc) return nullptr;
    const int32_t n = Arg_GetRefInRange(args, i, kSpriteRef, Sprite_SlotCount(),
                                        (const void* const*)Sprite_Slots(), false, false);
    return Sprite_Get(n);
}

// Gives the skeleton data only when the sprite is present, is of skeleton kind, and its data
// passes IsValid. The tests run left to right, so a null sprite may be passed straight in from
// SpriteArg or Sprite_Get.
const CSkeletonSprite* SkeletonOf(const CSprite* s)
{
    return s && s->m_kind == SPRITE_KIND_SKELETON && s->m_skeleton && s->m_skeleton->IsValid() ? s->m_skeleton
                                                                                               : nullptr;
}

// Null stands for both an omitted argument and an id that DsList_Get does not resolve, so callers
// test the pointer once and leave.
DsList* ListArg(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? DsList_Get(VXGI32(args, i)) : nullptr;
}

// Returns the checked map id and not a pointer. MapPut and MapGet look the map up again under the
// lock on each access.
int32_t MapArg(const RValue* args, int32_t argc, int32_t i)
{
    // An omitted argument becomes -1 and goes through the same existence check as a bad id, so
    // both end in the same error.
    const int32_t m = i < argc ? VXGI32(args, i) : -1;
    if (!DsMap_Exists(m))
    {
        VM_Error("Data structure with index does not exist.");
        return -1;
    }
    return m;
}

// Sets key to a number or text in a map (replacing what it held).
void MapPut(int32_t map, const char* key, double number, const char* text = nullptr)
{
    // The guard covers the lookup as well as the replacement, so the map found cannot be removed
    // by another holder of the lock before it is written.
    DsMutexGuard guard;
    DsMap* m = DsMap_Lookup(map);
    if (!m) return;
    RValue k{}, v{};
    RValue_SetString(&k, key);
    // Text wins over number whenever it is non-null, even when empty. F_Bone relies on this for a
    // root bone, whose parent is passed as 0 with "" and is stored as a string, not as the number
    // 0.
    if (text)
        RValue_SetString(&v, text);
    else
        v = RValue_Real(number);
    m->Replace(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
}

// When the key is absent, out is left untouched and the result is false. This is what lets a
// script pass a map with only the keys it wants to change.
bool MapGet(int32_t map, const char* key, float* out)
{
    DsMutexGuard guard;
    // The pointer found refers to the map's own entry, so the conversion to float has to happen
    // while the guard is still held.
    const RValue* v = DsMap_Find(map, key);
    if (!v) return false;
    *out = (float)RValue_ToReal(v);
    return true;
}

// ---- tracks ----------------------------------------------------------------------

void SetTrack(RValue& r, CScriptObject* self, CScriptObject* other, Args args, int32_t argc, int32_t track,
              bool loop, double success, double failure)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Skel(self, other, &inst);
    // The failure value goes in first, so the early return needs no result of its own. The two
    // callers differ here: skeleton_animation_set fails with 0, skeleton_animation_set_ext with
    // -1.
    RValue_SetReal(r, failure);
    if (!s) return;
    const char* name = VXGS(args, 0);
    const int32_t mixed = s->SetAnimationOnTrack(name, track, loop, inst);
    // Only track 0 is tied to the instance's image index. When the new animation starts without a
    // mix, the index, its pending advance and the track's frame are all put back to 0 together;
    // leaving one out would let the old animation's position carry into the new one. A mixed
    // change keeps the index as it was.
    if (track == 0 && !mixed)
    {
        inst->i_imageindex = 0;
        inst->i_pendingImageAdvance = 0;
        s->SetAnimationFrame(0, 0);
    }
    RValue_SetReal(r, success);
}

// Always works on track 0, and loops unless the second argument says otherwise.
void F_AnimationSet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    SetTrack(r, self, other, args, argc, 0, argc > 1 ? VXGB(args, 1) : true, 1, 0);
}
void F_AnimationGet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args)
{
    CSkeletonInstance* s = Skel(self, other);
    SetString(r, s ? s->GetAnimationName(0) : "");
}
void F_AnimationMix(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s) return;
    // The mix is set for the ordered pair, from the first named animation to the second; the
    // reverse direction needs its own call.
    s->SetMix(VXGS(args, 0), VXGS(args, 1), ArgF(args, argc, 2));
    RValue_SetReal(r, 1);
}
// The track is the second argument here and the loop flag the third, which again defaults to true
// when omitted.
void F_AnimationSetExt(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    SetTrack(r, self, other, args, argc, ArgI(args, argc, 1), argc > 2 ? VXGB(args, 2) : true, 1, -1);
}
void F_AnimationGetExt(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    SetString(r, s ? s->GetAnimationName(ArgI(args, argc, 0)) : "");
}
void F_AnimationGetDuration(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, s ? s->GetAnimationDuration(VXGS(args, 0)) : 0);
}
void F_AnimationGetFrames(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, s ? s->GetAnimationFrames(VXGS(args, 0)) : 0);
}
// The result is 0 whether or not there was a skeleton to act on, so a script cannot tell the two
// apart.
void F_AnimationClear(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, 0);
    if (s) s->ClearTrack(ArgI(args, argc, 0), ArgB(args, argc, 1), ArgF(args, argc, 2));
}

// ---- skins and attachments ---------------------------------------------------------

void F_SkinSet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s || argc < 1) return;
    // The skin object is tried first because VXGS below reads the argument as a name, which an
    // object made by skeleton_skin_create is not.
    if (SkeletonSkinObject* object = Skeleton_SkinObjectOf(args[0]))
    {
        s->SetCustomSkin(object);
        return;
    }
    s->SetSkin(VXGS(args, 0));
    RValue_SetReal(r, 1);
}
void F_SkinGet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args)
{
    CSkeletonInstance* s = Skel(self, other);
    // The name is read from the live Spine skeleton, whose skin pointer is null until one has been
    // set; that case gives an empty string.
    const SpSkin* skin = s && s->m_skeleton ? s->m_skeleton->skin : nullptr;
    SetString(r, skin ? skin->name : "");
}
void F_SkinCreate(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    SetUndefined(r);
    if (!s || !s->m_data) return;
    // The kind is tested before pArr is read, since the value's storage holds an array pointer
    // only for that kind. The message uses a fixed "undefined" when the argument is absent, as
    // there is no value to take a kind name from.
    if (argc < 2 || RValue_Kind(args[1]) != RVK_Array || !args[1].pArr)
    {
        VM_Error("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                 argc < 2 ? "undefined" : RValue_GetKindName(&args[1]));
        return;
    }
    RefArray* a = args[1].pArr;
    std::vector<std::string> names;
    for (int32_t i = 0; i < RefArray_GetLength(a); ++i)
    {
        const RValue* e = RefArray_GetItem(a, i);
        // An element that is not a string is reported with its index and kept out of names, so the
        // skin is asked for with the string elements only, in their array order.
        if (RValue_Kind(*e) != RVK_String)
        {
            VM_Error(
                "skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String",
                i, RValue_GetKindName(e));
            continue;
        }
        names.emplace_back(RValue_StringText(*e));
    }
    // The pointer list is built only once names is complete. Adding to names can move its strings,
    // short ones with their characters, which would leave earlier c_str pointers dangling. Both
    // vectors must also outlive the CreateSkin call.
    std::vector<const char*> texts;
    for (const std::string& n : names)
        texts.push_back(n.c_str());
    // r still holds undefined at this point, so a null from CreateSkin leaves the script with
    // undefined and no further handling is needed.
    if (SkeletonSkinObject* object = s->CreateSkin(VXGS(args, 0), texts.data(), (int32_t)texts.size()))
    {
        RValue_Free(&r);
        r = Struct_Value(object);
    }
}

void F_AttachmentSet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s || argc < 2) return;
    const char* slot = VXGS(args, 0);
    const RValue& v = args[1];
    const uint32_t k = RValue_Kind(v);
    // A numeric -1 of any of the three number kinds empties the slot. The kind is tested before
    // the conversion so that strings and references are not read as numbers and reach their own
    // branches below.
    if ((k == RVK_Number || k == RVK_Int32 || k == RVK_Int64) && RValue_ToReal(&v) == -1)
    {
        s->SetAttachment(slot, nullptr, false);
        RValue_SetReal(r, 1);
        return;
    }
    // A string names an attachment directly and is passed on as it stands; the result is 1 without
    // a check here that the name was known.
    if (k == RVK_String)
    {
        s->SetAttachment(slot, VXGS(args, 1), false);
        RValue_SetReal(r, 1);
        return;
    }
    CSprite* sprite = SpriteArg(args, argc, 1);
    if (!sprite) return;
    const char* name = sprite->m_name ? sprite->m_name : "";
    // A sprite given directly is wrapped as a custom attachment under its own name, using frame 0,
    // the sprite's origin, white and full alpha. FindCustom makes this happen once per name on a
    // skeleton: a second call with the same sprite finds the first attachment and only sets the
    // slot.
    if (!s->FindCustom(name) && !s->CreateAttachment(name, sprite, 0, (float)sprite->m_xOrigin,
                                                     (float)sprite->m_yOrigin, 1, 1, 0, 0xFFFFFF, 1, false))
        return;
    s->SetAttachment(slot, name, false);
    RValue_SetReal(r, 1);
}
void F_AttachmentGet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    SetString(r, s ? s->GetAttachment(VXGS(args, 0)) : "");
}

template <bool Colour, bool Replace>
void F_AttachmentCreate(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    // One body serves the create and replace builtins. Colour decides whether arguments 8 and 9
    // are read at all, and Replace is handed on to CreateAttachment, so the plain forms register 8
    // arguments and the colour forms 10.
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s) return;
    CSprite* sprite = SpriteArg(args, argc, 1);
    const int32_t frame = ArgI(args, argc, 2);
    // A missing sprite or negative frame leaves -1 without a message, while a sprite of the wrong
    // kind below is also named in the console.
    if (!sprite || frame < 0) return;
    if (sprite->m_kind != SPRITE_KIND_BITMAP)
    {
        g_ConsoleOutput.Output(
            "ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
            sprite->m_name ? sprite->m_name : "");
        return;
    }
    const uint32_t colour = Colour ? ArgColour(args, argc, 8) : 0xFFFFFF;
    const float alpha = Colour ? ArgF(args, argc, 9) : 1.0f;
    if (s->CreateAttachment(VXGS(args, 0), sprite, frame, ArgF(args, argc, 3), ArgF(args, argc, 4),
                            ArgF(args, argc, 5), ArgF(args, argc, 6), ArgF(args, argc, 7), colour, alpha,
                            Replace))
        RValue_SetReal(r, 1);
}
// The result is undefined whether the attachment was found or not; an unknown name shows up only
// in the console.
void F_AttachmentDestroy(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    SetUndefined(r);
    if (!s) return;
    const char* name = VXGS(args, 0);
    if (!s->DestroyAttachment(name))
        g_ConsoleOutput.Output(
            "skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name);
}
// Three outcomes are possible: undefined without a skeleton, otherwise true or false. Only custom
// attachments are searched, so a name that exists solely in the skeleton's own skins is judged by
// FindCustom alone.
void F_AttachmentExists(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    SetUndefined(r);
    if (s) RValue_SetBool(r, s->FindCustom(VXGS(args, 0)) != nullptr);
}
void F_CollisionDrawSet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s) return;
    s->m_drawCollision = VXGB(args, 0) ? 1 : 0;
    RValue_SetReal(r, 1);
}

// ---- bones -----------------------------------------------------------------------

template <int Kind> // 0 data get, 1 data set, 2 state get, 3 state set
void F_Bone(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Skel(self, other, &inst);
    RValue_SetReal(r, -1);
    if (!s || !s->m_skeleton) return;
    // The map is resolved before the bone, so a bad map id raises its error even when the bone
    // name is also unknown.
    const int32_t map = MapArg(args, argc, 1);
    SpBone* bone = SpSkeleton_FindBone(s->m_skeleton, VXGS(args, 0));
    // The result narrows step by step: -1 without a skeleton, 0 when the map or the bone is not
    // found, and 1 once both are in hand.
    RValue_SetReal(r, 0);
    if (map < 0 || !bone) return;
    RValue_SetReal(r, 1);
    // Kinds 0 and 1 work on the bone's setup data, which in Spine is shared by the skeletons built
    // from the same skeleton data, so a change there is not confined to this instance. Kinds 2 and
    // 3 work on this skeleton's own bone.
    SpBoneData* d = bone->data;
    // World positions are kept relative to the instance but shown to scripts in room coordinates.
    // With the instance at x 100 and a bone's worldX of 20, the state get stores 120, and a state
    // set of 120 subtracts the 100 again and writes 20.
    const float ix = inst->i_x, iy = inst->i_y;
    float v;
    switch (Kind)
    {
    case 0:
        MapPut(map, "x", d->x);
        MapPut(map, "y", d->y);
        MapPut(map, "length", d->length);
        MapPut(map, "parent", 0, d->parent ? d->parent->name : "");
        MapPut(map, "xscale", d->scaleX);
        MapPut(map, "yscale", d->scaleY);
        MapPut(map, "angle", d->rotation);
        break;
    case 1:
        // Each field changes only if its key is present, so a partial map is a partial edit. The
        // parent written by the get is not read back: a bone cannot be moved in the hierarchy this
        // way.
        if (MapGet(map, "x", &v)) d->x = v;
        if (MapGet(map, "y", &v)) d->y = v;
        if (MapGet(map, "length", &v)) d->length = v;
        if (MapGet(map, "xscale", &v)) d->scaleX = v;
        if (MapGet(map, "yscale", &v)) d->scaleY = v;
        if (MapGet(map, "angle", &v)) d->rotation = v;
        break;
    case 2:
        MapPut(map, "x", bone->x);
        MapPut(map, "y", bone->y);
        MapPut(map, "parent", 0, bone->parent ? bone->parent->data->name : "");
        MapPut(map, "xscale", bone->scaleX);
        MapPut(map, "yscale", bone->scaleY);
        MapPut(map, "angle", bone->rotation);
        MapPut(map, "worldX", bone->worldX + ix);
        MapPut(map, "worldY", bone->worldY + iy);
        MapPut(map, "worldAngleX", SpBone_GetWorldRotationX(bone));
        MapPut(map, "worldAngleY", SpBone_GetWorldRotationY(bone));
        MapPut(map, "worldScaleX", SpBone_GetWorldScaleX(bone));
        MapPut(map, "worldScaleY", SpBone_GetWorldScaleY(bone));
        MapPut(map, "appliedAngle", bone->appliedRotation);
        break;
    default:
        // Of the keys the state get writes, only the local values and the world position are taken
        // back. The parent, the world angles and scales and the applied angle are ignored, so a
        // map from the get can be edited and passed in whole.
        if (MapGet(map, "x", &v)) bone->x = v;
        if (MapGet(map, "y", &v)) bone->y = v;
        if (MapGet(map, "xscale", &v)) bone->scaleX = v;
        if (MapGet(map, "yscale", &v)) bone->scaleY = v;
        if (MapGet(map, "angle", &v)) bone->rotation = v;
        if (MapGet(map, "worldX", &v)) bone->worldX = v - ix;
        if (MapGet(map, "worldY", &v)) bone->worldY = v - iy;
        break;
    }
}

// ---- sprite draws ------------------------------------------------------------------

// A name argument: undefined or a non-string gives none.
const char* NameArg(const RValue* args, int32_t argc, int32_t i)
{
    // The kind test keeps a number or undefined from being converted to text; the draw methods
    // receive null in place of a name.
    if (i >= argc || RValue_Kind(args[i]) != RVK_String) return nullptr;
    return VXGS(args, i);
}

void F_DrawSkeleton(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    CSprite* sprite = SpriteArg(args, argc, 0);
    if (!SkeletonOf(sprite)) return;
    // Self is optional here, unlike in the instance builtins: the object kind is checked without
    // any message, and a struct or absent self just means drawing without an instance.
    CInstance* inst = self && self->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(self) : nullptr;
    // The caller is passed along only when the sprite being drawn is the one it currently has.
    // Otherwise its state would belong to a different skeleton from the one drawn.
    if (inst && Sprite_Get(inst->i_spriteindex) != sprite) inst = nullptr;
    sprite->m_skeleton->DrawSkeleton(NameArg(args, argc, 1), NameArg(args, argc, 2), ArgColour(args, argc, 9),
                                     inst, sprite, ArgF(args, argc, 3), ArgF(args, argc, 4),
                                     ArgF(args, argc, 5), ArgF(args, argc, 6), ArgF(args, argc, 7),
                                     ArgF(args, argc, 8), ArgF(args, argc, 10));
}
// Takes the same argument positions as draw_skeleton but passes no instance, so the caller has no
// influence on the pose.
void F_DrawSkeletonTime(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    CSprite* sprite = SpriteArg(args, argc, 0);
    if (!SkeletonOf(sprite)) return;
    sprite->m_skeleton->DrawAtTime(NameArg(args, argc, 1), NameArg(args, argc, 2), ArgColour(args, argc, 9),
                                   ArgF(args, argc, 3), ArgF(args, argc, 4), ArgF(args, argc, 5),
                                   ArgF(args, argc, 6), ArgF(args, argc, 7), ArgF(args, argc, 8),
                                   ArgF(args, argc, 10));
}
void F_DrawSkeletonInstance(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    const int32_t id = ArgI(args, argc, 0);
    // A negative id skips the search and goes directly to the not-found message.
    CInstance* inst = id >= 0 ? VM_FindInstanceById(id) : nullptr;
    if (!inst)
    {
        g_ConsoleOutput.Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* source = Skeleton_GetForInstance(inst);
    if (!source)
    {
        g_ConsoleOutput.Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n",
                               id);
        return;
    }
    // Two objects are needed: the pose comes from the instance's skeleton state, while the drawing
    // is done by the skeleton data of the sprite it has now. The second is checked separately
    // because the first does not prove it.
    CSprite* sprite = Sprite_Get(inst->i_spriteindex);
    if (!SkeletonOf(sprite)) return;
    sprite->m_skeleton->DrawInstance(source, NameArg(args, argc, 1), NameArg(args, argc, 2),
                                     ArgColour(args, argc, 9), ArgF(args, argc, 3), ArgF(args, argc, 4),
                                     ArgF(args, argc, 5), ArgF(args, argc, 6), ArgF(args, argc, 7),
                                     ArgF(args, argc, 8), ArgF(args, argc, 10));
}
void F_DrawSkeletonCollision(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    CSprite* sprite = SpriteArg(args, argc, 0);
    if (!SkeletonOf(sprite)) return;
    // The draw colour is global state, so it is saved here and put back after the drawing. The
    // early returns above come before any change and need no restore. Without a ninth argument the
    // outline uses the current colour.
    const uint32_t saved = GR_GetDrawColour();
    if (argc > 8) GR_SetDrawColour(ArgColour(args, argc, 8));
    sprite->m_skeleton->DrawCollision(NameArg(args, argc, 1), sprite, ArgF(args, argc, 2),
                                      ArgF(args, argc, 3), ArgF(args, argc, 4), ArgF(args, argc, 5),
                                      ArgF(args, argc, 6), ArgF(args, argc, 7));
    GR_SetDrawColour(saved);
}

void F_EnableBlendModes(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    // This flag and the override flag below are globals, so a change applies to later skeleton
    // drawing in general and not to one sprite or instance. The setters write no result.
    Skeleton_BlendModesEnabled = VXGB(args, 0) ? 1 : 0;
}
void F_GetEnableBlendModes(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetBool(r, Skeleton_BlendModesEnabled != 0);
}
void F_EnableBlendOverride(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    Skeleton_BlendOverrideEnabled = VXGB(args, 0) ? 1 : 0;
}
void F_GetEnableBlendOverride(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetBool(r, Skeleton_BlendOverrideEnabled != 0);
}

// ---- lists ------------------------------------------------------------------------

template <int Kind> // 0 animations, 1 skins, 2 bones, 3 slots, 4 slot data
void F_List(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // Indexed by Kind, so the order must follow the template numbers used in the table.
    static const char* const kNames[] = {"skeleton_animation_list", "skeleton_skin_list",
                                         "skeleton_bone_list", "skeleton_slot_list", "skeleton_slot_map"};
    RValue_SetReal(r, -1);
    CSprite* sprite = SpriteArg(args, argc, 0);
    if (!sprite) return;
    const CSkeletonSprite* k = SkeletonOf(sprite);
    // A sprite of another kind is an error here, while an argument that yields no sprite at all
    // returned -1 quietly just above.
    if (!k)
    {
        VM_Error("%s: Sprite is not a Skeleton", kNames[Kind]);
        return;
    }
    DsList* list = ListArg(args, argc, 1);
    if (!list) return;
    // Names are added to the script's own list, which is not cleared first. Only the slot data
    // form changes the result to 1; the four name lists leave it at -1.
    switch (Kind)
    {
    case 0: k->AddAnimationNames(list); break;
    case 1: k->AddSkinNames(list); break;
    case 2: k->AddBoneNames(list); break;
    case 3: k->AddSlotNames(list); break;
    default:
        k->AddSlotData(list);
        RValue_SetReal(r, 1);
        break;
    }
}

// ---- slots ------------------------------------------------------------------------

void F_SlotDataInstance(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s || !s->m_skeleton) return;
    DsList* list = ListArg(args, argc, 0);
    if (!list) return;
    for (int32_t i = 0; i < s->m_skeleton->slotsCount; ++i)
    {
        const SpSlot* slot = s->m_skeleton->slots[i];
        // A new map is made for each slot and its id is added to the list as a plain number.
        // Nothing here destroys these maps, so a skeleton with 20 slots costs 20 maps per call
        // until the script destroys them.
        const int32_t map = DsMap_Create();
        if (map < 0) break;
        DsMap_AddString(map, "name", slot->data->name);
        DsMap_AddString(map, "bone", slot->bone->data->name);
        // An empty slot is reported with the text "(none)", so the key is present in the map
        // either way.
        DsMap_AddString(map, "attachment",
                        slot->attachment && slot->attachment->name ? slot->attachment->name : "(none)");
        RValue v = RValue_Real(map);
        list->Add(&v);
    }
    RValue_SetReal(r, 1);
}
// Accepts a null skeleton, which lets callers pass the result of Skel straight through and test
// only the slot.
SpSlot* SlotArg(CSkeletonInstance* s, const RValue* args)
{
    return s && s->m_skeleton ? SpSkeleton_FindSlot(s->m_skeleton, VXGS(args, 0)) : nullptr;
}
void F_SlotColourSet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s) return;
    if (SpSlot* slot = SlotArg(s, args))
    {
        const uint32_t c = ArgColour(args, argc, 1);
        // Colours hold red in the low byte and blue in the third. For 0xFF8040, red is 0x40 or
        // 64/255, about 0.25, green is 0x80, about 0.5, and blue is 0xFF, exactly 1. Alpha is not
        // part of the colour and comes from its own argument, stored without clamping.
        slot->color.r = (c & 0xFF) / 255.0f;
        slot->color.g = ((c >> 8) & 0xFF) / 255.0f;
        slot->color.b = ((c >> 16) & 0xFF) / 255.0f;
        slot->color.a = ArgF(args, argc, 2);
    }
    // Reached for an unknown slot name too, so 1 means that a skeleton was there, not that a slot
    // was changed.
    RValue_SetReal(r, 1);
}
// Slot colours are plain floats that may lie outside 0 to 1. Unclamped, 1.5 would become 382 and
// spill into the neighbouring byte when packed.
float Clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}
void F_SlotColourGet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    const SpSlot* slot = SlotArg(s, args);
    if (!slot) return;
    // The channels are truncated, not rounded: red 0.5 gives 127.5 and is packed as 127. The top
    // byte is fixed at 0xFF, so the slot's real alpha has to be read with skeleton_slot_alpha_get.
    // Keeping the value unsigned makes the script see a positive number.
    const uint32_t c = (uint32_t)(Clamp01(slot->color.r) * 255) |
                       (uint32_t)(Clamp01(slot->color.g) * 255) << 8 |
                       (uint32_t)(Clamp01(slot->color.b) * 255) << 16 | 0xFF000000u;
    RValue_SetReal(r, (double)c);
}
void F_SlotAlphaGet(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, -1);
    if (!s) return;
    const SpSlot* slot = SlotArg(s, args);
    // An unknown slot reads as fully opaque, 1, which differs from the -1 given when there is no
    // skeleton.
    RValue_SetReal(r, slot ? slot->color.a : 1);
}

// ---- frames and positions ----------------------------------------------------------

CSkeletonInstance* Synced(CScriptObject* self, CScriptObject* other, CInstance** inst)
{
    CSkeletonInstance* s = Skel(self, other, inst);
    // Brings the skeleton in line with the instance before a frame or bounds are read from it. The
    // inst argument must not be null here, unlike in Skel, because it is dereferenced whenever a
    // skeleton is found.
    if (s) s->SyncWithInstance(*inst);
    return s;
}
void F_AnimationGetFrame(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Synced(self, other, &inst);
    RValue_SetReal(r, s ? s->GetTrackFrame(ArgI(args, argc, 0)) : -1);
}
void F_AnimationSetFrame(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetReal(r, 0);
    // Sets the frame without syncing first; the result is 0 in either case.
    if (s) s->SetAnimationFrame(ArgI(args, argc, 0), ArgF(args, argc, 1));
}
void F_AnimationIsLooping(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    RValue_SetBool(r, s && s->IsLooping(ArgI(args, argc, 0)));
}
void F_AnimationIsFinished(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Synced(self, other, &inst);
    RValue_SetBool(r, s && s->IsFinished(ArgI(args, argc, 0)));
}
// A frame count or frame (from a skeleton file's times) as a whole number: within
// 0 .. the largest int32, NaN as 0, never an out-of-range cast.
int32_t WholeFrames(float v)
{
    // Written as a negated comparison because NaN fails v > 0 as well, so it takes the same exit
    // as zero and negatives.
    if (!(v > 0)) return 0;
    // 2147483520 is 2^31 - 128, the largest float below 2^31, so a smaller float can be cast
    // without overflow. Ordinary values are truncated: 12.9 becomes 12.
    return v < 2147483520.0f ? (int32_t)v : 2147483520;
}
void F_AnimationGetPosition(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Synced(self, other, &inst);
    RValue_SetReal(r, -1);
    if (!s) return;
    const int32_t track = ArgI(args, argc, 0);
    const int32_t n = WholeFrames(s->GetFrameCount(Sprite_Get(inst->i_spriteindex), track));
    // An animation without a whole frame keeps the -1 result, which also guards the division
    // below.
    if (n == 0) return;
    // Frame and count are both truncated before dividing, so the position moves in whole-frame
    // steps: frame 7.8 of 30 gives 7/30, about 0.233. A frame beyond the count is capped at 1.
    const int32_t f = WholeFrames(s->GetTrackFrame(track));
    const double p = (double)f / n;
    RValue_SetReal(r, p < 0 ? 0 : p > 1 ? 1 : p);
}
void F_AnimationSetPosition(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Synced(self, other, &inst);
    RValue_SetReal(r, 0);
    if (!s) return;
    const int32_t track = ArgI(args, argc, 0);
    const int32_t n = WholeFrames(s->GetFrameCount(Sprite_Get(inst->i_spriteindex), track));
    if (n == 0) return;
    double p = ArgR(args, argc, 1);
    if (std::isnan(p)) p = 0;
    // Keeps only the fraction, so positions wrap around: 1.25 becomes 0.25, and -0.25 stays
    // negative here and becomes 0.75 on the next line. A position of exactly 1 therefore selects
    // the first frame, not the last.
    p -= std::trunc(p);
    if (p < 0) p += 1;
    // With 30 frames, 0.75 gives 22.5 and so frame 22.
    int32_t frame = (int32_t)(p * n);
    // Needed because a tiny negative position can round to exactly 1 when 1 is added, which would
    // give frame n, one past the last.
    if (frame > n - 1) frame = n - 1;
    if (frame < 0) frame = 0;
    s->SetAnimationFrame(track, (float)frame);
}
void F_AnimationGetEventFrames(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args args)
{
    CSkeletonInstance* s = Skel(self, other);
    // No event frames is reported as an array holding the single value -1, so the script receives
    // an array in either case and must check its first element.
    const double none = -1;
    int32_t count = 0;
    float* frames = s ? s->GetEventFrames(VXGS(args, 0), VXGS(args, 1), &count) : nullptr;
    if (frames && count > 0)
        Function_SetRealArray(r, frames, count);
    else
        Function_SetRealArray(r, &none, 1);
    // The frame buffer is owned by this function once GetEventFrames returns it, so it is released
    // here after the result array has been filled. It is also released when the count was 0.
    MemMgr_Free(frames);
}

// ---- bounds ------------------------------------------------------------------------

// Self's skeleton posed at its current frame, with the bounds up to date.
CSkeletonInstance* Posed(CScriptObject* self, CScriptObject* other, CInstance** inst)
{
    CSkeletonInstance* s = Synced(self, other, inst);
    // A skeleton without a bounds object is treated as no skeleton, so the callers below may use
    // m_bounds without testing it.
    return s && s->m_bounds ? s : nullptr;
}
void F_GetMinMax(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Posed(self, other, &inst);
    double box[4] = {0, 0, 0, 0};
    // Without any bounding box the extents are not used and the four zeros stand, with no instance
    // offset added. Otherwise the skeleton's extents are moved into the room: with the instance at
    // 100, 50 and minimums of -10 and -20, the box starts at 90, 30.
    if (s && s->m_bounds->count > 0)
    {
        const SpSkeletonBounds* b = s->m_bounds;
        box[0] = b->minX + inst->i_x;
        box[1] = b->minY + inst->i_y;
        box[2] = b->maxX + inst->i_x;
        box[3] = b->maxY + inst->i_y;
    }
    Function_SetRealArray(r, box, 4);
}
void F_GetNumBounds(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, Args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Posed(self, other, &inst);
    RValue_SetReal(r, s ? s->m_bounds->count : 0);
}
void F_GetBounds(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Posed(self, other, &inst);
    const int32_t n = ArgI(args, argc, 0);
    // The result is a flat array: the point count, the box name, then x and y for each point. The
    // array is built aside and put into r only at the end.
    RefArray* a = RefArray_Create();
    if (!a) return;
    RValue out{};
    out.kind = RVK_Array;
    out.pArr = a;
    // A negative or too large index, or no skeleton, gives a null polygon and so the two-element
    // array of 0 and an empty name. Polygons and bounding boxes are parallel arrays, which is why
    // the same index serves for both.
    const SpPolygon* p = s && n >= 0 && n < s->m_bounds->count ? s->m_bounds->polygons[n] : nullptr;
    const SpBoundingBoxAttachment* box = p ? s->m_bounds->boundingBoxes[n] : nullptr;
    // count is the number of floats, not of points: 8 floats make 4 points, and the array is then
    // 2 + 4 * 2 = 10 long.
    const int32_t points = p ? p->count / 2 : 0;
    // Space is reserved and the length set before the elements are written through
    // RefArray_GetItem.
    RefArray_Reserve(a, 2 + points * 2);
    a->length = 2 + points * 2;
    *RefArray_GetItem(a, 0) = RValue_Real(points);
    RValue name{};
    RValue_SetString(&name, box && box->super.super.name ? box->super.super.name : "");
    *RefArray_GetItem(a, 1) = name;
    for (int32_t i = 0; i < points; ++i)
    {
        *RefArray_GetItem(a, 2 + i * 2) = RValue_Real(p->vertices[i * 2] + inst->i_x);
        *RefArray_GetItem(a, 3 + i * 2) = RValue_Real(p->vertices[i * 2 + 1] + inst->i_y);
    }
    // The previous result is released only now that its replacement is complete.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = out;
}
void F_FindSlot(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    // The result is an empty array: scripts read only the list.
    Function_SetRealArray(r, (const double*)nullptr, 0);
    CInstance* inst = nullptr;
    CSkeletonInstance* s = Skel(self, other, &inst);
    if (!s) return;
    CSprite* sprite = Sprite_Get(inst->i_spriteindex);
    if (!SkeletonOf(sprite)) return;
    DsList* list = ListArg(args, argc, 2);
    if (!list) return;
    // The instance's frame wrapped into its animation's frames, then the slots there.
    const float n = s->GetFrameCount(sprite, 0);
    float f = inst->GetImageIndex();
    // The inner fmodf keeps the sign of f, so n is added and the remainder taken again. With n =
    // 30, frame -2 goes to 28, and frame 65 goes to 5, then 35, then 5. A frame count of 0 skips
    // the wrap, as fmodf by zero gives NaN.
    if (n > 0 && !(f >= 0 && f < n)) f = fmodf(fmodf(f, n) + n, n);
    // The pose must be updated before the slots are tested, since the test works on the skeleton
    // as last posed. Scale and angle are included in the pose, so only the instance's position is
    // taken off the point below: x 120 with the instance at 100 is tested at 20.
    s->Update(inst, sprite, f, inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle);
    s->SlotsAtPoint(list, ArgF(args, argc, 0) - inst->i_x, ArgF(args, argc, 1) - inst->i_y);
}

// Each entry pairs the name scripts use with its handler and an argument count. The colour and
// color spellings share one handler, and the template arguments select the variant. The counts are
// not a promise about what a handler reads, so handlers keep checking argc for their optional
// arguments.
const BuiltinEntry kSkeletonEntries[] = {
    {"skeleton_animation_set", F_AnimationSet, 1},
    {"skeleton_animation_get", F_AnimationGet, 0},
    {"skeleton_animation_mix", F_AnimationMix, 3},
    {"skeleton_animation_set_ext", F_AnimationSetExt, 2},
    {"skeleton_animation_get_ext", F_AnimationGetExt, 1},
    {"skeleton_animation_get_duration", F_AnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_AnimationGetFrames, 1},
    {"skeleton_animation_clear", F_AnimationClear, 1},
    {"skeleton_skin_set", F_SkinSet, 2},
    {"skeleton_skin_get", F_SkinGet, 2},
    {"skeleton_skin_create", F_SkinCreate, 2},
    {"skeleton_attachment_set", F_AttachmentSet, 2},
    {"skeleton_attachment_get", F_AttachmentGet, 2},
    {"skeleton_attachment_create", F_AttachmentCreate<false, false>, 8},
    {"skeleton_attachment_create_colour", F_AttachmentCreate<true, false>, 10},
    {"skeleton_attachment_create_color", F_AttachmentCreate<true, false>, 10},
    {"skeleton_attachment_replace", F_AttachmentCreate<false, true>, 8},
    {"skeleton_attachment_replace_colour", F_AttachmentCreate<true, true>, 10},
    {"skeleton_attachment_replace_color", F_AttachmentCreate<true, true>, 10},
    {"skeleton_attachment_destroy", F_AttachmentDestroy, 1},
    {"skeleton_attachment_exists", F_AttachmentExists, 1},
    {"skeleton_collision_draw_set", F_CollisionDrawSet, 1},
    {"skeleton_bone_data_get", F_Bone<0>, 2},
    {"skeleton_bone_data_set", F_Bone<1>, 2},
    {"skeleton_bone_state_get", F_Bone<2>, 2},
    {"skeleton_bone_state_set", F_Bone<3>, 2},
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 4},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"draw_enable_skeleton_blendmodes", F_EnableBlendModes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_GetEnableBlendModes, 0},
    {"draw_enable_skeleton_blend_override", F_EnableBlendOverride, 1},
    {"draw_get_enable_skeleton_blend_override", F_GetEnableBlendOverride, 0},
    {"skeleton_animation_list", F_List<0>, 2},
    {"skeleton_skin_list", F_List<1>, 2},
    {"skeleton_bone_list", F_List<2>, 2},
    {"skeleton_slot_list", F_List<3>, 2},
    {"skeleton_slot_data", F_List<4>, 2},
    {"skeleton_slot_data_instance", F_SlotDataInstance, 1},
    {"skeleton_slot_colour_set", F_SlotColourSet, 3},
    {"skeleton_slot_color_set", F_SlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SlotColourGet, 1},
    {"skeleton_slot_color_get", F_SlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SlotAlphaGet, 1},
    {"skeleton_animation_get_frame", F_AnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_AnimationSetFrame, 2},
    {"skeleton_animation_is_looping", F_AnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_AnimationIsFinished, 1},
    {"skeleton_animation_get_position", F_AnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_AnimationSetPosition, 2},
    {"skeleton_animation_get_event_frames", F_AnimationGetEventFrames, 2},
    {"skeleton_get_minmax", F_GetMinMax, 0},
    {"skeleton_get_num_bounds", F_GetNumBounds, 0},
    {"skeleton_get_bounds", F_GetBounds, 1},
    {"skeleton_find_slot", F_FindSlot, 3},
};
} // namespace

// The table is registered in one call, so a new builtin in this family needs only its handler and
// an entry above.
void InitSkeletonFunctions()
{
    Function_AddTable(kSkeletonEntries);
}
