// The rollback game-state format: writer and reader (see the header).
//
// Index: [SECTION] bytes, [SECTION] writing, [SECTION] reading values,
// [SECTION] reading instances and states, [SECTION] standalone values.
//
// Value record after the u32 kind word: real and bool f64; string text (a string
// without text as the one-character text 0x04); array an object header and, when
// new, s32 L and L values (an array value without storage: header 3, s32 0);
// pointer and int64 u64; undefined and null nothing; int32 s32; struct s32
// is-null, then s32 object kind, then for an instance s32 id (-1 for the instance
// being written) and s32 object index, for any other object a header and, when
// new, its body; ref s32 list index (a ref to an instance outside the saved set
// is written as an undefined value). Object header: u8 kind (0 new + s32 RefID,
// 1 existing + s32 RefID, 2 the instance being written, 3 an array without
// storage). Bodies: method s32 function index, s32 bound, the bound self; curve
// text, s32 channels, s32 flag, the channels; channel text, s32 type, s32
// iterations, s32 points, the points; point six f32; then every object's s32
// member count and its entries.
#include "Files/Rollback/Rollback_State.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace
{
constexpr uint32_t REF_INSTANCE_CODE = 0x4000001;
constexpr uint32_t RECORD_KEPT_FLAGS = INSTANCE_ON_LAYER | INSTANCE_IN_TREE;
// The flags a load never takes from a record: where the live instance is held
// (layer, collision tree, pending lists) and its life state.
constexpr uint32_t LIVE_FLAGS = INSTANCE_ON_LAYER | INSTANCE_IN_TREE | INSTANCE_OBJECT_CHANGED |
                                INSTANCE_ON_DEACTIVATED_LIST | INSTANCE_DEACTIVATED | INSTANCE_DEAD |
                                INSTANCE_MARKED | INSTANCE_SCHEDULED_DESTROY_EVENT;
// Values nest at most this deep, written and read alike: a hostile block (or a
// very long chain of structs) never runs the stack out.
constexpr int32_t MAX_DEPTH = ROLLBACK_MAX_DEPTH;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    char text[512];
    va_list a;
    va_start(a, fmt);
    vsnprintf(text, sizeof text, fmt, a);
    va_end(a);
    return text;
}

void Note(RollbackDeserializeContext* ctx, std::string text)
{
    // A damaged block could repeat one message per value: a few tell the story.
    if (ctx->messages.size() < 16) ctx->messages.push_back(std::move(text));
}

bool ReportShort(RollbackDeserializeContext* ctx, RollbackReader* r) __attribute__((noinline));
bool ReportShort(RollbackDeserializeContext* ctx, RollbackReader* r)
{
    if (!ctx->truncatedReported)
    {
        ctx->truncatedReported = true;
        Note(ctx, Format("Rollback state ends early (%d bytes, malformed input?).", (int)r->size));
    }
    return true;
}

// Once the bytes ran out, one message says where. In line: every field read
// asks, and the bytes seldom run out.
inline bool Short(RollbackDeserializeContext* ctx, RollbackReader* r)
{
    return !r->ok && ReportShort(ctx, r);
}

bool IsScheduled(const CInstance* i)
{
    return (i->m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED)) != 0;
}
} // namespace

// =============================================================================
// [SECTION] bytes
// =============================================================================

template <typename K> RollbackStampedMap<K>::~RollbackStampedMap()
{
    MemMgr_Free(m_slots);
}

template <typename K> void RollbackStampedMap<K>::Reset()
{
    m_count = 0;
    if (++m_stamp == 0)
    {
        // Once in four billion resets: the slots' old stamps would come round again.
        if (m_slots) memset((void*)m_slots, 0, sizeof(Slot) * ((size_t)m_mask + 1));
        m_stamp = 1;
    }
}

namespace
{
inline uint32_t StampedHash(const void* p)
{
    const uintptr_t a = (uintptr_t)p >> 4;
    return (uint32_t)(a ^ (a >> 29)) * 0x9E3779B1u;
}
inline uint32_t StampedHash(int32_t k)
{
    return (uint32_t)k * 0x9E3779B1u;
}
} // namespace

template <typename K> int32_t* RollbackStampedMap<K>::Find(K key) const
{
    if (!m_slots) return nullptr;
    for (uint32_t i = StampedHash(key) & m_mask;; i = (i + 1) & m_mask)
    {
        Slot& s = m_slots[i];
        if (s.stamp != m_stamp) return nullptr;
        if (s.key == key) return &s.value;
    }
}

template <typename K> bool RollbackStampedMap<K>::Grow()
{
    const uint32_t old = m_slots ? m_mask + 1 : 0;
    const uint32_t size = old ? old * 2 : 64;
    Slot* slots = (Slot*)MemMgr_Alloc(sizeof(Slot) * size);
    if (!slots) return false;
    Slot* was = m_slots;
    const uint32_t stamp = m_stamp;
    m_slots = slots;
    m_mask = size - 1;
    m_stamp = 1;
    m_count = 0;
    for (uint32_t i = 0; i < old; ++i)
        if (was[i].stamp == stamp) Set(was[i].key, was[i].value);
    MemMgr_Free(was);
    return true;
}

template <typename K> bool RollbackStampedMap<K>::Set(K key, int32_t value)
{
    if ((!m_slots || (uint32_t)(m_count + 1) * 2 > m_mask + 1) && !Grow()) return false;
    for (uint32_t i = StampedHash(key) & m_mask;; i = (i + 1) & m_mask)
    {
        Slot& s = m_slots[i];
        if (s.stamp != m_stamp)
        {
            s = Slot{key, value, m_stamp};
            ++m_count;
            return true;
        }
        if (s.key == key)
        {
            s.value = value;
            return true;
        }
    }
}

template class RollbackStampedMap<const void*>;
template class RollbackStampedMap<int32_t>;

RollbackWriter::~RollbackWriter()
{
    MemMgr_Free(data);
}

bool RollbackWriter::Grow(size_t n)
{
    if (failed) return false;
    size_t want = capacity ? capacity : 128;
    while (want < size + n)
        want *= 2;
    auto* grown = (uint8_t*)MemMgr_ReAlloc(data, want);
    if (!grown)
    {
        failed = true;
        return false;
    }
    data = grown;
    capacity = want;
    return true;
}

void RollbackWriter::Text(const char* s)
{
    if (!s) s = "";
    // Names are short: copied up to their NUL while the room lasts, without a
    // length taken first.
    for (size_t i = size; i < capacity; ++i)
        if ((data[i] = (uint8_t)*s++) == 0)
        {
            size = i + 1;
            return;
        }
    Raw(s - (capacity - size), strlen(s - (capacity - size)) + 1);
}

void RollbackWriter::Adopt(uint8_t* block, size_t blockCapacity)
{
    MemMgr_Free(data);
    data = block;
    capacity = block ? blockCapacity : 0;
    size = 0;
    failed = false;
}

uint8_t* RollbackWriter::Release(int32_t* length, size_t* blockCapacity)
{
    uint8_t* out = failed ? nullptr : data;
    if (failed) MemMgr_Free(data);
    // An empty block is still a block the caller frees.
    if (out && size == 0 && capacity == 0) out = nullptr;
    *length = out ? (int32_t)size : 0;
    if (blockCapacity) *blockCapacity = out ? capacity : 0;
    data = nullptr;
    size = capacity = 0;
    failed = false;
    return out;
}

void RollbackSerializeContext::Reset()
{
    nextRefId = 0;
    unindexed = nullptr;
    refs.Reset();
    instanceIndex.Reset();
    messages.clear();
    depth = 0;
    depthReported = false;
    membersTop = 0;
    if (++nameStamp == 0)
    {
        names.clear();
        nameStamp = 1;
    }
}

const RollbackDeserializeContext::Known* RollbackDeserializeContext::Object(int32_t refId) const
{
    const int32_t* at = objectIndex.Find(refId);
    return at ? &objects[(size_t)*at] : nullptr;
}

bool RollbackDeserializeContext::Record(int32_t refId, const Known& known)
{
    if (!objectIndex.Set(refId, (int32_t)objects.size())) return false;
    objects.push_back(known);
    return true;
}

void RollbackDeserializeContext::Reset()
{
    ids.clear();
    mapping = false;
    objectIndex.Reset();
    objects.clear();
    reused.Reset();
    pending.clear();
    messages.clear();
    truncatedReported = false;
    inspecting = false;
    depth = 0;
    keptTop = 0;
    ++load;
}

bool RollbackReader::Take(void* out, size_t n)
{
    if (!ok || n > Left())
    {
        ok = false;
        memset(out, 0, n);
        return false;
    }
    memcpy(out, data + pos, n);
    pos += n;
    return true;
}
bool RollbackReader::TextView(const char** text, size_t* length)
{
    if (!ok) return false;
    const void* end = memchr(data + pos, 0, Left());
    if (!end)
    {
        ok = false;
        return false;
    }
    *text = (const char*)data + pos;
    *length = (size_t)((const uint8_t*)end - (data + pos));
    pos += *length + 1;
    return true;
}

bool RollbackReader::Text(std::string* out)
{
    out->clear();
    if (!ok) return false;
    const void* end = memchr(data + pos, 0, Left());
    if (!end)
    {
        ok = false;
        return false;
    }
    const size_t n = (size_t)((const uint8_t*)end - (data + pos));
    out->assign((const char*)data + pos, n);
    pos += n + 1;
    return true;
}

// =============================================================================
// [SECTION] writing
// =============================================================================

namespace
{
void WriteCurvePoint(RollbackWriter* w, const CurvePoint* p)
{
    for (float f : {p->m_posx, p->m_value, p->m_inX, p->m_inY, p->m_outX, p->m_outY})
        w->F32(f);
}
} // namespace

void Rollback_WriteCurveChannel(RollbackWriter* w, const AnimationCurveChannel* c)
{
    w->Text(c->m_name);
    w->S32(c->m_type);
    w->S32(c->m_iterations);
    int32_t points = 0;
    for (SequenceObjectBase* p : c->m_points)
        points += p && p->m_objectKind == SEQK_POINT;
    w->S32(points);
    for (SequenceObjectBase* p : c->m_points)
        if (p && p->m_objectKind == SEQK_POINT) WriteCurvePoint(w, static_cast<const CurvePoint*>(p));
}

void Rollback_WriteVariables(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner,
                             CScriptObject* obj, int32_t* outCount)
{
    // This object's run of the shared list; a nested object's comes after it
    // (and goes again), so entries are read back by index, not by reference.
    // The list only grows: its entries are stored in place, without a push each.
    std::vector<std::pair<int32_t, RValue*>>& members = ctx->members;
    const size_t first = ctx->membersTop;
    const size_t most = obj ? (size_t)obj->MemberCount() : 0;
    if (members.size() < first + most) members.resize(first + most + 16);
    std::pair<int32_t, RValue*>* run = members.data() + first;
    size_t count = 0;
    if (obj)
        obj->ForEachMember(
            [&](int32_t id, RValue* cell)
            {
                if (count < most && RValue_Kind(*cell) != RVK_Unset) run[count++] = {id, cell};
            });
    // Member maps are small and mostly in id order already: insertion sort.
    for (size_t i = 1; i < count; ++i)
    {
        const std::pair<int32_t, RValue*> e = run[i];
        size_t j = i;
        for (; j > 0 && run[j - 1].first > e.first; --j)
            run[j] = run[j - 1];
        run[j] = e;
    }
    ctx->membersTop = first + count;
    w->S32((int32_t)count);
    for (size_t i = first; i < first + count; ++i)
    {
        const std::pair<int32_t, RValue*> entry = members[i];
        const RValue* v = entry.second;
        const size_t script = (size_t)(entry.first - 100000);
        if (entry.first >= 100000 && script < (1u << 20))
        {
            if (script >= ctx->names.size()) ctx->names.resize(script + 1);
            RollbackSerializeContext::Name& name = ctx->names[script];
            if (name.stamp != ctx->nameStamp)
            {
                name.text = Variable_GetName(entry.first);
                if (!name.text) name.text = "";
                name.length = (uint32_t)strlen(name.text);
                name.stamp = ctx->nameStamp;
                memset(name.head, 0, sizeof name.head);
                if (name.length < sizeof name.head) memcpy(name.head, name.text, name.length);
            }
            // A short name and a number, the most common entry, in one stretch of
            // room: the name's padded copy goes whole (what lies past its NUL is
            // written over next).
            if (name.length < sizeof name.head && RValue_Kind(*v) == RVK_Number && ctx->depth < MAX_DEPTH &&
                w->Reserve(sizeof name.head + 12))
            {
                uint8_t* at = w->data + w->size;
                memcpy(at, name.head, sizeof name.head);
                at += name.length + 1;
                const uint32_t word = v->kind;
                memcpy(at, &word, 4);
                memcpy(at + 4, &v->val, 8);
                w->size = (size_t)(at + 12 - w->data);
                continue;
            }
            w->Raw(name.text, (size_t)name.length + 1);
        }
        else
            w->Text(Variable_GetName(entry.first));
        // Numbers, most members, need none of the nesting's bookkeeping.
        if (RValue_Kind(*v) == RVK_Number && ctx->depth < MAX_DEPTH && w->Reserve(12))
        {
            w->Put<uint32_t>(v->kind);
            w->Put<double>(v->val);
        }
        else
            Rollback_WriteValue(ctx, w, owner, v);
    }
    ctx->membersTop = first;
    if (outCount) *outCount = (int32_t)count;
}

bool Rollback_WriteObjectHeader(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner,
                                const void* object)
{
    if (owner && object == static_cast<const CScriptObject*>(owner))
    {
        w->U8(ROLLBACK_REF_SELF);
        return true;
    }
    if (const int32_t* known = ctx->refs.Find(object))
    {
        w->U8(ROLLBACK_REF_EXISTING);
        w->S32(*known);
        return true;
    }
    const int32_t id = ctx->nextRefId++;
    ctx->refs.Set(object, id);
    w->U8(ROLLBACK_REF_NEW);
    w->S32(id);
    return false;
}

void Rollback_WriteObject(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner, const RValue* v)
{
    CScriptObject* obj = v->pObj;
    if (!obj)
    {
        w->S32(1);
        return;
    }
    w->S32(0);
    const int32_t kind = obj->m_objectKind;
    w->S32(kind);
    if (kind == OBJK_Instance)
    {
        // Instances are saved in their own records only.
        w->S32(obj == owner ? -1 : obj->InstanceId());
        w->S32(obj->InstanceObjectIndex());
        return;
    }
    if (Rollback_WriteObjectHeader(ctx, w, owner, obj)) return;
    switch (kind)
    {
    case OBJK_Method:
    {
        auto* m = static_cast<CMethodObject*>(obj);
        w->S32(Method_GetFunctionIndex(v));
        const bool bound = m->IsBound();
        w->S32(bound ? 1 : 0);
        if (bound) Rollback_WriteValue(ctx, w, owner, &m->m_boundSelf);
        break;
    }
    case SEQK_CURVE:
    {
        auto* c = static_cast<AnimationCurve*>(obj);
        w->Text(c->m_name);
        int32_t channels = 0;
        for (SequenceObjectBase* ch : c->m_channels)
            channels += ch && ch->m_objectKind == SEQK_CHANNEL;
        w->S32(channels);
        w->S32(c->m_fromArchive);
        for (SequenceObjectBase* ch : c->m_channels)
            if (ch && ch->m_objectKind == SEQK_CHANNEL)
                Rollback_WriteCurveChannel(w, static_cast<AnimationCurveChannel*>(ch));
        break;
    }
    case SEQK_CHANNEL: Rollback_WriteCurveChannel(w, static_cast<AnimationCurveChannel*>(obj)); break;
    case SEQK_POINT: WriteCurvePoint(w, static_cast<CurvePoint*>(obj)); break;
    default: break;
    }
    Rollback_WriteVariables(ctx, w, owner, obj, nullptr);
}

namespace
{
void WriteValueAt(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner, const RValue* v);
} // namespace

void Rollback_WriteValue(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner, const RValue* v)
{
    if (ctx->depth >= MAX_DEPTH)
    {
        if (!ctx->depthReported)
        {
            ctx->depthReported = true;
            ctx->messages.push_back(
                Format("Rollback state nests values deeper than %d; the deeper ones are saved as undefined.",
                       MAX_DEPTH));
        }
        w->U32(RVK_Undefined);
        return;
    }
    ++ctx->depth;
    WriteValueAt(ctx, w, owner, v);
    --ctx->depth;
}

namespace
{
void WriteValueAt(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner, const RValue* v)
{
    const uint32_t word = v->kind;
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool:
        w->U32(word);
        w->F64(v->val);
        return;
    case RVK_String:
        w->U32(word);
        if (v->pStr && v->pStr->text)
            w->Text(v->pStr->text);
        else
            w->Text("\x04");
        return;
    case RVK_Array:
        w->U32(word);
        if (!v->pArr)
        {
            w->U8(ROLLBACK_REF_MISSING_ARRAY);
            w->S32(0);
            return;
        }
        if (Rollback_WriteObjectHeader(ctx, w, owner, v->pArr)) return;
        w->S32(v->pArr->length);
        for (int32_t i = 0; i < v->pArr->length; ++i)
            Rollback_WriteValue(ctx, w, owner, &v->pArr->items[i]);
        return;
    case RVK_Ptr:
    case RVK_Int64:
        w->U32(word);
        w->U64((uint64_t)v->v64);
        return;
    case RVK_Undefined:
    case RVK_Null: w->U32(word); return;
    case RVK_Int32:
        w->U32(word);
        w->S32(v->v32);
        return;
    case RVK_Struct:
        w->U32(word);
        Rollback_WriteObject(ctx, w, owner, v);
        return;
    case RVK_Ref:
    {
        const int32_t index = Ref_Index(*v);
        if (ctx->instanceIndex.Empty() && ctx->unindexed)
        {
            // The list's ids are indexed when the first reference needs them.
            const std::vector<CInstance*>& list = *ctx->unindexed;
            ctx->unindexed = nullptr;
            for (size_t i = 0; i < list.size(); ++i)
                ctx->instanceIndex.Set(list[i]->i_id, (int32_t)i);
        }
        if (ctx->instanceIndex.Empty())
        {
            w->U32(word);
            w->S32(index);
            return;
        }
        const int32_t* at = ctx->instanceIndex.Find(index);
        if (!at)
        {
            w->U32(RVK_Undefined);
            return;
        }
        w->U32(word);
        w->S32(*at);
        return;
    }
    default:
        w->U32(word);
        ctx->messages.push_back(
            Format("Can't serialize RValue with kind=%d (%s).", (int)word, RValue_GetKindName(v)));
        return;
    }
}

} // namespace

namespace
{
// Fixed-size fields stored through a local cursor into room made beforehand:
// the writer's size is not stored and read back between them.
struct FieldCursor
{
    uint8_t* p;
    template <typename T> void Put(T v)
    {
        memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
};
} // namespace

void Rollback_WriteInstance(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* inst)
{
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    if (!w->Reserve(ROLLBACK_RECORD_FIXED_PATH)) return;
    FieldCursor c{w->data + w->size};
    c.Put<uint32_t>(inst->m_Instflags & ~RECORD_KEPT_FLAGS);
    c.Put<int32_t>(inst->i_objectindex);
    c.Put<int32_t>(inst->i_spriteindex);
    for (float f : {inst->i_sequencePos, inst->i_lastSequencePos, inst->i_sequenceDir, inst->i_imageindex,
                    inst->i_imagespeed, inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle,
                    inst->i_imagealpha})
        c.Put(f);
    c.Put<uint32_t>(inst->i_imageblend);
    c.Put<int32_t>(inst->i_maskindex);
    for (float f : {inst->i_depth, inst->i_x, inst->i_y, inst->i_xstart, inst->i_ystart, inst->i_xprevious,
                    inst->i_yprevious, inst->i_direction, inst->i_speed, inst->i_friction, inst->i_gravitydir,
                    inst->i_gravity, inst->i_hspeed, inst->i_vspeed, inst->i_bbox[0], inst->i_bbox[2],
                    inst->i_bbox[1], inst->i_bbox[3]})
        c.Put(f);
    c.Put<int32_t>((inst->m_Instflags & INSTANCE_PERSISTENT) ? 1 : 0);
    for (int32_t t : inst->timer)
        c.Put(t);
    if (const CPathTimelineState* p = inst->pPath)
    {
        c.Put<int32_t>(1);
        c.Put<int32_t>(p->i_pathindex);
        for (float f : {p->i_pathposition, p->i_pathpositionprevious, p->i_pathspeed, p->i_pathscale,
                        p->i_pathorientation})
            c.Put(f);
        c.Put<int32_t>(p->i_pathend);
        c.Put(p->i_pathxstart);
        c.Put(p->i_pathystart);
        c.Put<int32_t>(p->i_timelineindex);
        c.Put(p->i_timelineprevposition);
        c.Put(p->i_timelineposition);
        c.Put(p->i_timelinespeed);
    }
    else
        c.Put<int32_t>(0);
    c.Put<int16_t>(inst->m_nMouseOver);
    c.Put(inst->i_lastImageNumber);
    w->size = (size_t)(c.p - w->data);
    Rollback_WriteVariables(ctx, w, inst, inst, nullptr);
}

void Rollback_CollectInstances(std::vector<CInstance*>* out)
{
    out->clear();
    CInstanceIterator it;
    it.Init(-3, nullptr, nullptr, false);
    for (CScriptObject* o = it.Get(); o; it.Next(), o = it.Get())
    {
        auto* inst = static_cast<CInstance*>(o);
        if ((inst->m_Instflags & INSTANCE_MANAGED) && !IsScheduled(inst) &&
            !(inst->m_Instflags & INSTANCE_DEACTIVATED))
            out->push_back(inst);
    }
}

namespace
{
// The blocks the states were written into, given back for the next states: a
// session keeps a ring of a few frames' states and gives one back for each it
// saves, so once the ring is full every save writes into pages already there.
// Blocks of other makers (compressed states, ones the session allocated) are
// freed as before. Main thread only, as the rollback frame is.
struct BlockPool
{
    static constexpr int32_t ISSUED = 64, SPARE = 8;
    struct Block
    {
        uint8_t* data;
        size_t capacity;
    };
    Block issued[ISSUED] = {}; // handed out, with their capacities
    int32_t issuedCount = 0;
    Block spare[SPARE] = {}; // given back, ready for the next state
    int32_t spareCount = 0;

    // The spare block of the largest capacity (none: null).
    Block Take()
    {
        if (spareCount == 0) return {nullptr, 0};
        int32_t best = 0;
        for (int32_t i = 1; i < spareCount; ++i)
            if (spare[i].capacity > spare[best].capacity) best = i;
        const Block b = spare[best];
        spare[best] = spare[--spareCount];
        return b;
    }
    void Issue(uint8_t* data, size_t capacity)
    {
        if (data && issuedCount < ISSUED) issued[issuedCount++] = {data, capacity};
    }
    // False for a block the pool did not hand out.
    bool GiveBack(uint8_t* data)
    {
        for (int32_t i = 0; i < issuedCount; ++i)
            if (issued[i].data == data)
            {
                const Block b = issued[i];
                issued[i] = issued[--issuedCount];
                if (spareCount < SPARE)
                    spare[spareCount++] = b;
                else
                    MemMgr_Free(b.data);
                return true;
            }
        return false;
    }
};
BlockPool g_blocks;

// What every save reuses: the instance list, the context and its maps.
struct SaveScratch
{
    std::vector<CInstance*> list;
    RollbackSerializeContext ctx;
    bool busy = false;
};
SaveScratch g_save;

void WriteInto(RollbackWriter* w, uint8_t** block, int32_t* length)
{
    size_t capacity = 0;
    *block = w->Release(length, &capacity);
    g_blocks.Issue(*block, capacity);
}

void AdoptSpare(RollbackWriter* w)
{
    const BlockPool::Block b = g_blocks.Take();
    if (b.data) w->Adopt(b.data, b.capacity);
}
} // namespace

void Rollback_SaveState(uint64_t frame, uint8_t** block, int32_t* length, uint8_t** ids, int32_t* idsLength,
                        std::vector<std::string>* messages)
{
    // A save inside a save (a destroy event's script during a load's cleanup,
    // say) gets its own scratch.
    SaveScratch local;
    SaveScratch& sc = g_save.busy ? local : g_save;
    sc.busy = true;
    std::vector<CInstance*>& list = sc.list;
    Rollback_CollectInstances(&list);
    RollbackSerializeContext& ctx = sc.ctx;
    ctx.Reset();
    // The state takes the largest block given back, its id list the next.
    RollbackWriter w, idw;
    AdoptSpare(&w);
    AdoptSpare(&idw);
    idw.S32((int32_t)list.size());
    ctx.unindexed = &list;
    if (idw.Reserve(4 * list.size()))
        for (CInstance* inst : list)
            idw.Put<int32_t>(inst->i_id);
    w.U64(frame);
    w.S32(Room_GetCurrentIndex());
    w.S32((int32_t)list.size());
    for (CInstance* inst : list)
        Rollback_WriteInstance(&ctx, &w, inst);
    ByteBlock* input = RollbackInput_PreviousCombined();
    if (input->size) w.Raw(ByteBlock_Data(input), (size_t)input->size);
    CRandomState rs;
    Random_SaveState(&rs);
    w.Raw(rs.words, sizeof rs.words);
    w.U32((uint32_t)rs.index);
    w.U32((uint32_t)rs.seed);
    WriteInto(&w, block, length);
    WriteInto(&idw, ids, idsLength);
    if (messages)
        for (std::string& m : ctx.messages)
            messages->push_back(std::move(m));
    ctx.messages.clear();
    sc.busy = false;
}

void Rollback_FreeBlock(uint8_t* block)
{
    if (block && !g_blocks.GiveBack(block)) MemMgr_Free(block);
}

// =============================================================================
// [SECTION] reading values
// =============================================================================

namespace
{
// The value a cell is set to, after what it held is released.
void Clear(RValue* out)
{
    // Most cells are emptied before they are read into: nothing to release.
    if (RValue_Kind(*out) != RVK_Undefined) RValue_Free(out);
    *out = RValue_Undefined();
}

void SetStruct(RValue* out, CScriptObject* obj, CScriptObject* holder)
{
    Clear(out);
    if (!obj) return;
    out->pObj = obj;
    out->kind = RVK_Struct;
    if (holder) GC_WriteBarrier(holder, obj);
}

// A scratch struct that takes a body whose object could not be made (the stream
// stays aligned); left to the collector.
CScriptObject* RollbackScratch()
{
    return CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
}

} // namespace

// A value read into a member of a rooted scratch struct and dropped: what it
// makes is reachable while it is read.
void ReadDiscard(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner)
{
    CScriptObject* scratch = RollbackScratch();
    if (!scratch)
    {
        r->ok = false;
        return;
    }
    GCTempRoot held(scratch);
    RValue* cell = scratch->GetOrAddMemberById(0);
    if (!cell)
    {
        r->ok = false;
        return;
    }
    *cell = RValue_Undefined();
    Rollback_ReadValue(ctx, r, owner, scratch, cell);
}

namespace
{
CScriptObject* NewPlainStruct(RValue* out, CScriptObject* holder)
{
    CScriptObject* obj = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!obj) return nullptr;
    SetStruct(out, obj, holder);
    Struct_InitObject(out);
    obj->m_className = "___struct___";
    return obj;
}

void ReadCurvePoint(RollbackReader* r, CurvePoint* p)
{
    for (float* f : {&p->m_posx, &p->m_value, &p->m_inX, &p->m_inY, &p->m_outX, &p->m_outY})
        *f = r->F32();
}

constexpr size_t POINT_BYTES = 24, CHANNEL_MIN_BYTES = 1 + 12, MEMBER_MIN_BYTES = 1 + 4;

void ReadChannelBody(RollbackDeserializeContext* ctx, RollbackReader* r, AnimationCurveChannel* c)
{
    std::string name;
    r->Text(&name);
    MemMgr_Free(c->m_name);
    c->m_name = (char*)MemMgr_Alloc(name.size() + 1);
    if (c->m_name) memcpy(c->m_name, name.c_str(), name.size() + 1);
    c->m_type = r->S32();
    c->m_iterations = r->S32();
    const int32_t points = r->S32();
    if (Short(ctx, r)) return;
    if (!r->Count(points, POINT_BYTES))
    {
        Note(ctx, Format("Rollback curve channel holds %d points, more than the data (malformed input?).",
                         points));
        r->ok = false;
        return;
    }
    for (int32_t i = 0; i < points; ++i)
    {
        auto* p = new CurvePoint();
        GC_WriteBarrier(c, p);
        c->m_points.push_back(p);
        ReadCurvePoint(r, p);
    }
    c->DropSamples();
    c->MarkChanged();
}

void ReadCurveBody(RollbackDeserializeContext* ctx, RollbackReader* r, AnimationCurve* c)
{
    std::string name;
    r->Text(&name);
    MemMgr_Free(c->m_name);
    c->m_name = (char*)MemMgr_Alloc(name.size() + 1);
    if (c->m_name) memcpy(c->m_name, name.c_str(), name.size() + 1);
    const int32_t channels = r->S32();
    c->m_fromArchive = (uint8_t)r->S32();
    if (Short(ctx, r)) return;
    if (!r->Count(channels, CHANNEL_MIN_BYTES))
    {
        Note(ctx,
             Format("Rollback curve holds %d channels, more than the data (malformed input?).", channels));
        r->ok = false;
        return;
    }
    for (int32_t i = 0; i < channels && r->ok; ++i)
    {
        auto* ch = new AnimationCurveChannel();
        GC_WriteBarrier(c, ch);
        c->m_channels.push_back(ch);
        ReadChannelBody(ctx, r, ch);
    }
    c->MarkChanged();
}

const char* KindText(int32_t kind)
{
    return kind == OBJK_ArrayOwner ? "array" : kind == OBJK_Method ? "method" : "object";
}
} // namespace

namespace
{
// The plain struct the cell held before, when the read may make it the one it
// restores: a struct as the read makes them (the class, the base prototype),
// not already taken by this block. Its members are then read exactly, so it
// ends as a new one would, without an allocation and the garbage of the old.
CScriptObject* ReusableStruct(RollbackDeserializeContext* ctx)
{
    const RValue* previous = ctx->previous;
    if (!previous || RValue_Kind(*previous) != RVK_Struct || !previous->pObj) return nullptr;
    CScriptObject* o = previous->pObj;
    if (o->m_objectKind != OBJK_Struct || !o->IsExtensible() || o->m_tableSlot < 0 ||
        (o->m_flags & (OBJF_STATICS | OBJF_DYING | OBJF_FREE | OBJF_LOCALS)))
        return nullptr;
    if (!o->m_className || strcmp(o->m_className, "___struct___") != 0) return nullptr;
    if (o->m_prototype != Struct_GetBasePrototype() || ctx->reused.Find(o)) return nullptr;
    return ctx->reused.Set(o, 1) ? o : nullptr;
}
} // namespace

CScriptObject* Rollback_CreateObjectOfKind(RollbackDeserializeContext* ctx, RValue* out, int32_t kind,
                                           CScriptObject* owner)
{
    CScriptObject* holder = owner;
    switch (kind)
    {
    case OBJK_Struct:
        if (CScriptObject* again = ReusableStruct(ctx))
        {
            SetStruct(out, again, holder);
            return again;
        }
        return NewPlainStruct(out, holder);
    case SEQK_CURVE:
    {
        // A state read only to be looked at leaves the game's curve table alone.
        AnimationCurve* c = ctx->inspecting ? new AnimationCurve() : g_AnimCurveManager.CreateCurve();
        SetStruct(out, c, holder);
        return c;
    }
    case SEQK_CHANNEL:
    {
        auto* c = new AnimationCurveChannel();
        SetStruct(out, c, holder);
        return c;
    }
    case SEQK_POINT:
    {
        auto* p = new CurvePoint();
        SetStruct(out, p, holder);
        return p;
    }
    default:
        Note(ctx, Format("No idea how to create OBJECT_KIND=%d.", kind));
        Clear(out);
        return nullptr;
    }
}

namespace
{
// What follows a header: nothing, or the body of obj (null: a body to skip into
// scratch).
struct HeaderResult
{
    bool body;
    CScriptObject* obj;
};

void ReadBody(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner, CScriptObject* obj,
              int32_t kind)
{
    if (!obj) obj = RollbackScratch();
    if (!obj)
    {
        r->ok = false;
        return;
    }
    GCTempRoot held(obj);
    if (kind == SEQK_CURVE && obj->m_objectKind == SEQK_CURVE)
        ReadCurveBody(ctx, r, static_cast<AnimationCurve*>(obj));
    else if (kind == SEQK_CHANNEL && obj->m_objectKind == SEQK_CHANNEL)
        ReadChannelBody(ctx, r, static_cast<AnimationCurveChannel*>(obj));
    else if (kind == SEQK_POINT && obj->m_objectKind == SEQK_POINT)
        ReadCurvePoint(r, static_cast<CurvePoint*>(obj));
    else if (kind == SEQK_CURVE || kind == SEQK_CHANNEL || kind == SEQK_POINT)
    {
        // The object could not be made: its body is read into throwaway ones,
        // held while they are read and then left to the collector.
        SequenceObjectBase* spare = kind == SEQK_CURVE     ? (SequenceObjectBase*)new AnimationCurve()
                                    : kind == SEQK_CHANNEL ? (SequenceObjectBase*)new AnimationCurveChannel()
                                                           : (SequenceObjectBase*)new CurvePoint();
        GCTempRoot keep(spare);
        if (kind == SEQK_CURVE)
            ReadCurveBody(ctx, r, static_cast<AnimationCurve*>(spare));
        else if (kind == SEQK_CHANNEL)
            ReadChannelBody(ctx, r, static_cast<AnimationCurveChannel*>(spare));
        else
            ReadCurvePoint(r, static_cast<CurvePoint*>(spare));
    }
    // A struct read into again keeps none of its old members.
    Rollback_ReadVariables(ctx, r, owner, obj, ctx->reused.Find(obj) != nullptr);
}

HeaderResult ReadHeader(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner,
                        CScriptObject* ownerObject, RValue* out, int32_t expected)
{
    const uint8_t hk = r->U8();
    if (Short(ctx, r)) return {false, nullptr};
    switch (hk)
    {
    case ROLLBACK_REF_NEW:
    {
        const int32_t refId = r->S32();
        if (Short(ctx, r)) return {false, nullptr};
        const bool fresh = refId >= 0 && !ctx->Object(refId);
        if (!fresh) Note(ctx, Format("RefID %d is given twice (malformed input?).", refId));
        CScriptObject* obj = nullptr;
        RefArray* array = nullptr;
        if (expected == OBJK_ArrayOwner)
        {
            Clear(out);
            array = RefArray_Create();
            if (array)
            {
                array->ownerTag = VM_ArrayOwner;
                out->kind = RVK_Array;
                out->pArr = array;
                obj = array->owner;
                if (ownerObject && obj) GC_WriteBarrier(ownerObject, obj);
            }
        }
        else if (expected == OBJK_Method)
        {
            const int32_t function = r->S32();
            const int32_t bound = r->S32();
            if (Short(ctx, r)) return {false, nullptr};
            CScriptObject* context = ownerObject ? ownerObject : RollbackScratch();
            if (context && Function_IsValidIndex(function))
            {
                // Made bound (a fresh object, never the shared unbound one), then
                // bound as the record says.
                GCTempRoot keep(context);
                RValue args[2];
                args[0].pObj = context;
                args[0].flags = 0;
                args[0].kind = RVK_Struct;
                args[1] = RValue_Real(function);
                Clear(out);
                F_Method(*out, context, context, 2, args);
                if (RValue_Kind(*out) == RVK_Struct && out->pObj && out->pObj->m_objectKind == OBJK_Method)
                    obj = out->pObj;
                // out is a cell of ownerObject, which may be older than the method.
                if (obj && ownerObject) GC_WriteBarrier(ownerObject, obj);
            }
            else
                Note(ctx, Format("Method of function %d cannot be made (malformed input?).", function));
            if (obj && fresh) ctx->Record(refId, {OBJK_Method, obj, nullptr});
            auto* m = static_cast<CMethodObject*>(obj);
            if (bound == 1 && m)
            {
                // Read in place: the method holds what the read makes.
                Rollback_ReadValue(ctx, r, owner, m, &m->m_boundSelf);
                CScriptObject* self =
                    RValue_Kind(m->m_boundSelf) == RVK_Struct ? m->m_boundSelf.pObj : nullptr;
                m->m_boundSelf = RValue_Undefined();
                m->m_boundSelf.kind = RVK_Unset;
                m->Bind(self);
            }
            else if (bound == 1)
                ReadDiscard(ctx, r, owner);
            else if (m)
                m->Bind(nullptr);
            return {true, obj};
        }
        else
            obj = Rollback_CreateObjectOfKind(ctx, out, expected, ownerObject);
        if (obj && fresh) ctx->Record(refId, {expected, obj, array});
        return {true, obj};
    }
    case ROLLBACK_REF_EXISTING:
    {
        const int32_t refId = r->S32();
        if (Short(ctx, r)) return {false, nullptr};
        const RollbackDeserializeContext::Known* known = ctx->Object(refId);
        if (!known)
        {
            Note(ctx, Format("RefID %d has no object (malformed input?).", refId));
            Clear(out);
            return {false, nullptr};
        }
        const bool arrayWanted = expected == OBJK_ArrayOwner;
        if ((known->kind == OBJK_ArrayOwner) != arrayWanted || (!arrayWanted && known->kind != expected))
        {
            Note(ctx, Format("RefID %d names an %s where an %s was expected (malformed input?).", refId,
                             KindText(known->kind), KindText(expected)));
            Clear(out);
            return {false, nullptr};
        }
        if (arrayWanted)
        {
            RefArray* shared = known->array;
            Clear(out);
            out->kind = RVK_Array;
            out->pArr = shared;
            // One more holder of the record (a restored copy-on-write array
            // counts its holders as any other).
            if (shared && g_ArrayCopyOnWrite) ++shared->refCount;
            if (ownerObject && shared) GC_WriteBarrier(ownerObject, shared->owner);
        }
        else
            SetStruct(out, known->object, ownerObject);
        return {false, nullptr};
    }
    case ROLLBACK_REF_SELF:
        if (expected == OBJK_ArrayOwner || !owner)
        {
            Note(ctx, Format("Rollback state names its instance where an %s was expected (malformed input?).",
                             KindText(expected)));
            Clear(out);
        }
        else
            SetStruct(out, owner, ownerObject);
        return {false, nullptr};
    case ROLLBACK_REF_MISSING_ARRAY:
        if (expected == OBJK_ArrayOwner)
        {
            Clear(out);
            RefArray* a = RefArray_Create();
            if (a)
            {
                a->ownerTag = VM_ArrayOwner;
                out->kind = RVK_Array;
                out->pArr = a;
                if (ownerObject) GC_WriteBarrier(ownerObject, a->owner);
            }
            return {true, a ? a->owner : nullptr};
        }
        return {true, Rollback_CreateObjectOfKind(ctx, out, expected, ownerObject)};
    default:
        Note(ctx, Format("Invalid ReferenceKind %d (malformed input?).", hk));
        Clear(out);
        // Nothing after it can be placed: the rest of the block is not read.
        r->ok = false;
        ctx->truncatedReported = true;
        return {false, nullptr};
    }
}

void ReadArrayBody(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner, RValue* out)
{
    const int32_t n = r->S32();
    if (Short(ctx, r)) return;
    if (!r->Count(n, 4))
    {
        Note(ctx, Format("Rollback array holds %d elements, more than the data (malformed input?).", n));
        r->ok = false;
        ctx->truncatedReported = true;
        return;
    }
    RefArray* a = RValue_Kind(*out) == RVK_Array ? out->pArr : nullptr;
    if (a && n > 0 && !RefArray_Reserve(a, n)) a = nullptr;
    if (a) a->length = n;
    CScriptObject* holder = a ? a->owner : nullptr;
    for (int32_t i = 0; i < n && r->ok; ++i)
    {
        if (a)
        {
            RValue* cell = &a->items[i];
            *cell = RValue_Real(0);
            const size_t before = ctx->pending.size();
            Rollback_ReadValue(ctx, r, owner, holder, cell);
            for (size_t p = before; p < ctx->pending.size(); ++p)
                if (!ctx->pending[p].array && !ctx->pending[p].holder && ctx->pending[p].memberId == -2)
                {
                    ctx->pending[p].array = a;
                    ctx->pending[p].element = i;
                    ctx->pending[p].memberId = -1;
                }
        }
        else
            ReadDiscard(ctx, r, owner);
    }
}

void ReadObjectValue(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner,
                     CScriptObject* ownerObject, RValue* out)
{
    const int32_t isNull = r->S32();
    if (Short(ctx, r)) return;
    if (isNull)
    {
        Clear(out);
        out->kind = RVK_Struct; // a struct value without an object
        return;
    }
    const int32_t kind = r->S32();
    if (Short(ctx, r)) return;
    if (kind == OBJK_Instance)
    {
        const int32_t id = r->S32();
        const int32_t objectIndex = r->S32();
        if (Short(ctx, r)) return;
        if (id == -1)
        {
            SetStruct(out, owner, ownerObject);
            return;
        }
        CInstance* found = VM_FindInstanceById(id);
        if (found && !(found->m_Instflags & INSTANCE_DEAD))
        {
            SetStruct(out, found, ownerObject);
            return;
        }
        Clear(out);
        if (ctx->mapping)
            // Where the value lives is filled in by the caller that owns the cell.
            ctx->pending.push_back({nullptr, -2, nullptr, 0, id, objectIndex});
        return;
    }
    const HeaderResult h = ReadHeader(ctx, r, owner, ownerObject, out, kind);
    if (h.body) ReadBody(ctx, r, owner, h.obj, kind);
}
} // namespace

bool Rollback_ReadValue(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner,
                        CScriptObject* ownerObject, RValue* out)
{
    // The cell's old value is this read's alone: what it reads inside (elements,
    // members) has its own.
    RValue* previous = ctx->previous;
    ctx->previous = nullptr;
    const uint32_t word = r->U32();
    if (Short(ctx, r))
    {
        Clear(out);
        return true;
    }
    // One level more than the writer nests: the undefined it writes at the limit.
    if (ctx->depth > MAX_DEPTH)
    {
        Note(ctx, Format("Rollback state nests values deeper than %d (malformed input?).", MAX_DEPTH));
        Clear(out);
        r->ok = false;
        ctx->truncatedReported = true;
        return true;
    }
    ++ctx->depth;
    const uint32_t kind = word & RVK_MASK;
    switch (kind)
    {
    case RVK_Number:
    case RVK_Bool:
    {
        const double d = r->F64();
        Clear(out);
        if (Short(ctx, r)) break;
        out->val = d;
        out->kind = kind;
        break;
    }
    case RVK_String:
    {
        const char* text = nullptr;
        size_t n = 0;
        Clear(out);
        if (!r->TextView(&text, &n))
        {
            Short(ctx, r);
            break;
        }
        // The same text the cell held is the same string again.
        if (previous && RValue_Kind(*previous) == RVK_String && previous->pStr && previous->pStr->text &&
            (size_t)previous->pStr->Length() == n && memcmp(previous->pStr->text, text, n) == 0)
        {
            *out = *previous;
            out->flags = 0;
            *previous = RValue_Undefined();
            break;
        }
        RValue_MakeString(out, text); // the block holds its NUL
        break;
    }
    case RVK_Array:
    {
        const HeaderResult h = ReadHeader(ctx, r, owner, ownerObject, out, OBJK_ArrayOwner);
        if (h.body) ReadArrayBody(ctx, r, owner, out);
        break;
    }
    case RVK_Ptr:
    case RVK_Int64:
    {
        const uint64_t v = r->U64();
        Clear(out);
        if (Short(ctx, r)) break;
        out->v64 = (int64_t)v;
        out->kind = kind;
        break;
    }
    case RVK_Undefined:
    case RVK_Null:
        Clear(out);
        out->kind = kind;
        break;
    case RVK_Int32:
    {
        const int32_t v = r->S32();
        Clear(out);
        if (Short(ctx, r)) break;
        out->v32 = v;
        out->kind = kind;
        break;
    }
    case RVK_Struct:
        ctx->previous = previous; // for the struct's own header, and taken there
        ReadObjectValue(ctx, r, owner, ownerObject, out);
        ctx->previous = nullptr;
        break;
    case RVK_Ref:
    {
        int32_t id = r->S32();
        Clear(out);
        if (Short(ctx, r)) break;
        if (ctx->mapping)
        {
            if (id >= 0 && (size_t)id < ctx->ids.size())
                id = ctx->ids[(size_t)id];
            else
                Note(ctx,
                     Format(
                         "Instance mapping is enabled but we tried to deserialise an out of range index. %d "
                         "is not in [0, %d].",
                         id, (int)ctx->ids.size()));
        }
        out->v64 = Ref_Make(REF_INSTANCE_CODE, id);
        out->kind = RVK_Ref;
        break;
    }
    default:
        Note(ctx, "Invalid RValue in deserialisation.");
        Clear(out);
        break;
    }
    --ctx->depth;
    return true;
}

namespace
{
// The variable id of a member entry's name: the id the entry at the same place
// of the last list had when the name is the same (objects of one kind list the
// same names in the same order), else looked up and kept for the next list.
int32_t EntryId(RollbackDeserializeContext* ctx, size_t place, const char* name, size_t length)
{
    // By nesting depth too: an instance's list and its structs' lists alternate.
    constexpr size_t PLACES = 64, DEPTHS = 4;
    const size_t depth = ctx->depth < 0 ? 0 : (size_t)ctx->depth;
    if (place >= PLACES || depth >= DEPTHS) return Variable_FindOrAddSlot(std::string(name, length).c_str());
    if (ctx->names.size() < PLACES * DEPTHS) ctx->names.resize(PLACES * DEPTHS);
    RollbackDeserializeContext::Name& known = ctx->names[depth * PLACES + place];
    if (known.id >= 0 && known.text.size() == length && memcmp(known.text.data(), name, length) == 0)
    {
        if (known.load == ctx->load) return known.id;
        // Checked once a load against the variable table (a relaunch renumbers
        // names; nothing renumbers them during a load).
        const char* now = Variable_GetName(known.id);
        if (now && strncmp(now, name, length) == 0 && now[length] == 0)
        {
            known.load = ctx->load;
            return known.id;
        }
    }
    known.text.assign(name, length);
    known.id = Variable_FindOrAddSlot(known.text.c_str());
    known.load = ctx->load;
    return known.id;
}

// The name of the entry at this place of a list, read: the id its place had
// last when the block holds that same name there (checked this load), else the
// name's own. false when the block ends before its NUL.
bool ReadEntryName(RollbackDeserializeContext* ctx, RollbackReader* r, size_t place, int32_t* id)
{
    constexpr size_t PLACES = 64, DEPTHS = 4;
    const size_t depth = ctx->depth < 0 ? 0 : (size_t)ctx->depth;
    if (r->ok && place < PLACES && depth < DEPTHS && ctx->names.size() == PLACES * DEPTHS)
    {
        const RollbackDeserializeContext::Name& known = ctx->names[depth * PLACES + place];
        const size_t n = known.text.size();
        if (known.id >= 0 && known.load == ctx->load && n < r->Left() && r->data[r->pos + n] == 0)
        {
            const uint8_t* at = r->data + r->pos;
            size_t k = 0;
            while (k < n && at[k] == (uint8_t)known.text[k])
                ++k;
            if (k == n)
            {
                r->pos += n + 1;
                *id = known.id;
                return true;
            }
        }
    }
    const char* name = nullptr;
    size_t length = 0;
    if (!r->TextView(&name, &length)) return false;
    *id = EntryId(ctx, place, name, length);
    return true;
}
} // namespace

void Rollback_ReadVariables(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner,
                            CScriptObject* obj, bool exact)
{
    const int32_t n = r->S32();
    if (Short(ctx, r)) return;
    if (!r->Count(n, MEMBER_MIN_BYTES))
    {
        Note(ctx, Format("Rollback state holds %d members, more than the data (malformed input?).", n));
        r->ok = false;
        ctx->truncatedReported = true;
        return;
    }
    // This object's run of the shared list (a nested object's follows it).
    // The list only grows: ids are stored in place, without a push each.
    std::vector<int32_t>& kept = ctx->kept;
    const size_t first = ctx->keptTop;
    for (int32_t i = 0; i < n && r->ok; ++i)
    {
        int32_t id = -1;
        if (!ReadEntryName(ctx, r, (size_t)i, &id))
        {
            Short(ctx, r);
            ctx->keptTop = first;
            return;
        }
        RValue* cell = nullptr;
        if (obj && obj->IsExtensible() && id >= 0)
        {
            cell = obj->FindMemberById(id);
            if (!cell) cell = obj->GetOrAddMemberById(id);
        }
        if (!cell)
        {
            ReadDiscard(ctx, r, owner);
            continue;
        }
        if (exact)
        {
            if (ctx->keptTop == kept.size()) kept.resize(kept.size() * 2 + 64);
            kept[ctx->keptTop++] = id;
        }
        // A number over a cell that holds nothing counted, most entries, is read
        // as the general path below would read it, without its bookkeeping.
        if (!RValue_IsCounted(*cell) && ctx->depth <= MAX_DEPTH && r->Left() >= 12)
        {
            uint32_t word;
            memcpy(&word, r->data + r->pos, 4);
            if ((word & RVK_MASK) == RVK_Number)
            {
                double d;
                memcpy(&d, r->data + r->pos + 4, 8);
                r->pos += 12;
                *cell = RValue_Real(d);
                continue;
            }
        }
        const size_t before = ctx->pending.size();
        // The old value leaves the cell while the new one is read, and may be
        // taken again by it (a string of the same text, a plain struct read
        // into); a struct is held meanwhile, as the cell held it.
        RValue previous = *cell;
        *cell = RValue_Undefined();
        const bool heldStruct = RValue_Kind(previous) == RVK_Struct && previous.pObj;
        if (heldStruct) GC_PushRoot(previous.pObj);
        ctx->previous = &previous;
        Rollback_ReadValue(ctx, r, owner, obj, cell);
        ctx->previous = nullptr;
        if (heldStruct) GC_PopRoots(1);
        if (RValue_IsCounted(previous)) RValue_Free(&previous);
        cell->flags = 0;
        GC_WriteBarrierValue(obj, cell);
        for (size_t p = before; p < ctx->pending.size(); ++p)
            if (ctx->pending[p].memberId == -2)
            {
                ctx->pending[p].holder = obj;
                ctx->pending[p].memberId = id;
            }
    }
    if (!exact || !obj)
    {
        ctx->keptTop = first;
        return;
    }
    // Members the saved frame did not have go: the state is the saved one. The
    // list is in id order as written; when it names as many members as the
    // object has, none is left over.
    int32_t* const run = kept.data() + first;
    int32_t* runEnd = kept.data() + ctx->keptTop;
    bool ascending = true;
    for (const int32_t* k = run + 1; k < runEnd && ascending; ++k)
        ascending = k[-1] < k[0];
    if (!ascending)
    {
        std::sort(run, runEnd);
        runEnd = std::unique(run, runEnd);
    }
    const int32_t* const keptEnd = runEnd;
    const size_t distinct = (size_t)(keptEnd - run);
    if ((size_t)obj->MemberCount() != distinct)
    {
        std::vector<int32_t> gone;
        obj->ForEachMember(
            [&](int32_t id, RValue*)
            {
                if (!std::binary_search((const int32_t*)run, keptEnd, id)) gone.push_back(id);
            });
        for (int32_t id : gone)
        {
            RValue** slot = obj->m_members ? obj->m_members->Find(id) : nullptr;
            if (!slot) continue;
            RValue* cell = *slot;
            obj->m_members->Delete(id);
            if (RValue_IsCounted(*cell)) RValue_Free(cell);
            *cell = RValue_Undefined();
            ValuePool_Free(cell, nullptr);
        }
    }
    ctx->keptTop = first;
}

void Rollback_ResolvePendingInstances(RollbackDeserializeContext* ctx)
{
    for (const RollbackDeserializeContext::PendingReference& p : ctx->pending)
    {
        RValue* cell = nullptr;
        CScriptObject* holder = nullptr;
        if (p.memberId == -1 && p.array && p.element >= 0 && p.element < p.array->length)
        {
            cell = &p.array->items[p.element];
            holder = p.array->owner;
        }
        else if (p.memberId >= 0 && p.holder)
        {
            cell = p.holder->FindMemberById(p.memberId);
            holder = p.holder;
        }
        CInstance* found = VM_FindInstanceById(p.id);
        if (found && (found->m_Instflags & INSTANCE_DEAD)) found = nullptr;
        if (found && cell)
            SetStruct(cell, found, holder);
        else if (!found)
            Note(ctx, Format("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id,
                             p.objectIndex, Object_GetName(p.objectIndex)));
    }
    ctx->pending.clear();
}

// =============================================================================
// [SECTION] reading instances and states
// =============================================================================

namespace
{
// The fields of a record up to its path flag, read with a local cursor once the
// reader has vouched for their bytes.
constexpr size_t RECORD_HEAD = 184;
struct FieldReader
{
    const uint8_t* p;
    template <typename T> T Get()
    {
        T v;
        memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
};
} // namespace

void Rollback_ReadInstance(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* inst, bool isNew)
{
    if (r->ok && r->Left() < RECORD_HEAD)
    {
        r->ok = false;
        Short(ctx, r);
        return;
    }
    if (Short(ctx, r)) return;
    FieldReader f{r->data + r->pos};
    r->pos += RECORD_HEAD;
    const uint32_t flags = f.Get<uint32_t>();
    const int32_t objectIndex = f.Get<int32_t>();
    inst->m_Instflags = (inst->m_Instflags & LIVE_FLAGS) | (flags & ~LIVE_FLAGS);
    if (isNew)
        inst->SetObjectIndex(objectIndex, inst->m_pRoom && !(inst->m_Instflags & INSTANCE_DEACTIVATED));
    inst->i_spriteindex = f.Get<int32_t>();
    inst->RefreshDrawCount();
    Instance_NoteMayMove(inst);
    for (float* v : {&inst->i_sequencePos, &inst->i_lastSequencePos, &inst->i_sequenceDir,
                     &inst->i_imageindex, &inst->i_imagespeed, &inst->i_imagescalex, &inst->i_imagescaley,
                     &inst->i_imageangle, &inst->i_imagealpha})
        *v = f.Get<float>();
    inst->i_imageblend = f.Get<uint32_t>();
    inst->i_maskindex = f.Get<int32_t>();
    for (float* v : {&inst->i_depth, &inst->i_x, &inst->i_y, &inst->i_xstart, &inst->i_ystart,
                     &inst->i_xprevious, &inst->i_yprevious, &inst->i_direction, &inst->i_speed,
                     &inst->i_friction, &inst->i_gravitydir, &inst->i_gravity, &inst->i_hspeed,
                     &inst->i_vspeed, &inst->i_bbox[0], &inst->i_bbox[2], &inst->i_bbox[1], &inst->i_bbox[3]})
        *v = f.Get<float>();
    if (f.Get<int32_t>())
        inst->m_Instflags |= INSTANCE_PERSISTENT;
    else
        inst->m_Instflags &= ~INSTANCE_PERSISTENT;
    for (int32_t& t : inst->timer)
        t = f.Get<int32_t>();
    const int32_t hasPath = f.Get<int32_t>();
    if (hasPath == 1)
    {
        CPathTimelineState read;
        read.i_pathindex = r->S32();
        read.i_pathposition = r->F32();
        read.i_pathpositionprevious = r->F32();
        read.i_pathspeed = r->F32();
        read.i_pathscale = r->F32();
        read.i_pathorientation = r->F32();
        read.i_pathend = r->S32();
        read.i_pathxstart = r->F32();
        read.i_pathystart = r->F32();
        read.i_timelineindex = r->S32();
        read.i_timelineprevposition = r->F32();
        read.i_timelineposition = r->F32();
        read.i_timelinespeed = r->F32();
        if (Short(ctx, r)) return;
        if (CPathTimelineState* p = inst->PathState())
        {
            *p = read;
            inst->SetPathPosition(read.i_pathposition);
            inst->SetPathPositionPrevious(read.i_pathpositionprevious);
        }
    }
    else if (hasPath != 0)
    {
        Note(ctx, Format("Rollback instance record has path flag %d (malformed input?).", hasPath));
        r->ok = false;
        ctx->truncatedReported = true;
        return;
    }
    inst->m_nMouseOver = r->S16();
    inst->i_lastImageNumber = r->F32();
    // The box was read with the position; the collision index learns both.
    if (inst->m_pRoom) Instance_MarkMoved(inst);
    if (Short(ctx, r)) return;
    Rollback_ReadVariables(ctx, r, inst, inst, !isNew);
}

namespace
{
enum class ReadMode
{
    IdList,
    Fresh,
    Inspect,
};

struct Header
{
    uint64_t frame;
    int32_t room;
    int32_t count;
};

bool ReadHeaderOf(RollbackReader* r, Header* h, std::vector<std::string>* messages)
{
    h->frame = r->U64();
    h->room = r->S32();
    h->count = r->S32();
    if (!r->ok)
    {
        messages->push_back(Format(
            "Rollback state of %d bytes is too short for its header (malformed input?).", (int)r->size));
        return false;
    }
    if (!r->Count(h->count, ROLLBACK_RECORD_FIXED))
    {
        messages->push_back(
            Format("Rollback state holds %d instances, more than its %d bytes (malformed input?).", h->count,
                   (int)r->size));
        return false;
    }
    return true;
}

// The input bytes and the generator state after the records.
void ReadTail(RollbackDeserializeContext* ctx, RollbackReader* r, std::vector<uint8_t>* input,
              CRandomState* random)
{
    if (!r->ok) return;
    if (r->Left() < (size_t)ROLLBACK_RANDOM_BYTES)
    {
        Short(ctx, r);
        r->ok = false;
        Short(ctx, r);
        return;
    }
    input->resize(r->Left() - ROLLBACK_RANDOM_BYTES);
    if (!input->empty()) r->Take(input->data(), input->size());
    for (uint32_t& w : random->words)
        w = r->U32();
    random->index = (int32_t)r->U32();
    random->seed = (int32_t)r->U32();
}

void RestoreTail(RollbackDeserializeContext* ctx, RollbackReader* r)
{
    std::vector<uint8_t> input;
    CRandomState random{};
    ReadTail(ctx, r, &input, &random);
    if (!r->ok) return;
    ByteBlock* block = RollbackInput_PreviousCombined();
    if ((int32_t)input.size() == block->size)
    {
        if (block->size) memcpy(ByteBlock_Data(block), input.data(), input.size());
    }
    else
        Note(ctx,
             Format("Rollback state holds %d input bytes where a frame's input takes %d (malformed input?).",
                    (int)input.size(), block->size));
    Random_RestoreState(&random);
}

} // namespace

void Rollback_ReleaseDetached(CInstance* inst)
{
    GC_RemoveRoot(inst);
    // What the read made (methods bound to it, structs naming it) may still refer
    // to it: while the collector runs it frees the instance together with them,
    // so no object it holds is left pointing at a freed instance.
    if (!g_GCActive) delete inst;
}

namespace
{
CInstance* NewBlank()
{
    return Instance_Create(Object_InternalIndex(), -1);
}

// A record read into a throwaway detached instance (no room to create one in).
void ReadIntoScratch(RollbackDeserializeContext* ctx, RollbackReader* r)
{
    auto* scratch = new CInstance(0, Object_InternalIndex(), false, 0, 0);
    GC_AddRoot(scratch);
    Rollback_ReadInstance(ctx, r, scratch, true);
    Rollback_ReleaseDetached(scratch);
}
} // namespace

namespace
{
// What every load reuses: its context, the id set and the instances it found.
struct LoadScratch
{
    RollbackDeserializeContext ctx;
    RollbackStampedMap<int32_t> listed; // listed id to its place
    std::vector<CInstance*> live;       // by place
    std::vector<int32_t> doomed;
    bool busy = false;
};
LoadScratch g_load;
} // namespace

bool Rollback_LoadState(const uint8_t* block, int32_t length, const uint8_t* ids, int32_t idsLength,
                        uint64_t* frame, int32_t* room, std::vector<std::string>* messages)
{
    std::vector<std::string> local;
    if (!messages) messages = &local;
    RollbackReader r{block, block && length > 0 ? (size_t)length : 0};
    Header h{};
    if (!ReadHeaderOf(&r, &h, messages)) return false;
    // A load inside a load (a destroy event's script, below) gets its own scratch.
    LoadScratch spare;
    LoadScratch& sc = g_load.busy ? spare : g_load;
    struct Busy
    {
        LoadScratch& sc;
        explicit Busy(LoadScratch& s) : sc(s) { sc.busy = true; }
        ~Busy() { sc.busy = false; }
    } busy(sc);
    RollbackDeserializeContext& ctx = sc.ctx;
    ctx.Reset();
    const ReadMode mode = ids ? ReadMode::IdList : ReadMode::Fresh;
    if (mode == ReadMode::IdList)
    {
        RollbackReader ir{ids, idsLength > 0 ? (size_t)idsLength : 0};
        const int32_t n = ir.S32();
        if (!ir.ok || !ir.Count(n, 4) || n != h.count)
        {
            messages->push_back(Format("Rollback id list of %d bytes does not list the state's %d instances "
                                       "(malformed input?); the state is not loaded.",
                                       idsLength, h.count));
            return false;
        }
        ctx.ids.resize((size_t)n);
        for (int32_t& id : ctx.ids)
            id = ir.S32();
        ctx.mapping = true;
    }
    if (frame) *frame = h.frame;
    if (room) *room = h.room;

    // Managed instances the state does not list go (unless their destruction is
    // already due by the rollback frame); listed ones are found by id.
    RollbackStampedMap<int32_t>& listed = sc.listed;
    listed.Reset();
    for (size_t i = 0; i < ctx.ids.size(); ++i)
        listed.Set(ctx.ids[i], (int32_t)i);
    std::vector<CInstance*>& live = sc.live;
    live.assign(ctx.ids.size(), nullptr);
    std::vector<int32_t>& doomed = sc.doomed;
    doomed.clear();
    {
        CInstanceIterator it;
        it.Init(-3, nullptr, nullptr, false);
        for (CScriptObject* o = it.Get(); o; it.Next(), o = it.Get())
        {
            auto* inst = static_cast<CInstance*>(o);
            if (!(inst->m_Instflags & INSTANCE_MANAGED) || (inst->m_Instflags & INSTANCE_DEAD)) continue;
            const int32_t* place = listed.Find(inst->i_id);
            if (place && !(inst->m_Instflags & INSTANCE_DEACTIVATED))
                live[(size_t)*place] = inst;
            else if (!((inst->m_Instflags & INSTANCE_MARKED) &&
                       inst->m_destroyFrame <= g_InstanceRollbackFrame))
                doomed.push_back(inst->i_id);
        }
    }
    // Destroy events run scripts: the list is taken out of the scratch first.
    const std::vector<int32_t> destroying = std::move(doomed);
    doomed.clear();
    for (int32_t id : destroying)
        if (CInstance* inst = VM_FindInstanceById(id)) Instance_DestroyOne(inst, true, true);

    CRoom* current = g_CurrentRoom;
    for (int32_t i = 0; i < h.count && r.ok; ++i)
    {
        CInstance* inst = nullptr;
        bool isNew = true;
        if (mode == ReadMode::IdList)
        {
            // By the place its id was listed at last (an id listed twice finds
            // the one instance); one a destroy event above destroyed is dead.
            const int32_t* place = listed.Find(ctx.ids[(size_t)i]);
            CInstance* found = place ? live[(size_t)*place] : nullptr;
            if (found && !(found->m_Instflags & INSTANCE_DEAD))
            {
                inst = found;
                isNew = false;
            }
        }
        if (!inst) inst = NewBlank();
        if (!inst)
        {
            ReadIntoScratch(&ctx, &r);
            continue;
        }
        Rollback_ReadInstance(&ctx, &r, inst, isNew);
        if (!isNew && current && inst->i_layer != -1)
        {
            // Back onto its layer when the room's element for it is elsewhere.
            const int32_t elementLayer = Layer_GetInstanceLayerId(current, inst->i_id);
            if (elementLayer != inst->i_layer)
            {
                const int32_t former = inst->i_layer;
                inst->i_layer = elementLayer;
                if (CLayer* layer = Layer_FindById(current, former))
                    Layer_AddInstance(current, layer, inst, -1);
            }
        }
    }
    if (!r.ok) Short(&ctx, &r);
    RestoreTail(&ctx, &r);
    if (mode == ReadMode::IdList) Rollback_ResolvePendingInstances(&ctx);
    for (std::string& m : ctx.messages)
        messages->push_back(std::move(m));
    ctx.messages.clear();
    return true;
}

RollbackInspectedState::~RollbackInspectedState()
{
    for (CInstance* inst : instances)
        Rollback_ReleaseDetached(inst);
}

void Rollback_InspectState(const uint8_t* block, int32_t length, RollbackInspectedState* out)
{
    out->length = length;
    RollbackReader r{block, block && length > 0 ? (size_t)length : 0};
    Header h{};
    out->headerOk = ReadHeaderOf(&r, &h, &out->messages);
    if (!out->headerOk)
    {
        // What the header holds is still shown.
        RollbackReader again{block, block && length > 0 ? (size_t)length : 0};
        out->frame = again.U64();
        out->room = again.S32();
        return;
    }
    out->frame = h.frame;
    out->room = h.room;
    RollbackDeserializeContext ctx;
    ctx.inspecting = true;
    out->instances.reserve((size_t)h.count);
    for (int32_t i = 0; i < h.count && r.ok; ++i)
    {
        auto* inst = new CInstance(0, Object_InternalIndex(), false, 0, 0);
        GC_AddRoot(inst);
        out->instances.push_back(inst);
        Rollback_ReadInstance(&ctx, &r, inst, true);
    }
    if (!r.ok) Short(&ctx, &r);
    ReadTail(&ctx, &r, &out->input, &out->random);
    for (std::string& m : ctx.messages)
        out->messages.push_back(std::move(m));
}

// =============================================================================
// [SECTION] standalone values
// =============================================================================

void Rollback_WriteStandaloneValue(const RValue* v, std::vector<uint8_t>* out,
                                   std::vector<std::string>* messages)
{
    RollbackSerializeContext ctx;
    RollbackWriter w;
    Rollback_WriteValue(&ctx, &w, nullptr, v);
    out->assign(w.Data(), w.Data() + w.Size());
    if (messages)
        for (std::string& m : ctx.messages)
            messages->push_back(std::move(m));
}

bool Rollback_ReadStandaloneValue(const uint8_t* bytes, int32_t length, RValue* out,
                                  std::vector<std::string>* messages)
{
    RollbackDeserializeContext ctx;
    RollbackReader r{bytes, bytes && length > 0 ? (size_t)length : 0};
    Clear(out);
    // Read into a rooted holder, so that what the read makes is reachable.
    CScriptObject* holder = RollbackScratch();
    if (!holder) return false;
    GCTempRoot held(holder);
    RValue* cell = holder->GetOrAddMemberById(0);
    if (!cell) return false;
    *cell = RValue_Undefined();
    Rollback_ReadValue(&ctx, &r, nullptr, holder, cell);
    const bool ok = r.ok && ctx.messages.empty();
    if (ok) RValue_Copy(out, cell);
    if (messages)
        for (std::string& m : ctx.messages)
            messages->push_back(std::move(m));
    return ok;
}

void Rollback_RaiseMessages(std::vector<std::string>* messages)
{
    if (!messages || messages->empty()) return;
    std::string all;
    for (const std::string& m : *messages)
    {
        if (!all.empty()) all += "\n";
        all += m;
    }
    messages->clear();
    VM_Error("%s", all.c_str());
}
