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

int32_t CRoom::WriteToSave(IBuffer* buffer)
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
    return physicsEnabled ? 1 : 0;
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
