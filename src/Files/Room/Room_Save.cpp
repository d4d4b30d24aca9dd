// A running room in saved games: its settings, eight views, layers with their
// backgrounds, tilemaps, sprites and single tiles, and its active and
// deactivated instances (CRoom::WriteToSave in Room_Main.h).
//
// Room record: caption, width, height, speed, persistent, creation code name,
// views enabled, the eight view records (17 values: visible, the view rectangle
// truncated to whole numbers, the port, the angle as f32, borders, speeds,
// follow object, surface id, camera id), the layer count and each layer, the
// active count and each instance record, the deactivated count and each record.
//
// The record has no place for particle-system, sequence and text elements: they
// follow the whole stream in a block of their own (after the virtual keys, so a
// reader of the record alone stops before it), written only when some room
// holds one: s32 855, the element count, then per element its slot, layer id,
// kind and fields. Legacy tile blocks are never written: nothing makes them
// (they arise only as copies of existing ones).
//
// Only room layers are written: the UI layers of the current room travel with
// the running game (a load parks and restores them as a room change does), so
// writing them too would bring each one back twice. Instances that are already
// dead are not written (the next sweep would have freed them; read back they
// would stay for good). The reader makes nothing visible: instances are rooted
// and listed in the room but enter no object list, id table or layer, which the
// saved-game loader does once the whole stream has been read.
#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{
// Smallest saved layer: id, name's NUL, depth, four floats, two bools, two
// scripts, effect, shader and four empty element counts.
constexpr int64_t MIN_LAYER_BYTES = 4 + 1 + 4 + 16 + 8 + 8 + 8 + 16;
// An instance record without a path block or variables.
constexpr int64_t MIN_INSTANCE_BYTES = 47 * 4;

// A script or effect value as its stored int32: a struct (a method or an fx
// struct) and undefined have no number.
int32_t StoredNumber(const RValue& v)
{
    const uint32_t k = RValue_Kind(v);
    if (k == RVK_Struct || k == RVK_Undefined || k == RVK_Unset) return -1;
    return RValue_ToInt32(&v);
}

bool Writable(const CLayerElement* e)
{
    return !(e->kind & LAYER_ELEMENT_PENDING_DESTROY);
}

void WriteLayer(CLayer* layer, SaveWriter& w)
{
    w.S32(layer->id);
    w.Str(layer->name);
    w.S32(layer->depth);
    for (float f : {layer->x, layer->y, layer->hspeed, layer->vspeed})
        w.F32(f);
    w.Bool(layer->visible);
    w.Bool(layer->dynamic);
    w.S32(StoredNumber(layer->beginScript));
    w.S32(StoredNumber(layer->endScript));
    w.S32(StoredNumber(layer->fx));
    w.S32(layer->shader);
    auto each = [&](int32_t kind, auto&& write)
    {
        int32_t n = 0;
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
            if (Writable(e) && e->Kind() == kind) ++n;
        w.S32(n);
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
            if (Writable(e) && e->Kind() == kind) write(e);
    };
    each(LAYER_ELEMENT_BACKGROUND,
         [&](CLayerElement* e)
         {
             static const LayerBackgroundRecord kNone{};
             const LayerBackgroundRecord* b = static_cast<CLayerBackgroundElement*>(e)->background;
             CRoom::WriteBackgroundRecord(b ? b : &kNone, w.b);
         });
    each(LAYER_ELEMENT_TILEMAP,
         [&](CLayerElement* e)
         {
             auto* m = static_cast<CLayerTilemapElement*>(e);
             w.S32(m->tileset);
             w.Str(m->name);
             w.F32(m->x);
             w.F32(m->y);
             const int32_t width = m->width > 0 ? m->width : 0, height = m->height > 0 ? m->height : 0;
             w.S32(width);
             w.S32(height);
             w.F32(m->frame);
             const uint32_t* words = width && height ? Layer_TilemapWords(m) : nullptr;
             for (int64_t k = 0; k < (int64_t)width * height; ++k)
                 w.U32(words ? words[k] : 0);
             w.U32(m->mask);
         });
    each(LAYER_ELEMENT_SPRITE,
         [&](CLayerElement* e)
         {
             auto* s = static_cast<CLayerSpriteElement*>(e);
             w.S32(s->sprite);
             w.F32(s->imageSpeed);
             w.S32(s->speedType);
             w.F32(s->xscale);
             w.F32(s->yscale);
             w.F32(s->angle);
             w.S32(s->blend);
             for (float f : {s->alpha, s->x, s->y})
                 w.F32(f);
         });
    each(LAYER_ELEMENT_TILE,
         [&](CLayerElement* e)
         {
             auto* t = static_cast<CLayerTileElement*>(e);
             w.Bool(t->visible);
             w.S32(t->sprite);
             w.F32(t->x);
             w.F32(t->y);
             w.S32(t->width);
             w.S32(t->height);
             for (float f : {t->xscale, t->yscale, t->unread})
                 w.F32(f);
             w.U32((uint32_t)t->blend);
             w.F32(t->alpha);
             w.S32(t->left);
             w.S32(t->top);
         });
}

// What a listed instance must not bring from its record: the marks of lists and
// indexes it is not in yet, and death, which no sweep would see.
constexpr uint32_t NOT_FROM_RECORD = INSTANCE_DEAD | INSTANCE_MARKED | INSTANCE_OBJECT_CHANGED | INSTANCE_IN_TREE |
                                     INSTANCE_ON_DEACTIVATED_LIST;

bool ReadInstances(CRoom* room, SaveReader& r, bool deactivated)
{
    const int32_t n = r.ReadCount(MIN_INSTANCE_BYTES);
    for (int32_t i = 0; i < n && r.ok; ++i)
    {
        auto* inst = new CInstance(0, Object_InternalIndex(), false, 0, 0);
        if (!inst) return false;
        GC_AddRoot(inst);
        CRoomInstanceList& list = deactivated ? room->deactivatedInstances : room->activeInstances;
        inst->m_Instflags |= deactivated ? INSTANCE_ON_DEACTIVATED_LIST : 0;
        list.Append(inst);
        inst->m_pRoom = room;
        const bool whole = inst->Deserialise(r.b, false);
        inst->m_Instflags &= ~NOT_FROM_RECORD;
        if (deactivated) inst->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST | INSTANCE_DEACTIVATED;
        if (!whole) return false;
    }
    return r.ok;
}
} // namespace

void CRoom::WriteBackgroundRecord(const LayerBackgroundRecord* b, IBuffer* buffer)
{
    SaveWriter w{buffer};
    w.Bool(b->visible);
    w.Bool(b->foreground);
    w.S32(b->sprite);
    w.Bool(b->htiled);
    w.Bool(b->vtiled);
    w.F32(b->xscale);
    w.F32(b->yscale);
    w.Bool(b->stretch);
    w.S32(b->blend);
    for (float f : {b->alpha, b->imageIndex, b->imageSpeed})
        w.F32(f);
    w.S32(b->speedType);
}

void CRoom::WriteViewToSave(const RoomView* v, IBuffer* buffer)
{
    static const RoomView kNone{};
    if (!v) v = &kNone;
    SaveWriter w{buffer};
    w.Bool(v->visible);
    for (float f : {v->viewX, v->viewY, v->viewWidth, v->viewHeight})
        w.S32((int32_t)f);
    for (int32_t n : {v->portX, v->portY, v->portWidth, v->portHeight})
        w.S32(n);
    w.F32(v->angle);
    for (int32_t n : {v->borderX, v->borderY, v->speedX, v->speedY, v->followObject, v->surfaceId, v->cameraId})
        w.S32(n);
}

bool CRoom::ReadViewFromSave(RoomView* view, IBuffer* buffer)
{
    RoomView scratch;
    RoomView& v = view ? *view : scratch;
    SaveReader r{buffer};
    v.visible = r.Bool();
    for (float* f : {&v.viewX, &v.viewY, &v.viewWidth, &v.viewHeight})
        *f = (float)r.S32();
    for (int32_t* n : {&v.portX, &v.portY, &v.portWidth, &v.portHeight})
        *n = r.S32();
    v.angle = r.F32();
    for (int32_t* n : {&v.borderX, &v.borderY, &v.speedX, &v.speedY, &v.followObject, &v.surfaceId, &v.cameraId})
        *n = r.S32();
    return r.ok;
}

void CRoom::WriteToSave(IBuffer* buffer)
{
    SaveWriter w{buffer};
    w.Str(caption);
    w.S32(width);
    w.S32(height);
    w.S32(speed);
    w.Bool(persistent);
    w.Str(creationCodeName);
    w.Bool(viewsEnabled);
    for (RoomView* v : views)
        WriteViewToSave(v, buffer);
    int32_t layerCount = 0;
    CRoomLayers* rl = layers;
    for (CLayer* l = rl ? rl->head : nullptr; l; l = l->next)
        if (l->drawSpace == LAYER_DRAWSPACE_ROOM) ++layerCount;
    w.S32(layerCount);
    for (CLayer* l = rl ? rl->head : nullptr; l; l = l->next)
        if (l->drawSpace == LAYER_DRAWSPACE_ROOM) WriteLayer(l, w);
    for (CRoomInstanceList* list : {&activeInstances, &deactivatedInstances})
    {
        int32_t n = 0;
        for (CInstance* i = list->head; i; i = i->m_pNext)
            if (!(i->m_Instflags & INSTANCE_DEAD)) ++n;
        w.S32(n);
        for (CInstance* i = list->head; i; i = i->m_pNext)
            if (!(i->m_Instflags & INSTANCE_DEAD)) i->Serialise(buffer);
    }
}

bool CRoom::ReadFromSave(IBuffer* buffer)
{
    SaveReader r{buffer};
    auto text = [&](char*& slot)
    {
        char* t = r.Str();
        MemMgr_Free(slot);
        slot = t;
    };
    text(caption);
    width = r.S32();
    height = r.S32();
    speed = r.S32();
    persistent = r.Bool();
    text(creationCodeName);
    viewsEnabled = r.Bool();
    for (RoomView* v : views)
        if (!ReadViewFromSave(v, buffer)) return false;
    if (!r.ok) return false;
    const int32_t n = r.ReadCount(MIN_LAYER_BYTES);
    for (int32_t i = 0; i < n && r.ok; ++i)
        if (!Layer_ReadFromSave(this, buffer)) return false;
    return r.ok && ReadInstances(this, r, false) && ReadInstances(this, r, true);
}

// [SECTION] elements the record has no place for --------------------------------------------

namespace
{
constexpr int32_t EXTRA_MARKER = 855;

bool IsExtra(const CLayerElement* e)
{
    const int32_t k = e->Kind();
    return Writable(e) && (k == LAYER_ELEMENT_PARTICLE || k == LAYER_ELEMENT_SEQUENCE || k == LAYER_ELEMENT_TEXT);
}

template <typename F> void EachExtra(CRoom** states, int32_t count, F&& f)
{
    for (int32_t slot = 0; slot < count; ++slot)
        if (CRoom* room = states[slot])
            for (CLayer* l = room->layers ? room->layers->head : nullptr; l; l = l->next)
                if (l->drawSpace == LAYER_DRAWSPACE_ROOM)
                    for (CLayerElement* e = l->elementHead; e; e = e->next)
                        if (IsExtra(e)) f(slot, l, e);
}
} // namespace

void Room_WriteExtraElements(CRoom** states, int32_t count, IBuffer* buffer)
{
    int32_t n = 0;
    EachExtra(states, count, [&](int32_t, CLayer*, CLayerElement*) { ++n; });
    if (n == 0) return;
    SaveWriter w{buffer};
    w.S32(EXTRA_MARKER);
    w.S32(n);
    EachExtra(states, count,
              [&](int32_t slot, CLayer* l, CLayerElement* e)
              {
                  w.S32(slot);
                  w.S32(l->id);
                  w.S32(e->Kind());
                  w.Str(e->name);
                  if (e->Kind() == LAYER_ELEMENT_PARTICLE)
                  {
                      auto* p = static_cast<CLayerParticleElement*>(e);
                      w.S32(p->system);
                      w.S32(p->systemAsset);
                      for (float f : {p->xscale, p->yscale, p->angle})
                          w.F32(f);
                      w.S32(p->blend);
                      for (float f : {p->alpha, p->x, p->y})
                          w.F32(f);
                  }
                  else if (e->Kind() == LAYER_ELEMENT_SEQUENCE)
                  {
                      auto* q = static_cast<CLayerSequenceElement*>(e);
                      w.S32(q->sequence);
                      for (float f : {q->x, q->y, q->xscale, q->yscale, q->angle})
                          w.F32(f);
                      w.S32(q->blend);
                      w.F32(q->alpha);
                      w.F32(q->imageSpeed);
                      w.S32(q->speedType);
                      w.F32(q->headPosition);
                  }
                  else
                  {
                      auto* t = static_cast<CLayerTextElement*>(e);
                      w.F32(t->x);
                      w.F32(t->y);
                      w.S32(t->font);
                      for (float f : {t->xscale, t->yscale, t->angle})
                          w.F32(f);
                      w.S32(t->blend);
                      for (float f : {t->alpha, t->xorigin, t->yorigin})
                          w.F32(f);
                      w.S32(t->originAnchor);
                      w.Str(t->text);
                      w.S32(t->halign);
                      w.S32(t->valign);
                      for (float f : {t->charSpacing, t->lineSpacing, t->paragraphSpacing, t->frameWidth, t->frameHeight})
                          w.F32(f);
                      w.Bool(t->wrap);
                      w.S32(t->wrapMode);
                  }
              });
}

bool Room_ReadExtraElements(CRoom** states, int32_t count, IBuffer* buffer)
{
    SaveReader r{buffer};
    if (r.Left() < 4) return true; // a stream without the block
    const uint32_t at = buffer->Position();
    if (r.S32() != EXTRA_MARKER)
    {
        buffer->Seek(at);
        return true;
    }
    // Each takes at least its slot, layer, kind and the name's NUL.
    const int32_t n = r.ReadCount(13);
    for (int32_t i = 0; i < n && r.ok; ++i)
    {
        const int32_t slot = r.S32(), layerId = r.S32(), kind = r.S32();
        CRoom* room = r.ok && slot >= 0 && slot < count ? states[slot] : nullptr;
        CLayer* layer = room ? Layer_FindById(room, layerId) : nullptr;
        if (!layer || (kind != LAYER_ELEMENT_PARTICLE && kind != LAYER_ELEMENT_SEQUENCE && kind != LAYER_ELEMENT_TEXT))
            return false;
        CLayerElement* e = Layer_AllocElement(kind);
        if (!e) return false;
        e->name = r.Str();
        e->nameOwned = e->name != nullptr;
        if (kind == LAYER_ELEMENT_PARTICLE)
        {
            auto* p = static_cast<CLayerParticleElement*>(e);
            p->system = r.S32();
            p->systemAsset = r.S32();
            for (float* f : {&p->xscale, &p->yscale, &p->angle})
                *f = r.F32();
            p->blend = r.S32();
            for (float* f : {&p->alpha, &p->x, &p->y})
                *f = r.F32();
        }
        else if (kind == LAYER_ELEMENT_SEQUENCE)
        {
            auto* q = static_cast<CLayerSequenceElement*>(e);
            q->sequence = r.S32();
            for (float* f : {&q->x, &q->y, &q->xscale, &q->yscale, &q->angle})
                *f = r.F32();
            q->blend = r.S32();
            q->alpha = r.F32();
            q->imageSpeed = r.F32();
            q->speedType = r.S32();
            q->headPosition = r.F32();
        }
        else
        {
            auto* t = static_cast<CLayerTextElement*>(e);
            t->x = r.F32();
            t->y = r.F32();
            t->font = r.S32();
            for (float* f : {&t->xscale, &t->yscale, &t->angle})
                *f = r.F32();
            t->blend = r.S32();
            for (float* f : {&t->alpha, &t->xorigin, &t->yorigin})
                *f = r.F32();
            t->originAnchor = r.S32();
            t->text = r.Str();
            t->textInArchive = false;
            t->halign = (uint8_t)r.S32();
            t->valign = (uint8_t)r.S32();
            for (float* f : {&t->charSpacing, &t->lineSpacing, &t->paragraphSpacing, &t->frameWidth, &t->frameHeight})
                *f = r.F32();
            t->wrap = r.Bool();
            t->wrapMode = r.S32();
        }
        // Placed whole or not at all: the room's teardown frees what it holds.
        e->id = Layer_NextElementId();
        Layer_InsertElement(room, layer, e, true);
    }
    return r.ok;
}
