// The instance built-in variables: 93 rows, registered first so that their ids
// are 0 .. 92 (x is 0, drawn_by_sequence is 92). Every setter goes through the
// instance's own setters where one exists, so the instance's invariants (direction
// and speed kept consistent, the untransformed flag, dirty boxes) hold.
//
// Index rules: alarm takes indices 0 .. 11 and maps any other (no index included)
// to alarm 0; the collision arrays refuse a negative index with their message.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/IO/Async_Event.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Object_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Helpers.h"
#include "Files/Variable/Variable_Services.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <cstring>

using namespace variable_detail;

namespace
{
// Implements the getters and setters behind an instance's built-in variables and registers them in
// id order. A getter reads a field or asks the instance, then hands the result to a Put helper; a
// setter converts the script value first and then stores it or passes it to the instance.
// Returning false means the access was refused, while many writes that find nothing to act on
// still return true. World, layer and physics work goes through function pointers in
// g_VariableWorld and g_VariablePhysics, which may be empty and are tested before each call.
// Macros generate the repetitive pairs, and Variable_BuiltIn_RegisterInstance picks them up by
// their G_ and S_ names.
constexpr float kPi = 3.1415927f;

// The cast is not checked at run time, so the caller must pass an object that really is a
// CInstance. Rows that never touch the object are registered as shared instead.
inline CInstance* I(CScriptObject* o)
{
    return static_cast<CInstance*>(o);
}

// The bool parameter turns a masked flag word into true or false first, so a high bit still reads
// as 1 and not as the bit's own value.
bool Flag(RValue* out, bool on)
{
    return PutReal(out, on ? 1.0 : 0.0);
}

// ---- position and motion ------------------------------------------------------------------
bool G_x(CScriptObject* o, int32_t, RValue* out)
{
    return PutReal(out, I(o)->i_x);
}
bool S_x(CScriptObject* o, int32_t, RValue* v)
{
    // SetPosition takes both coordinates, so the unchanged one is passed back in; S_y does the
    // same with x.
    I(o)->SetPosition(AsFloat(v), I(o)->i_y);
    return true;
}
bool G_y(CScriptObject* o, int32_t, RValue* out)
{
    return PutReal(out, I(o)->i_y);
}
bool S_y(CScriptObject* o, int32_t, RValue* v)
{
    I(o)->SetPosition(I(o)->i_x, AsFloat(v));
    return true;
}

// Generates a getter and a setter for a field that is simply overwritten. Nothing else on the
// instance is updated, so a field that other state is derived from belongs in SETTER_ROW, which
// calls the instance's own setter.
#define FLOAT_ROW(NAME, FIELD)                                                                               \
    bool G_##NAME(CScriptObject* o, int32_t, RValue* out)                                                    \
    {                                                                                                        \
        return PutReal(out, I(o)->FIELD);                                                                    \
    }                                                                                                        \
    bool S_##NAME(CScriptObject* o, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        I(o)->FIELD = AsFloat(v);                                                                            \
        return true;                                                                                         \
    }
// The value is narrowed to float on the way in, so a script may read back a slightly different
// number than it wrote: 0.1 returns as the nearest float.
FLOAT_ROW(xprevious, i_xprevious)
FLOAT_ROW(yprevious, i_yprevious)
FLOAT_ROW(xstart, i_xstart)
FLOAT_ROW(ystart, i_ystart)
FLOAT_ROW(gravity_direction, i_gravitydir)
FLOAT_ROW(image_speed, i_imagespeed)

#define SETTER_ROW(NAME, FIELD, SETTER)                                                                      \
    bool G_##NAME(CScriptObject* o, int32_t, RValue* out)                                                    \
    {                                                                                                        \
        return PutReal(out, I(o)->FIELD);                                                                    \
    }                                                                                                        \
    bool S_##NAME(CScriptObject* o, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        I(o)->SETTER(AsFloat(v));                                                                            \
        return true;                                                                                         \
    }
SETTER_ROW(hspeed, i_hspeed, SetHSpeed)
SETTER_ROW(vspeed, i_vspeed, SetVSpeed)
SETTER_ROW(direction, i_direction, SetDirection)
SETTER_ROW(speed, i_speed, SetSpeed)
SETTER_ROW(friction, i_friction, SetFriction)
SETTER_ROW(gravity, i_gravity, SetGravity)
SETTER_ROW(image_xscale, i_imagescalex, SetImageXScale)
SETTER_ROW(image_yscale, i_imagescaley, SetImageYScale)
SETTER_ROW(image_angle, i_imageangle, SetImageAngle)
SETTER_ROW(image_alpha, i_imagealpha, SetImageAlpha)

#define FLAG_GETTER(NAME, BIT)                                                                               \
    bool G_##NAME(CScriptObject* o, int32_t, RValue* out)                                                    \
    {                                                                                                        \
        return Flag(out, I(o)->m_Instflags & (BIT));                                                         \
    }
FLAG_GETTER(in_collision_tree, INSTANCE_IN_TREE)
FLAG_GETTER(solid, INSTANCE_SOLID)
FLAG_GETTER(visible, INSTANCE_VISIBLE)
FLAG_GETTER(managed, INSTANCE_MANAGED)
FLAG_GETTER(persistent, INSTANCE_PERSISTENT)
FLAG_GETTER(timeline_running, INSTANCE_TIMELINE_RUNNING)
FLAG_GETTER(timeline_loop, INSTANCE_TIMELINE_LOOP)
FLAG_GETTER(in_sequence, INSTANCE_IN_SEQUENCE)
FLAG_GETTER(drawn_by_sequence, INSTANCE_DRAWN_BY_SEQUENCE)

void SetFlag(CInstance* inst, uint32_t bit, bool on)
{
    // Changes the given bit and leaves the others alone, with no follow-up work. That is why solid
    // has its own setter: it also has to deal with the bounding box and the collision tree.
    inst->m_Instflags = on ? (inst->m_Instflags | bit) : (inst->m_Instflags & ~bit);
}

// ---- identity and flags -------------------------------------------------------------------
bool G_object_index(CScriptObject* o, int32_t, RValue* out)
{
    return PutRef(out, REF_OBJECT, I(o)->i_objectindex);
}
bool G_id(CScriptObject* o, int32_t, RValue* out)
{
    // An object whose class name is "Object" is answered with a plain -1 before the instance cast,
    // so i_id is never read from it. Other objects give an instance handle, not a bare number.
    if (o->m_className && strcmp(o->m_className, "Object") == 0) return PutReal(out, -1);
    return PutRef(out, REF_INSTANCE, I(o)->i_id);
}

bool G_alarm(CScriptObject* o, int32_t index, RValue* out)
{
    // S_alarm uses the same index mapping, so a write and a read with the same index reach the
    // same alarm: alarm[12] touches alarm 0 in both.
    return PutReal(out, I(o)->GetAlarm(index >= 0 && index < 12 ? index : 0));
}
bool S_alarm(CScriptObject* o, int32_t index, RValue* v)
{
    I(o)->SetAlarm(index >= 0 && index < 12 ? index : 0, RoundedI32(v));
    return true;
}

// Turning solid on and turning it off are not mirror images. On marks the box dirty and reports
// the instance as moved; off may take the instance out of the collision tree.
bool S_solid(CScriptObject* o, int32_t, RValue* v)
{
    CInstance* inst = I(o);
    // The value is rounded before the test, so 0.3 counts as false, and any nonzero result counts
    // as true, -1 included. Visible and persistent follow the same rule.
    if (RoundHalfEven((double)AsFloat(v)) != 0)
    {
        inst->m_Instflags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(inst);
        return true;
    }
    inst->m_Instflags &= ~INSTANCE_SOLID;
    // An instance that stops being solid may still be needed in the tree because its object has
    // collision events or asks to be there. It leaves only when neither flag is set; an instance
    // without an object has no such flags and leaves too.
    const uint32_t keep =
        inst->m_pObject ? (inst->m_pObject->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE)) : 0;
    if (!keep && g_VariableWorld.leaveCollisionTree) g_VariableWorld.leaveCollisionTree(inst);
    return true;
}
bool S_visible(CScriptObject* o, int32_t, RValue* v)
{
    SetFlag(I(o), INSTANCE_VISIBLE, RoundHalfEven((double)AsFloat(v)) != 0);
    return true;
}
bool S_persistent(CScriptObject* o, int32_t, RValue* v)
{
    SetFlag(I(o), INSTANCE_PERSISTENT, RoundHalfEven((double)AsFloat(v)) != 0);
    return true;
}
bool G_collision_space(CScriptObject* o, int32_t, RValue* out)
{
    return PutReal(out, I(o)->CollisionSpace());
}

bool G_depth(CScriptObject* o, int32_t, RValue* out)
{
    return PutReal(out, I(o)->i_depth);
}
bool S_depth(CScriptObject* o, int32_t, RValue* v)
{
    I(o)->SetDepth(AsFloat(v)); // reports on a UI layer and still stores, queueing once
    return true;
}

// ---- the bounding box --------------------------------------------------------------------
template <int Edge> bool G_bbox(CScriptObject* o, int32_t, RValue* out)
{
    CInstance* inst = I(o);
    // The box is brought up to date on reading. Without this step a script that had just changed
    // something affecting the box would get edges from before the change.
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(inst, true);
    return PutReal(out, inst->i_bbox[Edge]);
}

// ---- sprite and image state -------------------------------------------------------------
// A sprite handle or a number, any index; another handle type, undefined or a struct
// is reported by the argument reader and refused.
bool ReadSpriteHandle(RValue* v, int32_t* index)
{
    // Arg_GetRefInRange hands back an index and no separate success flag, so refusal is worked out
    // from the value's kind. A path handle or undefined returns false even though *index has been
    // written by then, so callers must test the result before using the index.
    const uint32_t k = RValue_Kind(*v);
    const bool wrongRef = k == RVK_Ref && Ref_Code(*v) != REF_SPRITE;
    *index = Arg_GetRefInRange(v, 0, REF_SPRITE, 0, nullptr, true, false);
    return !(wrongRef || k == RVK_Undefined || k == RVK_Struct);
}

bool G_sprite_index(CScriptObject* o, int32_t, RValue* out)
{
    return PutRef(out, REF_SPRITE, I(o)->i_spriteindex);
}
bool S_sprite_index(CScriptObject* o, int32_t, RValue* v)
{
    int32_t index;
    // A refused value leaves the current sprite in place; S_mask_index treats the mask the same
    // way.
    if (!ReadSpriteHandle(v, &index)) return false;
    I(o)->SetSpriteIndex(index);
    return true;
}
bool G_mask_index(CScriptObject* o, int32_t, RValue* out)
{
    return PutRef(out, REF_SPRITE, I(o)->i_maskindex);
}
bool S_mask_index(CScriptObject* o, int32_t, RValue* v)
{
    int32_t index;
    if (!ReadSpriteHandle(v, &index)) return false;
    I(o)->SetMaskIndex(index);
    return true;
}

bool G_image_index(CScriptObject* o, int32_t, RValue* out)
{
    return PutReal(out, I(o)->GetImageIndex());
}
bool S_image_index(CScriptObject* o, int32_t, RValue* v)
{
    I(o)->i_imageindex = AsFloat(v);
    I(o)->i_pendingImageAdvance = 0; // a frame set by hand starts whole
    return true;
}
bool G_image_single(CScriptObject* o, int32_t, RValue* out)
{
    // Any nonzero image_speed, negative ones included, reads as -1, meaning that the image is
    // animating. Only a stopped image reports its frame.
    return PutReal(out, I(o)->i_imagespeed != 0 ? -1.0 : (double)I(o)->GetImageIndex());
}
bool S_image_single(CScriptObject* o, int32_t, RValue* v)
{
    const double d = AsReal(v);
    CInstance* inst = I(o);
    // A negative value restarts animation at speed 1 and keeps the current frame. Zero or more
    // selects that frame and stops it: writing 3 sets i_imageindex to 3 and i_imagespeed to 0,
    // while writing -1 changes nothing but the speed.
    if (d < 0)
    {
        inst->i_imagespeed = 1;
        return true;
    }
    inst->i_imageindex = (float)d;
    // Drops any advance still waiting, for the same reason as in S_image_index; otherwise it could
    // be added to the frame just chosen.
    inst->i_pendingImageAdvance = 0;
    inst->i_imagespeed = 0;
    return true;
}
bool G_image_number(CScriptObject* o, int32_t, RValue* out)
{
    return PutReal(out, I(o)->GetImageNumber());
}

// One body serves sprite_width, sprite_height, sprite_xoffset and sprite_yoffset, chosen by Which
// at compile time. The results are scaled but not rotated, and they keep the sign of the scale: a
// sprite 32 wide with image_xscale -2 gives -64.
template <int Which> bool G_sprite_dim(CScriptObject* o, int32_t, RValue* out)
{
    CInstance* inst = I(o);
    float w, h, xo, yo;
    // With no sprite information, all four variables read 0 instead of failing.
    if (!Variable_SpriteInfo(inst->i_spriteindex, &w, &h, &xo, &yo)) return PutReal(out, 0);
    switch (Which)
    {
    case 0: return PutReal(out, (double)(inst->i_imagescalex * w));
    case 1: return PutReal(out, (double)(inst->i_imagescaley * h));
    case 2: return PutReal(out, (double)(inst->i_imagescalex * xo));
    default: return PutReal(out, (double)(inst->i_imagescaley * yo));
    }
}

bool G_image_blend(CScriptObject* o, int32_t, RValue* out)
{
    return PutReal(out, I(o)->i_imageblend);
}
bool S_image_blend(CScriptObject* o, int32_t, RValue* v)
{
    I(o)->SetImageBlend(VXGU32(v, 0));
    return true;
}

// ---- paths and timelines ------------------------------------------------------------------
bool G_path_index(CScriptObject* o, int32_t, RValue* out)
{
    // The getters in this group read pPath directly and must allow for null. Here that gives a
    // plain -1, not a path handle, so a script can tell that there is no path.
    CPathTimelineState* p = I(o)->pPath;
    return p ? PutRef(out, REF_PATH, p->i_pathindex) : PutReal(out, -1);
}
bool G_path_position(CScriptObject* o, int32_t, RValue* out)
{
    CPathTimelineState* p = I(o)->pPath;
    return PutReal(out, p ? p->i_pathposition : 0);
}
bool S_path_position(CScriptObject* o, int32_t, RValue* v)
{
    // Position and previous position go through the instance's setters, while speed, scale and
    // orientation are written straight into the path state by the macro below.
    I(o)->SetPathPosition(AsFloat(v));
    return true;
}
bool G_path_positionprevious(CScriptObject* o, int32_t, RValue* out)
{
    CPathTimelineState* p = I(o)->pPath;
    return PutReal(out, p ? p->i_pathpositionprevious : 0);
}
bool S_path_positionprevious(CScriptObject* o, int32_t, RValue* v)
{
    I(o)->SetPathPositionPrevious(AsFloat(v));
    return true;
}

// NONE is what a script reads while the instance has no path state; path_scale, for example, gives
// 1, so multiplying by it changes nothing. The setter asks PathState() and not pPath, and when
// that returns null the value is dropped but the write still counts as successful.
#define PATH_FLOAT_ROW(NAME, FIELD, NONE)                                                                    \
    bool G_##NAME(CScriptObject* o, int32_t, RValue* out)                                                    \
    {                                                                                                        \
        CPathTimelineState* p = I(o)->pPath;                                                                 \
        return PutReal(out, p ? (double)p->FIELD : (double)(NONE));                                          \
    }                                                                                                        \
    bool S_##NAME(CScriptObject* o, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        const float f = AsFloat(v);                                                                          \
        if (CPathTimelineState* p = I(o)->PathState()) p->FIELD = f;                                         \
        return true;                                                                                         \
    }
PATH_FLOAT_ROW(path_speed, i_pathspeed, 0)
PATH_FLOAT_ROW(path_scale, i_pathscale, 1)
PATH_FLOAT_ROW(path_orientation, i_pathorientation, 0)
PATH_FLOAT_ROW(timeline_position, i_timelineposition, -1)
PATH_FLOAT_ROW(timeline_speed, i_timelinespeed, -1)

bool G_path_endaction(CScriptObject* o, int32_t, RValue* out)
{
    CPathTimelineState* p = I(o)->pPath;
    return PutReal(out, p ? p->i_pathend : 0);
}
bool S_path_endaction(CScriptObject* o, int32_t, RValue* v)
{
    // Converted before the path state is requested, and rounded, not cut: 1.8 selects action 2.
    // S_timeline_index reads its value the same way.
    const int32_t n = RoundedI32FromFloat(v);
    if (CPathTimelineState* p = I(o)->PathState()) p->i_pathend = n;
    return true;
}
bool G_timeline_index(CScriptObject* o, int32_t, RValue* out)
{
    CPathTimelineState* p = I(o)->pPath;
    return p ? PutRef(out, REF_TIMELINE, p->i_timelineindex) : PutReal(out, -1);
}
bool S_timeline_index(CScriptObject* o, int32_t, RValue* v)
{
    const int32_t n = RoundedI32FromFloat(v);
    if (CPathTimelineState* p = I(o)->PathState()) p->i_timelineindex = n;
    return true;
}
bool S_timeline_running(CScriptObject* o, int32_t, RValue* v)
{
    // Only a rounded value above zero switches the timeline on, so -1 means off here although it
    // means on for solid or visible. Timeline_loop has the same test.
    SetFlag(I(o), INSTANCE_TIMELINE_RUNNING, RoundHalfEven(AsReal(v)) > 0);
    return true;
}
bool S_timeline_loop(CScriptObject* o, int32_t, RValue* v)
{
    SetFlag(I(o), INSTANCE_TIMELINE_LOOP, RoundHalfEven(AsReal(v)) > 0);
    return true;
}

// ---- maps --------------------------------------------------------------------------------
bool G_async_load(CScriptObject*, int32_t, RValue* out)
{
    // This getter and the two after it wrap a global map index and ignore the object, which is
    // what allows their shared registration.
    return PutRef(out, REF_DS_MAP, g_AsyncLoad);
}
bool G_event_data(CScriptObject*, int32_t, RValue* out)
{
    return PutRef(out, REF_DS_MAP, g_VariableEventDataMap);
}
bool G_iap_data(CScriptObject*, int32_t, RValue* out)
{
    return PutRef(out, REF_DS_MAP, g_VariableIapDataMap);
}

// ---- physics ------------------------------------------------------------------------------
// A snapshot of the body, read afresh for each row (main thread only).
CPhysicsBodyState* Body(CScriptObject* o)
{
    // There is a single static snapshot, so the pointer is good only until the next call, which
    // may overwrite it with another instance's body. Writing to it would not move anything;
    // changes have to go through setBodyField.
    static CPhysicsBodyState state;
    return g_VariablePhysics.bodyState && g_VariablePhysics.bodyState(I(o), &state) ? &state : nullptr;
}
bool WorldScale(float* scale)
{
    *scale = 1;
    // A zero scale counts as having no physics world, because the getters divide by it. The room
    // is checked first, so the service is not asked without one. On failure *scale may already
    // have been overwritten, so callers should not rely on its value.
    return HasRoom() && g_VariablePhysics.worldScale && g_VariablePhysics.worldScale(scale) && *scale != 0;
}

// What a physics setter may touch: 0 do nothing (and succeed), 1 go on, -1 refused.
int PhysicsWriteCheck(CScriptObject* o, bool needsWorld, CPhysicsBodyState** body, float* scale)
{
    *body = nullptr;
    *scale = 1;
    // Without a room the write is quietly ignored and the setter reports success, which is why
    // this comes before the two checks that raise errors.
    if (!HasRoom()) return 0;
    // Rows that need no scale skip this test and keep scale at 1; for them a missing world shows
    // up only as a missing body. When both are missing, a scaled row reports the world.
    if (needsWorld && !WorldScale(scale))
    {
        VM_Error("Can not set any physics properties as physics has not been in this room.");
        return -1;
    }
    *body = Body(o);
    // The body is looked up after the world, so this message means that physics is running but
    // this object takes no part in it.
    if (!*body)
    {
        VM_Error(
            "Can not set the physics property for object \"%s\", as physics have not been enabled for this "
            "object.",
            Object_GetName(I(o)->i_objectindex));
        return -1;
    }
    return 1;
}

// Readers that need the world scale give undefined without a room, world or body.
#define PHYS_SCALED_GETTER(NAME, EXPR)                                                                       \
    bool G_##NAME(CScriptObject* o, int32_t, RValue* out)                                                    \
    {                                                                                                        \
        float scale;                                                                                         \
        CPhysicsBodyState* b = Body(o);                                                                      \
        if (!b || !WorldScale(&scale)) return PutUndefined(out);                                             \
        return PutReal(out, (double)(EXPR));                                                                 \
    }
// For values that do not depend on the pixel scale, such as angles, damping and flags, so only a
// missing body gives undefined. EXPR is expanded inside the function and can use the local b; in
// the scaled version it can use scale too.
#define PHYS_GETTER(NAME, EXPR)                                                                              \
    bool G_##NAME(CScriptObject* o, int32_t, RValue* out)                                                    \
    {                                                                                                        \
        CPhysicsBodyState* b = Body(o);                                                                      \
        if (!b) return PutUndefined(out);                                                                    \
        return PutReal(out, (double)(EXPR));                                                                 \
    }
// The body speed per frame: metres per second to pixels per frame.
float FrameRate()
{
    // Asked again on every access, so phy_speed_x for an unchanged body varies with the frame
    // rate. With a scale of 0.1 and 60 frames per second, a velocity of 6 is 60 pixels per second,
    // or 1 pixel per frame.
    return (float)g_GameTimer.GetFPS();
}

// Bodies work in radians and world units, scripts in degrees and pixels: an angle of half pi reads
// as 90, and x 5 at scale 0.1 reads as 50. Inertia is moved from the centre of mass to the body's
// origin by adding mass times the squared distance; mass 2 with a local centre of (3, 4) adds 2 *
// 25 = 50. Sleeping is simply the opposite of awake.
PHYS_GETTER(phy_rotation, b->angle * 180.0f / kPi)
PHYS_SCALED_GETTER(phy_position_x, b->x / scale)
PHYS_SCALED_GETTER(phy_position_y, b->y / scale)
PHYS_GETTER(phy_angular_velocity, b->angularVelocity * 180.0f / kPi)
PHYS_SCALED_GETTER(phy_linear_velocity_x, b->vx / scale)
PHYS_SCALED_GETTER(phy_linear_velocity_y, b->vy / scale)
PHYS_SCALED_GETTER(phy_speed_x, b->vx / scale / FrameRate())
PHYS_SCALED_GETTER(phy_speed_y, b->vy / scale / FrameRate())
PHYS_GETTER(phy_angular_damping, b->angularDamping)
PHYS_GETTER(phy_linear_damping, b->linearDamping)
PHYS_GETTER(phy_bullet, b->bullet ? 1 : 0)
PHYS_GETTER(phy_fixed_rotation, b->fixedRotation ? 1 : 0)
PHYS_GETTER(phy_active, b->active ? 1 : 0)
PHYS_GETTER(phy_mass, b->mass)
PHYS_GETTER(phy_inertia,
            b->inertia + b->mass * (b->localCentreX * b->localCentreX + b->localCentreY * b->localCentreY))
PHYS_SCALED_GETTER(phy_com_x, b->worldCentreX / scale)
PHYS_SCALED_GETTER(phy_com_y, b->worldCentreY / scale)
PHYS_GETTER(phy_dynamic, b->type == 2 ? 1 : 0)
PHYS_GETTER(phy_kinematic, b->type == 1 ? 1 : 0)
PHYS_GETTER(phy_sleeping, b->awake ? 0 : 1)
PHYS_SCALED_GETTER(phy_position_xprevious, b->previousX / scale)
PHYS_SCALED_GETTER(phy_position_yprevious, b->previousY / scale)

bool G_phy_speed(CScriptObject* o, int32_t, RValue* out)
{
    float scale;
    CPhysicsBodyState* b = Body(o);
    if (!b || !WorldScale(&scale)) return PutUndefined(out);
    // Each component is converted to pixels per frame before the length is taken. Velocity (3, 4)
    // at scale 0.1 and 60 frames per second gives 0.5 and about 0.667, so the speed is about
    // 0.833.
    const double sx = b->vx / scale / FrameRate(), sy = b->vy / scale / FrameRate();
    return PutReal(out, std::sqrt(sx * sx + sy * sy));
}

// Generates a setter that runs PhysicsWriteCheck before it even reads the value. A result of 0
// returns true with nothing written, -1 returns false after the error has been raised, and 1 goes
// on to setBodyField. VALUE may use d, scale or both; the cast to void keeps rows that ignore
// scale free of an unused-variable warning.
#define PHYS_SETTER(NAME, NEEDS_WORLD, FIELD, VALUE)                                                         \
    bool S_##NAME(CScriptObject* o, int32_t, RValue* v)                                                      \
    {                                                                                                        \
        CPhysicsBodyState* b;                                                                                \
        float scale;                                                                                         \
        const int go = PhysicsWriteCheck(o, NEEDS_WORLD, &b, &scale);                                        \
        if (go <= 0) return go == 0;                                                                         \
        const double d = AsReal(v);                                                                          \
        (void)scale;                                                                                         \
        if (g_VariablePhysics.setBodyField)                                                                  \
            g_VariablePhysics.setBodyField(I(o), PhysicsBodyField::FIELD, (VALUE));                          \
        return true;                                                                                         \
    }
// These undo the getters' conversions, and the two sides must change together. Phy_speed_x and
// phy_linear_velocity_x write the same body field in different units: 1 pixel per frame at scale
// 0.1 and 60 frames per second stores 1 * 0.1 * 60 = 6. The switches turn on only above 0.5, so
// exactly 0.5 is off.
PHYS_SETTER(phy_rotation, false, Angle, (float)d * kPi / 180.0f)
PHYS_SETTER(phy_position_x, true, X, (float)d * scale)
PHYS_SETTER(phy_position_y, true, Y, (float)d * scale)
PHYS_SETTER(phy_angular_velocity, false, AngularVelocity, (float)d * kPi / 180.0f)
PHYS_SETTER(phy_linear_velocity_x, true, VX, (float)d * scale)
PHYS_SETTER(phy_linear_velocity_y, true, VY, (float)d * scale)
PHYS_SETTER(phy_speed_x, true, VX, (float)d * scale * FrameRate())
PHYS_SETTER(phy_speed_y, true, VY, (float)d * scale * FrameRate())
PHYS_SETTER(phy_angular_damping, false, AngularDamping, (float)d)
PHYS_SETTER(phy_linear_damping, false, LinearDamping, (float)d)
PHYS_SETTER(phy_bullet, false, Bullet, d > 0.5 ? 1.0f : 0.0f)
PHYS_SETTER(phy_fixed_rotation, false, FixedRotation, d > 0.5 ? 1.0f : 0.0f)
PHYS_SETTER(phy_active, false, Active, d > 0.5 ? 1.0f : 0.0f)

bool G_phy_collision_points(CScriptObject* o, int32_t, RValue* out)
{
    float scale;
    // Needs a physics world but not a body, unlike most readers above. In a room with physics, a
    // missing counting service gives 0; without a world the answer is undefined.
    if (!WorldScale(&scale)) return PutUndefined(out);
    return PutReal(out, g_VariablePhysics.collisionPointCount ? g_VariablePhysics.collisionPointCount(I(o)) : 0);
}

// Shared body of the four contact arrays: Normal picks the contact normal or the contact point, Y
// picks the component, and name only fills the error text.
template <bool Normal, bool Y>
bool G_collision(CScriptObject* o, int32_t index, RValue* out, const char* name)
{
    if (index < 0)
    {
        VM_Error("Invalid index passed to %s %d", name, index);
        return false;
    }
    float scale, x = 0, y = 0;
    // WorldScale can fail after writing 0 into scale, so 1 is put back to keep the division below
    // valid.
    if (!WorldScale(&scale)) scale = 1;
    auto fn = Normal ? g_VariablePhysics.collisionNormal : g_VariablePhysics.collisionPoint;
    // When the service has nothing for this index the script reads 0, not an error, so the values
    // alone do not show how many contacts exist; phy_collision_points does.
    if (!fn || !fn(I(o), index, &x, &y)) return PutReal(out, 0);
    const float f = Y ? y : x;
    // A normal is a direction and stays as it is, while a point is a place in the world and is
    // converted to pixels: 5 at scale 0.1 becomes 50.
    return PutReal(out, Normal ? (double)f : (double)(f / scale));
}
bool G_phy_collision_x(CScriptObject* o, int32_t i, RValue* out)
{
    return G_collision<false, false>(o, i, out, "phy_collision_x");
}
bool G_phy_collision_y(CScriptObject* o, int32_t i, RValue* out)
{
    return G_collision<false, true>(o, i, out, "phy_collision_y");
}
bool G_phy_col_normal_x(CScriptObject* o, int32_t i, RValue* out)
{
    return G_collision<true, false>(o, i, out, "phy_col_normal_x");
}
bool G_phy_col_normal_y(CScriptObject* o, int32_t i, RValue* out)
{
    return G_collision<true, true>(o, i, out, "phy_col_normal_y");
}

// ---- platform -----------------------------------------------------------------------------
bool G_display_aa(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_VariableDisplayAA);
}
bool G_delta_time(CScriptObject*, int32_t, RValue* out)
{
    // Reads 0 when no timing service has been installed, so code that multiplies by delta_time
    // stands still.
    return PutReal(out, g_VariableWorld.deltaTime ? (double)g_VariableWorld.deltaTime() : 0.0);
}
bool G_webgl_enabled(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, 1);
}

// ---- layers and sequences -----------------------------------------------------------------
bool G_layer(CScriptObject* o, int32_t, RValue* out)
{
    CInstance* inst = I(o);
    bool dynamic = false, ui = false;
    // Both flags start as false and the answer counts only when layerOf returns true. An instance
    // that is on no layer therefore reads -1, just like one on a layer made at run time.
    const bool on = g_VariableWorld.layerOf && g_VariableWorld.layerOf(inst, &dynamic, &ui);
    // A layer made at run time for a depth is no layer the game can name.
    return PutRef(out, REF_LAYER, on && !dynamic ? inst->i_layer : -1);
}
bool S_layer(CScriptObject* o, int32_t, RValue* v)
{
    CInstance* inst = I(o);
    const int32_t id = Arg_GetRefInRange(v, 0, REF_LAYER, 0, nullptr, true, false);
    // With the service present, the move is left to it entirely. Without it only the id is stored,
    // and no layer's contents are touched.
    if (g_VariableWorld.moveToLayer)
        g_VariableWorld.moveToLayer(inst, id);
    else
        inst->i_layer = id;
    return true;
}
bool G_on_ui_layer(CScriptObject* o, int32_t, RValue* out)
{
    bool dynamic = false, ui = false;
    const bool on = g_VariableWorld.layerOf && g_VariableWorld.layerOf(I(o), &dynamic, &ui);
    return Flag(out, on && ui);
}
bool G_sequence_instance(CScriptObject* o, int32_t, RValue* out)
{
    // The pointer is null when no sequence is attached, and that becomes undefined instead of a
    // struct.
    CScriptObject* s = I(o)->m_pSequenceInstance;
    return s ? PutStruct(out, s) : PutUndefined(out);
}
bool S_drawn_by_sequence(CScriptObject* o, int32_t, RValue* v)
{
    SetFlag(I(o), INSTANCE_DRAWN_BY_SEQUENCE, VXGB(v, 0));
    return true;
}
} // namespace

// Each call below takes the next id, so the order is part of the contract with the interpreter.
// Inserting, removing or moving one line renumbers every row after it, the global variables
// included. Alarm is 16, for example, because sixteen rows come before it.
void Variable_BuiltIn_RegisterInstance()
{
// The script name and both function names come from the same token, so a misspelt row fails to
// compile instead of being registered wrongly. RO passes a null setter, which makes
// Variable_BuiltIn_Add mark the row as not settable.
#define ROW(NAME) Variable_BuiltIn_Add(#NAME, G_##NAME, S_##NAME)
#define RO(NAME) Variable_BuiltIn_Add(#NAME, G_##NAME, nullptr)
#define SHARED(NAME) Variable_BuiltIn_AddShared(#NAME, G_##NAME)
    ROW(x);
    ROW(y);
    ROW(xprevious);
    ROW(yprevious);
    ROW(xstart);
    ROW(ystart);
    ROW(hspeed);
    ROW(vspeed);
    ROW(direction);
    ROW(speed);
    ROW(friction);
    ROW(gravity);
    ROW(gravity_direction);
    RO(in_collision_tree);
    RO(object_index);
    RO(id);
    ROW(alarm);
    ROW(solid);
    ROW(visible);
    RO(managed);
    RO(collision_space);
    ROW(persistent);
    ROW(depth);
    // Written out because the getter is a template and has no G_bbox_left to paste. The box is
    // stored as left, top, right, bottom but registered as left, right, top, bottom, so the edge
    // numbers run 0, 2, 1, 3.
    Variable_BuiltIn_Add("bbox_left", G_bbox<0>, nullptr);
    Variable_BuiltIn_Add("bbox_right", G_bbox<2>, nullptr);
    Variable_BuiltIn_Add("bbox_top", G_bbox<1>, nullptr);
    Variable_BuiltIn_Add("bbox_bottom", G_bbox<3>, nullptr);
    ROW(sprite_index);
    ROW(image_index);
    ROW(image_single);
    RO(image_number);
    // The numbers match the cases in G_sprite_dim: width, height, x offset, y offset. There are no
    // setters, so a script changes these through the sprite or the image scale.
    Variable_BuiltIn_Add("sprite_width", G_sprite_dim<0>, nullptr);
    Variable_BuiltIn_Add("sprite_height", G_sprite_dim<1>, nullptr);
    Variable_BuiltIn_Add("sprite_xoffset", G_sprite_dim<2>, nullptr);
    Variable_BuiltIn_Add("sprite_yoffset", G_sprite_dim<3>, nullptr);
    ROW(image_xscale);
    ROW(image_yscale);
    ROW(image_angle);
    ROW(image_alpha);
    ROW(image_blend);
    ROW(image_speed);
    ROW(mask_index);
    RO(path_index);
    ROW(path_position);
    ROW(path_positionprevious);
    ROW(path_speed);
    ROW(path_scale);
    ROW(path_orientation);
    ROW(path_endaction);
    ROW(timeline_index);
    ROW(timeline_position);
    ROW(timeline_speed);
    ROW(timeline_running);
    ROW(timeline_loop);
    // Shared rows must have getters that ignore their object argument, because they may be read
    // without an instance. The same holds for display_aa, delta_time and webgl_enabled.
    SHARED(async_load);
    SHARED(event_data);
    SHARED(iap_data);
    ROW(phy_rotation);
    ROW(phy_position_x);
    ROW(phy_position_y);
    ROW(phy_angular_velocity);
    ROW(phy_linear_velocity_x);
    ROW(phy_linear_velocity_y);
    ROW(phy_speed_x);
    ROW(phy_speed_y);
    ROW(phy_angular_damping);
    ROW(phy_linear_damping);
    ROW(phy_bullet);
    ROW(phy_fixed_rotation);
    ROW(phy_active);
    // From here to phy_col_normal_y the physics rows are read-only: these values are measured or
    // derived from the body, and no S_ function exists for them.
    RO(phy_mass);
    RO(phy_inertia);
    RO(phy_com_x);
    RO(phy_com_y);
    RO(phy_speed);
    RO(phy_dynamic);
    RO(phy_kinematic);
    RO(phy_sleeping);
    RO(phy_position_xprevious);
    RO(phy_position_yprevious);
    RO(phy_collision_points);
    RO(phy_collision_x);
    RO(phy_collision_y);
    RO(phy_col_normal_x);
    RO(phy_col_normal_y);
    SHARED(display_aa);
    SHARED(delta_time);
    SHARED(webgl_enabled);
    ROW(layer);
    RO(on_ui_layer);
    RO(in_sequence);
    RO(sequence_instance);
    ROW(drawn_by_sequence);
#undef ROW
#undef RO
#undef SHARED
}
