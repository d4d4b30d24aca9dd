// The instance record of saved games (see CInstance::Serialise in Instance.h), and
// the rule of which values read back are stored (Instance_Save.h).
//
// Every value is four bytes through the buffer's typed writes: s32, u32 or f32.
// Order: id, flags, object, sprite, image index, speed, x and y scale, angle,
// alpha, blend, mask, depth, x, y, xstart, ystart, xprevious, yprevious,
// direction, speed, friction, gravity direction, gravity, hspeed, vspeed, the box
// (left, right, top, bottom), persistent, visible, the 12 alarms, the path and
// timeline block's flag and its 13 values when set, the layer id, then the
// variable count and each variable as its id and its value in the binary value
// form. A value read back without what it refers to (a struct or accessor
// without its object, the vector kinds, iterators) is not stored.
#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/Instance_Save.h"

void CInstance::Serialise(IBuffer* buffer)
{
    if (!buffer) return;
    if (m_Instflags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(this, true);
    SaveWriter w{buffer};
    w.S32(i_id);
    w.U32(m_Instflags);
    w.S32(i_objectindex);
    w.S32(i_spriteindex);
    for (float f : {i_imageindex, i_imagespeed, i_imagescalex, i_imagescaley, i_imageangle, i_imagealpha})
        w.F32(f);
    w.U32(i_imageblend);
    w.S32(i_maskindex);
    for (float f : {i_depth, i_x, i_y, i_xstart, i_ystart, i_xprevious, i_yprevious, i_direction, i_speed,
                    i_friction, i_gravitydir, i_gravity, i_hspeed, i_vspeed, i_bbox[0], i_bbox[2], i_bbox[1],
                    i_bbox[3]})
        w.F32(f);
    w.S32((m_Instflags & INSTANCE_PERSISTENT) ? 1 : 0);
    w.S32((m_Instflags & INSTANCE_VISIBLE) ? 1 : 0);
    for (int32_t t : timer)
        w.S32(t);
    w.S32(pPath ? 1 : 0);
    if (const CPathTimelineState* p = pPath)
    {
        w.S32(p->i_pathindex);
        for (float f : {p->i_pathposition, p->i_pathpositionprevious, p->i_pathspeed, p->i_pathscale,
                        p->i_pathorientation})
            w.F32(f);
        w.S32(p->i_pathend);
        w.F32(p->i_pathxstart);
        w.F32(p->i_pathystart);
        w.S32(p->i_timelineindex);
        w.F32(p->i_timelineprevposition);
        w.F32(p->i_timelineposition);
        w.F32(p->i_timelinespeed);
    }
    w.S32(i_layer);
    w.S32(MemberCount());
    ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            w.S32(id);
            RValue_WriteBinary(cell, buffer);
        });
}

bool CInstance::Deserialise(IBuffer* buffer, bool link)
{
    if (!buffer) return false;
    SaveReader r{buffer};
    const int32_t id = r.S32();
    const uint32_t flags = r.U32();
    const int32_t object = r.S32();
    if (!r.ok) return false;
    i_id = id;
    m_Instflags = (m_Instflags & INSTANCE_ON_LAYER) | (flags & ~INSTANCE_ON_LAYER);
    SetObjectIndex(object, link && !(flags & INSTANCE_DEACTIVATED));
    i_lastImageNumber = -1;
    i_spriteindex = r.S32();
    RefreshDrawCount();
    Instance_NoteMayMove(this);
    for (float* f : {&i_imageindex, &i_imagespeed, &i_imagescalex, &i_imagescaley, &i_imageangle, &i_imagealpha})
        *f = r.F32();
    i_imageblend = r.U32();
    i_maskindex = r.S32();
    for (float* f : {&i_depth, &i_x, &i_y, &i_xstart, &i_ystart, &i_xprevious, &i_yprevious, &i_direction,
                     &i_speed, &i_friction, &i_gravitydir, &i_gravity, &i_hspeed, &i_vspeed, &i_bbox[0],
                     &i_bbox[2], &i_bbox[1], &i_bbox[3]})
        *f = r.F32();
    const bool persistent = r.Bool(), visible = r.Bool();
    m_Instflags = persistent ? (m_Instflags | INSTANCE_PERSISTENT) : (m_Instflags & ~INSTANCE_PERSISTENT);
    m_Instflags = visible ? (m_Instflags | INSTANCE_VISIBLE) : (m_Instflags & ~INSTANCE_VISIBLE);
    for (int32_t& t : timer)
        t = r.S32();
    if (r.Bool() && r.ok)
    {
        CPathTimelineState* p = PathState();
        if (!p) return false;
        p->i_pathindex = r.S32();
        for (float* f : {&p->i_pathposition, &p->i_pathpositionprevious, &p->i_pathspeed, &p->i_pathscale,
                         &p->i_pathorientation})
            *f = r.F32();
        p->i_pathend = r.S32();
        p->i_pathxstart = r.F32();
        p->i_pathystart = r.F32();
        p->i_timelineindex = r.S32();
        p->i_timelineprevposition = r.F32();
        p->i_timelineposition = r.F32();
        p->i_timelinespeed = r.F32();
        auto unit = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
        p->i_pathposition = unit(p->i_pathposition);
        p->i_pathpositionprevious = unit(p->i_pathpositionprevious);
    }
    i_layer = r.S32();
    // Each variable takes at least its id and its value's kind word.
    const int32_t n = r.ReadCount(8);
    if (!r.ok) return false;
    for (int32_t i = 0; i < n && r.ok; ++i)
    {
        const int32_t vid = r.S32();
        if (vid < 0) return false;
        const uint32_t at = buffer->Position();
        // Checked before it is read, so the value reader meets only whole values.
        if (!r.SkipValue()) return false;
        buffer->Seek(at);
        RValue v = RValue_Undefined();
        RValue_ReadBinary(&v, buffer);
        if (SavedValue_Kept(&v, true))
        {
            GCTempRoot held(this);
            if (RValue* cell = GetOrAddOwnMember(vid))
            {
                const uint32_t kept = cell->flags;
                const bool wasUnset = RValue_Kind(*cell) == RVK_Unset;
                Array_SetIndexed(cell, &v, this, ARRAY_INDEX_NONE);
                cell->flags = wasUnset ? 7 : kept;
            }
        }
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
    return r.ok;
}

bool SavedValue_Kept(const RValue* v, bool restoreAll)
{
    const uint32_t k = RValue_Kind(*v);
    const bool object = k == RVK_Struct || k == RVK_Accessor;
    // A queued load keeps its own structs and accessors. The binary form carries
    // no object either way, so one read back without its object is never stored
    // (nor are the vector kinds, which it does not carry at all).
    return !(object && !restoreAll) && !(object && !v->pObj) && k != RVK_Vec3 && k != RVK_Vec4 &&
           k != RVK_Vec44 && k != RVK_Iterator;
}
