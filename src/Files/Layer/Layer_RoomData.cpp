// Room layer data: the layer records of the ROOM chunk turned into a template
// room's layers and elements, the copy of those layers into a running room (with
// the run-length tile words expanded), the UI layers parked across a room change,
// the room start and end of the elements, and the room's two id lists.
//
// Template rooms keep pointing into the archive (layer and element names, text
// items' texts, packed tile words); only running rooms own expanded tile words.
// Every size and offset of a record is checked against the archive before use.
//
// Index: [SECTION] effect descriptions, [SECTION] reading the room data,
// [SECTION] saved layers, [SECTION] tile words, [SECTION] copying, [SECTION] parking and room start and
// end, [SECTION] id lists.
//
// Options: none. Main thread only.
//
// The records of the layer-script instance, the effect layer ids of copied fx structs,
// and the particle systems and sequence instances of elements are kept and have no
// effect.
#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Data.h"
#include "Files/Layer/Layer_Internal.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Instance/Room_Current.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// The parked list: UI layers between the end of one room and the start of the next.
CLayer* s_ParkedHead = nullptr;
// Null exactly when s_ParkedHead is null: parking appends at this end and restoring takes from it,
// so both pointers have to change together at the first and the last layer.
CLayer* s_ParkedTail = nullptr;
int32_t s_ParkedCount = 0;

// The copy belongs to the caller and is released with MemMgr_Free. Null comes back both for a null
// text and when memory ran out, and the callers here store either one as "no text".
char* CopyText(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

// Grows an int32 id list: capacity 0, then 1, then doubling.
bool GrowIds(int32_t** ids, int32_t count, int32_t* capacity)
{
    // The caller is about to write at index count, so there is room only while count is below the
    // capacity.
    if (count < *capacity) return true;
    const int32_t cap = *capacity ? *capacity * 2 : 1;
    auto* grown = (int32_t*)MemMgr_ReAlloc(*ids, sizeof(int32_t) * (size_t)cap);
    // Nothing has been written back yet: the list keeps its old block and capacity, and the caller
    // simply drops the new id.
    if (!grown) return false;
    *ids = grown;
    *capacity = cap;
    return true;
}

// Takes out the first match only, so an id listed twice needs two calls. The order is not kept:
// removing 7 from 5, 7, 9, 4 leaves 5, 4, 9. An absent id or an empty list changes nothing.
void RemoveId(int32_t* ids, int32_t* count, int32_t id)
{
    for (int32_t i = 0; i < *count; ++i)
        if (ids[i] == id)
        {
            ids[i] = ids[--*count];
            return;
        }
}
} // namespace

// =============================================================================
// [SECTION] effect descriptions
// =============================================================================

void Layer_FreeFxInfo(LayerFxInfo* info)
{
    // Frees from the inside out, because each block is reached through the one that holds it:
    // strings, value array and name of a parameter, then the parameter array, then the record.
    if (!info) return;
    MemMgr_Free(info->typeName);
    for (int32_t i = info->paramCount - 1; i >= 0; --i)
    {
        LayerFxParam& p = info->params[i];
        MemMgr_Free(p.name);
        // Only string parameters hold pointers in their array; the others hold plain floats, which
        // have nothing of their own to free.
        if (p.kind == LAYER_FX_STRING)
            for (int32_t k = 0; k < p.count; ++k)
                MemMgr_Free(((char**)p.values)[k]);
        MemMgr_Free(p.values);
    }
    MemMgr_Free(info->params);
    MemMgr_Free(info);
}

// Adds n values at the end of the parameter's array. The size of one value follows p->kind, so the
// kind must be set before the first append. For strings the pointers themselves are stored: on
// true the parameter owns the texts, on false nothing has changed and the caller still has to free
// them.
static bool AppendFxValues(LayerFxParam* p, const void* values, int32_t n)
{
    const size_t size = p->kind == LAYER_FX_STRING ? sizeof(char*) : sizeof(float);
    if (p->count + n > p->capacity)
    {
        // The first block holds 4 values and doubles from there until the new ones fit: with 4 of
        // 4 used, adding a colour's 4 channels needs 8, so one doubling is enough.
        int32_t cap = p->capacity ? p->capacity * 2 : 4;
        while (cap < p->count + n)
            cap *= 2;
        void* grown = MemMgr_ReAlloc(p->values, size * (size_t)cap);
        if (!grown) return false;
        p->values = grown;
        p->capacity = cap;
    }
    memcpy((char*)p->values + size * (size_t)p->count, values, size * (size_t)n);
    p->count += n;
    return true;
}

// A deep copy, so source and copy can be freed independently. When memory runs out partway the
// result is a shorter description, not null.
LayerFxInfo* Layer_CopyFxInfo(const LayerFxInfo* info)
{
    if (!info) return nullptr;
    auto* copy = (LayerFxInfo*)MemMgr_Alloc(sizeof(LayerFxInfo));
    if (!copy) return nullptr;
    new (copy) LayerFxInfo();
    copy->typeName = CopyText(info->typeName);
    copy->appliesToLayer = info->appliesToLayer;
    if (info->paramCount > 0)
    {
        copy->params = (LayerFxParam*)MemMgr_Alloc(sizeof(LayerFxParam) * (size_t)info->paramCount);
        // paramCount is still 0 here, so a copy without a parameter array is consistent and can be
        // freed like a full one.
        if (!copy->params) return copy;
        for (int32_t i = 0; i < info->paramCount; ++i)
        {
            const LayerFxParam& s = info->params[i];
            LayerFxParam& d = *new (&copy->params[i]) LayerFxParam();
            // Counted as soon as the record is constructed, so paramCount covers exactly the
            // parameters that Layer_FreeFxInfo may walk.
            ++copy->paramCount;
            d.name = CopyText(s.name);
            // Set before the values, since AppendFxValues takes the value size from it.
            d.kind = s.kind;
            for (int32_t k = 0; k < s.count; ++k)
            {
                if (s.kind == LAYER_FX_STRING)
                {
                    char* t = CopyText(((char**)s.values)[k]);
                    // A text that found no place in the array has no other owner, so it is freed
                    // on the spot.
                    if (!AppendFxValues(&d, &t, 1)) MemMgr_Free(t);
                }
                else
                    AppendFxValues(&d, (const float*)s.values + k, 1);
            }
        }
    }
    return copy;
}

// =============================================================================
// [SECTION] reading the room data
// =============================================================================

namespace
{
// A read-only view of the archive, with offsets counted from base. At, U32, I32 and F32 read
// without any check, so a caller must first have put the range through Fits or List.
struct Archive
{
    const uint8_t* base;
    uint32_t size;

    bool Fits(uint32_t offset, uint32_t bytes) const { return Words_Fits(size, offset, bytes); }
    const uint8_t* At(uint32_t offset) const { return base + offset; }
    uint32_t U32(uint32_t offset) const { return Words_ReadU32(base + offset); }
    int32_t I32(uint32_t offset) const { return (int32_t)Words_ReadU32(base + offset); }
    float F32(uint32_t offset) const { return Words_ReadF32(base + offset); }
    // The NUL-terminated text at offset inside the archive; null for 0 or a text
    // that runs past the end. *ok turns false for the latter.
    const char* Text(uint32_t offset, bool* ok) const
    {
        if (offset == 0) return nullptr;
        // The terminator has to lie inside the archive as well, because the pointer is handed on
        // and used as an ordinary C string.
        if (offset >= size || !memchr(base + offset, 0, size - offset))
        {
            *ok = false;
            return nullptr;
        }
        return (const char*)(base + offset);
    }
    // A list: count then count offsets; false when it does not fit.
    bool List(uint32_t offset, uint32_t* count) const
    {
        *count = 0;
        if (!Fits(offset, 4)) return false;
        const uint32_t n = U32(offset);
        // The count is compared with the words that are left, not multiplied by 4, so a huge count
        // cannot wrap round. With size 100 and offset 80 there are (100 - 80 - 4) / 4 = 4 words
        // left, and a count of 5 is refused.
        if ((size - offset - 4) / 4 < n) return false;
        *count = n;
        return true;
    }
};

// Returns false so that a failed check can report and leave in one return statement.
bool Bad(const char* what)
{
    g_ConsoleOutput.Output("Room layer data: %s does not fit the archive\n", what);
    return false;
}

// The high byte becomes the alpha and the rest the blend: 0x80FF0000 gives blend 0xFF0000 and
// alpha 128 / 255, about 0.502.
void SplitColour(uint32_t colour, int32_t* blend, float* alpha)
{
    *blend = (int32_t)(colour & 0xFFFFFF);
    *alpha = (float)(colour >> 24) / 255.0f;
}

// The effect properties at `at` (n records of 12 bytes, already checked to fit).
LayerFxInfo* ReadFx(const Archive& a, const char* typeName, uint32_t at, int32_t n, bool* ok)
{
    auto* info = (LayerFxInfo*)MemMgr_Alloc(sizeof(LayerFxInfo));
    if (!info) return nullptr;
    new (info) LayerFxInfo();
    info->typeName = CopyText(typeName);
    info->appliesToLayer = true;
    // lastName and current describe the parameter being filled; records with the same name offset
    // in a row add their values to it.
    uint32_t lastName = 0;
    LayerFxParam* current = nullptr;
    for (int32_t i = 0; i < n && *ok; ++i)
    {
        const uint32_t p = at + 12 * (uint32_t)i;
        const int32_t type = a.I32(p);
        const uint32_t nameOff = a.U32(p + 4), valueOff = a.U32(p + 8);
        // Passed over before its name is looked at, so a bad name offset in a record without a
        // value does no harm.
        if (valueOff == 0) continue;
        const char* value = a.Text(valueOff, ok);
        const char* pname = a.Text(nameOff, ok);
        if (!*ok) break;
        // Values that mention a .png or .jpg file make no parameter. A record skipped here leaves
        // current and lastName alone, so it does not split a run of equal names.
        if (!value || strstr(value, ".png") || strstr(value, ".jpg")) continue;
        // Offsets are compared, not the texts. The same offset coming back after a different one
        // starts a second parameter of that name.
        if (!current || nameOff != lastName)
        {
            auto* grown = (LayerFxParam*)MemMgr_ReAlloc(info->params, sizeof(LayerFxParam) *
                                                                          (size_t)(info->paramCount + 1));
            if (!grown) break;
            info->params = grown;
            // Growing may have moved the whole array, so current has to be taken anew from the new
            // block.
            current = new (&info->params[info->paramCount++]) LayerFxParam();
            current->name = CopyText(pname);
            current->kind = type == 2 ? LAYER_FX_STRING : LAYER_FX_FLOAT;
            lastName = nameOff;
        }
        if (type == 0)
        {
            const float f = (float)String_ToReal(value, false, nullptr);
            AppendFxValues(current, &f, 1);
        }
        else if (type == 1)
        {
            // Four channels, red from the lowest byte; a text without "#" adds
            // four zeros.
            float rgba[4] = {0, 0, 0, 0};
            if (value[0] == '#')
            {
                // Sized to the text, whatever its length.
                const size_t len = strlen(value + 1) + 3;
                // Room for the digits, the two characters of "0x" and the terminator: "#FF0000FF"
                // has 8 digits and needs 11 bytes.
                char* hex = (char*)MemMgr_Alloc(len);
                if (hex)
                {
                    snprintf(hex, len, "0x%s", value + 1);
                    // "#FF0000FF" gives c = 0xFF0000FF, and the loop below takes the bytes from
                    // the lowest up, so the channels become 1, 0, 0, 1.
                    const uint32_t c = (uint32_t)strtoull(hex, nullptr, 16);
                    MemMgr_Free(hex);
                    for (int k = 0; k < 4; ++k)
                        rgba[k] = (float)((c >> (8 * k)) & 0xFF) / 255.0f;
                }
            }
            AppendFxValues(current, rgba, 4);
        }
        else if (type == 2)
        {
            char* t = CopyText(value);
            if (!AppendFxValues(current, &t, 1)) MemMgr_Free(t);
        }
    }
    // Also returned when *ok has turned false, with the parameters read so far, so that the caller
    // can give it to the layer that is to own it.
    return info;
}

// The five asset lists of an assets layer.
bool ReadAssets(CRoom* room, CLayer* layer, const Archive& a, uint32_t at)
{
    // Bytes of one record, in the order of the lists: tiles, sprites, sequences, particle systems,
    // texts. Each size must reach past the last field its case reads; the text case ends with the
    // word at 76, hence 80. A case that reads further needs a larger size here.
    static const uint32_t recordSize[5] = {48, 44, 44, 36, 80};
    for (int kind = 0; kind < 5; ++kind)
    {
        // The five offsets themselves need no check here, since ReadLayer has made sure of 20
        // bytes at this place. An offset of 0 stands for a list that is absent.
        const uint32_t listOff = a.U32(at + 4 * (uint32_t)kind);
        if (listOff == 0) continue;
        uint32_t count;
        if (!a.List(listOff, &count)) return Bad("an asset list");
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t r = a.U32(listOff + 4 + 4 * i);
            if (r == 0) continue; // names no record
            if (!a.Fits(r, recordSize[kind])) return Bad("an asset record");
            bool ok = true;
            // A tile record starts with its x position and has no name, so reading its first word
            // as a text offset would be wrong. Only a text record carries a second text.
            const char* name = kind != 0 ? a.Text(a.U32(r), &ok) : nullptr;
            const char* text = kind == 4 ? a.Text(a.U32(r + 40), &ok) : nullptr;
            if (!ok) return Bad("an asset name");
            CLayerElement* made = nullptr;
            switch (kind)
            {
            case 0:
            {
                CLayerTileElement* e = Layer_AllocTileElement();
                if (!e) return false;
                e->visible = true;
                // Positions are stored as int32 in these records and become floats only here,
                // while scales and angles are stored as floats.
                e->x = (float)a.I32(r);
                e->y = (float)a.I32(r + 4);
                e->sprite = a.I32(r + 8);
                e->left = a.I32(r + 12);
                e->top = a.I32(r + 16);
                e->width = a.I32(r + 20);
                e->height = a.I32(r + 24);
                // The words at 28 and 32 are passed over.
                e->xscale = a.F32(r + 36);
                e->yscale = a.F32(r + 40);
                SplitColour(a.U32(r + 44), &e->blend, &e->alpha);
                made = e;
                break;
            }
            case 1:
            {
                CLayerSpriteElement* e = Layer_AllocSpriteElement();
                if (!e) return false;
                made = e;
                e->name = name;
                e->sprite = a.I32(r + 4);
                e->x = (float)a.I32(r + 8);
                e->y = (float)a.I32(r + 12);
                e->xscale = a.F32(r + 16);
                e->yscale = a.F32(r + 20);
                SplitColour(a.U32(r + 24), &e->blend, &e->alpha);
                e->imageSpeed = a.F32(r + 28);
                e->speedType = a.I32(r + 32);
                // The playing position starts at the stored first image, so both fields begin
                // equal.
                e->imageIndex = e->headPosition = a.F32(r + 36);
                e->angle = a.F32(r + 40);
                break;
            }
            case 2:
            {
                CLayerSequenceElement* e = Layer_AllocSequenceElement();
                if (!e) return false;
                made = e;
                e->name = name;
                e->sequence = a.I32(r + 4);
                e->x = (float)a.I32(r + 8);
                e->y = (float)a.I32(r + 12);
                e->xscale = a.F32(r + 16);
                e->yscale = a.F32(r + 20);
                SplitColour(a.U32(r + 24), &e->blend, &e->alpha);
                e->imageSpeed = a.F32(r + 28);
                e->speedType = a.I32(r + 32);
                e->headPosition = a.F32(r + 36);
                e->angle = a.F32(r + 40);
                break;
            }
            case 3:
            {
                CLayerParticleElement* e = Layer_AllocParticleElement();
                if (!e) return false;
                made = e;
                e->name = name;
                e->system = a.I32(r + 4);
                e->systemAsset = a.I32(r + 8);
                e->x = (float)a.I32(r + 12);
                e->y = (float)a.I32(r + 16);
                e->xscale = a.F32(r + 20);
                e->yscale = a.F32(r + 24);
                SplitColour(a.U32(r + 28), &e->blend, &e->alpha);
                e->angle = a.F32(r + 32);
                break;
            }
            default:
            {
                CLayerTextElement* e = Layer_AllocTextElement();
                if (!e) return false;
                made = e;
                e->name = name;
                e->x = (float)a.I32(r + 4);
                e->y = (float)a.I32(r + 8);
                e->font = a.I32(r + 12);
                e->xscale = a.F32(r + 16);
                e->yscale = a.F32(r + 20);
                e->angle = a.F32(r + 24);
                SplitColour(a.U32(r + 28), &e->blend, &e->alpha);
                e->xorigin = a.F32(r + 32);
                e->yorigin = a.F32(r + 36);
                e->text = const_cast<char*>(text);
                // Goes with the pointer above: the text lies in the archive, and without the flag
                // the element would count as its owner and free it.
                e->textInArchive = true;
                const uint32_t align = a.U32(r + 44);
                // The lowest byte is the horizontal alignment and the next one the vertical:
                // 0x0201 gives halign 1 and valign 2.
                e->halign = (uint8_t)(align & 0xFF);
                e->valign = (uint8_t)((align >> 8) & 0xFF);
                e->charSpacing = a.F32(r + 48);
                e->lineSpacing = a.F32(r + 52);
                e->paragraphSpacing = a.F32(r + 56);
                e->frameWidth = a.F32(r + 60);
                e->frameHeight = a.F32(r + 64);
                e->wrap = a.U32(r + 68) != 0;
                e->wrapMode = a.I32(r + 72);
                e->originAnchor = a.I32(r + 76);
                break;
            }
            }
            // The id has to be set before the insertion, because the room's element map is keyed
            // by it.
            made->id = Layer_NextElementId();
            Layer_InsertElement(room, layer, made, false);
        }
    }
    return true;
}

// One layer record at r; false when it does not fit.
bool ReadLayer(CRoom* room, const Archive& a, uint32_t r)
{
    // A record is 48 fixed bytes, then n effect properties, then the data of its type. The sizes
    // of these parts are checked before a layer is taken from the pool, so most failures have
    // nothing to give back.
    if (!a.Fits(r, 48)) return Bad("a layer record");
    const int32_t n = a.I32(r + 44);
    // The product is formed in 64 bits, so a large n cannot wrap round and pass. The subtraction
    // cannot go below 0 because the 48 bytes were just found to fit.
    if (n < 0 || (uint64_t)(a.size - r - 48) < 12ull * (uint64_t)n) return Bad("a layer's effect properties");
    bool ok = true;
    const char* name = a.Text(a.U32(r), &ok);
    const char* fxType = a.Text(a.U32(r + 40), &ok);
    if (!ok) return Bad("a layer name");
    const int32_t type = a.I32(r + 8);
    // The type data follows the properties directly: a record at 1000 with 2 properties has it at
    // 1000 + 48 + 24 = 1072.
    const uint32_t data = r + 48 + 12 * (uint32_t)n;
    // The bytes that the type reads without a further check: ten words for a background, the count
    // of an instance list, five list offsets for assets, and tileset, width and height for a
    // tilemap. Other types read no data of their own.
    uint32_t need = 0;
    switch (type)
    {
    case 1: need = 40; break;
    case 2: need = 4; break;
    case 3: need = 20; break;
    case 4: need = 12; break;
    default: break;
    }
    if (!a.Fits(data, need)) return Bad("a layer's type data");
    // Each instance id takes 4 bytes after the count. A count of 0 or below is let through, and
    // the loop further down then makes no elements.
    if (type == 2 && (a.size - data - 4) / 4 < (uint32_t)a.I32(data) && a.I32(data) > 0)
        return Bad("a layer's instance list");

    CLayer* layer = Layer_Alloc();
    if (!layer) return false;
    layer->name = const_cast<char*>(name);
    // Set together with the borrowed name, before any way out that returns the layer to its pool,
    // so that archive bytes are not taken for an owned text.
    layer->nameInArchive = true;
    layer->id = a.I32(r + 4);
    layer->depth = a.I32(r + 12);
    layer->x = a.F32(r + 16);
    layer->y = a.F32(r + 20);
    layer->hspeed = a.F32(r + 24);
    layer->vspeed = a.F32(r + 28);
    layer->visible = a.U32(r + 32) != 0;
    layer->fxEnabled = layer->fxEnabledRequest = a.U32(r + 36) != 0;
    // Without an effect type the properties are not read, although their n records still count in
    // the position of the type data.
    if (fxType)
    {
        layer->fxInfo = ReadFx(a, fxType, r + 48, n, &ok);
        if (!ok)
        {
            // The layer is not in the room yet, so returning it to the pool is all the undoing
            // that is needed.
            Layer_FreeToPool(layer);
            return Bad("an effect property");
        }
    }
    // The layer goes in first, so that its elements enter the room's maps.
    Layer_InsertLayer(room, layer);
    // Keeps the greatest id of all layers read, not the latest: ids 7, 3, 9, starting from below
    // 7, leave 9.
    if (layer->id > Layer_GetMaxRoomLayerId()) Layer_SetMaxRoomLayerId(layer->id);
    if (layer->fxInfo) Layer_AddFxLayerId(room, layer->id);

    switch (type)
    {
    case 1:
    {
        auto* e = static_cast<CLayerBackgroundElement*>(Layer_AllocElement(LAYER_ELEMENT_BACKGROUND));
        auto* b = (LayerBackgroundRecord*)MemMgr_Alloc(sizeof(LayerBackgroundRecord));
        // Both were requested before either is checked, so when one is missing the other is given
        // back.
        if (!e || !b)
        {
            MemMgr_Free(b);
            Layer_FreeElementToPool(e);
            return false;
        }
        new (b) LayerBackgroundRecord();
        b->visible = a.U32(data) != 0;
        b->foreground = a.U32(data + 4) != 0;
        b->sprite = a.I32(data + 8);
        b->htiled = a.U32(data + 12) != 0;
        b->vtiled = a.U32(data + 16) != 0;
        b->stretch = a.U32(data + 20) != 0;
        SplitColour(a.U32(data + 24), &b->blend, &b->alpha);
        b->imageIndex = a.F32(data + 28);
        b->imageSpeed = a.F32(data + 32);
        b->speedType = a.I32(data + 36);
        b->xscale = b->yscale = 1;
        e->background = b;
        // Borrowed from the layer, whose name lies in the archive; nameOwned stays false, so the
        // element does not free it.
        e->name = layer->name;
        e->id = Layer_NextElementId();
        Layer_InsertElement(room, layer, e, false);
        break;
    }
    case 2:
    {
        const int32_t count = a.I32(data);
        for (int32_t i = 0; i < count; ++i)
        {
            auto* e = static_cast<CLayerInstanceElement*>(Layer_AllocElement(LAYER_ELEMENT_INSTANCE));
            if (!e) return false;
            // The instance pointer stays null, as a template has only the id. Once the room runs,
            // Layer_RoomStart removes the elements that still have no instance after all instances
            // were placed.
            e->instanceId = a.I32(data + 4 + 4 * (uint32_t)i);
            e->id = Layer_NextElementId();
            Layer_InsertElement(room, layer, e, false);
        }
        break;
    }
    case 3: return ReadAssets(room, layer, a, data);
    case 4:
    {
        const int32_t tileset = a.I32(data);
        // No map is made, but the empty layer stays in the room and the record counts as read.
        if (tileset < 0) break;
        auto* e = static_cast<CLayerTilemapElement*>(Layer_AllocElement(LAYER_ELEMENT_TILEMAP));
        if (!e) return false;
        e->name = layer->name;
        e->tileset = tileset;
        e->width = a.I32(data + 4);
        e->height = a.I32(data + 8);
        // The most words the bytes left could describe: a 5-byte run stands for
        // up to 128. A bigger map would only be a block of zeros the archive
        // cannot fill, made at every room entry.
        const uint32_t packed = a.size - (data + 12);
        // With 12 bytes left the limit is (12 / 5 + 1) * 128 = 384 cells: a map of 16 x 24 passes
        // and one of 20 x 20 is refused.
        const uint64_t most = ((uint64_t)packed / 5 + 1) * 128;
        if (e->width < 0 || e->height < 0 || (uint64_t)e->width * (uint64_t)e->height > most)
        {
            Layer_FreeElementToPool(e);
            return Bad("a tilemap's size");
        }
        // While tilesInArchive is set this points at run-length bytes, not at words, and must not
        // be indexed by cell. Layer_TilemapWords or a copy by CopyElement turns them into words.
        e->tiles = (uint32_t*)const_cast<uint8_t*>(a.At(data + 12));
        e->tilesInArchive = true;
        e->packedSize = packed;
        e->id = Layer_NextElementId();
        Layer_InsertElement(room, layer, e, false);
        break;
    }
    case 6:
        if (layer->fxInfo) layer->fxInfo->appliesToLayer = false;
        break;
    default: break;
    }
    return true;
}
} // namespace

bool Layer_BuildFromRoomData(CRoom* room, uint32_t listOffset, const uint8_t* base, uint32_t archiveSize)
{
    // A missing room or list is not an error: there is nothing to build.
    if (!room || listOffset == 0) return true;
    Layer_InitPools();
    const Archive a{base, archiveSize};
    uint32_t count;
    if (!a.List(listOffset, &count)) return Bad("the layer list");
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t r = a.U32(listOffset + 4 + 4 * i);
        if (r == 0) continue; // names no record
        // The first bad record ends the build. Layers built before it stay in the room, so a false
        // result can leave some layers behind.
        if (!ReadLayer(room, a, r)) return false;
    }
    return true;
}

// =============================================================================
// [SECTION] saved layers
// =============================================================================

CLayer* Layer_ReadFromSave(CRoom* room, IBuffer* buffer)
{
    if (!room || !buffer) return nullptr;
    // The fields must be read in exactly the order in which they were saved. A failed read shows
    // in r.ok, so the fixed part of the layer is checked once after its last field instead of
    // after each.
    SaveReader r{buffer};
    CLayer* layer = Layer_Alloc();
    if (!layer) return nullptr;
    layer->id = r.S32();
    layer->name = r.Str();
    // This name was read from the save and not from the archive, so the layer owns it and frees
    // it.
    layer->nameInArchive = false;
    layer->depth = r.S32();
    layer->x = r.F32();
    layer->y = r.F32();
    layer->hspeed = r.F32();
    layer->vspeed = r.F32();
    layer->visible = r.Bool();
    layer->dynamic = r.Bool();
    // Stored directly and not through Layer_SetBeginScript: the value is a plain number, which
    // needs no collector root, and the check on scripts is not run at load.
    layer->beginScript = RValue_Real(r.S32());
    layer->endScript = RValue_Real(r.S32());
    // Only the effect's int32 form is saved: an effect struct does not come back.
    layer->fx = RValue_Real(r.S32());
    layer->shader = r.S32();
    // Up to here the layer is loose and simply goes back to the pool. Once it has been inserted, a
    // failure has to go through Layer_Destroy, as at the end.
    if (!r.ok)
    {
        g_ConsoleOutput.Output("Saved layer %d is cut short or malformed: not restored\n", layer->id);
        Layer_FreeToPool(layer);
        return nullptr;
    }
    Layer_InsertLayer(room, layer);
    // In the current room the elements are marked initialised as they are read. In another room
    // most stay unmarked, and Layer_RoomStart, which initialises only unmarked elements, deals
    // with them later.
    const bool current = room == g_CurrentRoom;
    // Each element goes after the one read before it, so the elements of a kind
    // keep their saved order (inserting each at the place of a new one would turn
    // them round at every load).
    CLayerElement* last = nullptr;
    // The first element has no predecessor and goes where a new element would; each later one goes
    // right behind last, so last must be updated on every call.
    auto add = [&](CLayerElement* e, bool initialise)
    {
        e->id = Layer_NextElementId();
        Layer_InsertElementAfter(room, layer, e, last);
        last = e;
        if (initialise) e->initialised = true;
    };

    // A background is 13 fields of 4 bytes. The number must follow the reads in the loop whenever
    // a field is added or removed.
    int32_t n = r.ReadCount(13 * 4);
    for (int32_t i = 0; r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerBackgroundElement*>(Layer_AllocElement(LAYER_ELEMENT_BACKGROUND));
        auto* b = (LayerBackgroundRecord*)MemMgr_Alloc(sizeof(LayerBackgroundRecord));
        if (!e || !b)
        {
            MemMgr_Free(b);
            Layer_FreeElementToPool(e);
            // Lack of memory is reported through r.ok like a short record: the loops that follow
            // are passed over, and the common exit at the end removes the layer.
            r.ok = false;
            break;
        }
        new (b) LayerBackgroundRecord();
        b->visible = r.Bool();
        b->foreground = r.Bool();
        b->sprite = r.S32();
        b->htiled = r.Bool();
        b->vtiled = r.Bool();
        b->xscale = r.F32();
        b->yscale = r.F32();
        b->stretch = r.Bool();
        b->blend = r.S32();
        b->alpha = r.F32();
        b->imageIndex = r.F32();
        b->imageSpeed = r.F32();
        b->speedType = r.S32();
        e->background = b;
        add(e, current);
    }
    // Eight fields of 4 bytes are the least a tilemap takes. Its name and its cells add to that,
    // and the cells get their own check below.
    n = r.ReadCount(8 * 4);
    for (int32_t i = 0; r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerTilemapElement*>(Layer_AllocElement(LAYER_ELEMENT_TILEMAP));
        if (!e)
        {
            r.ok = false;
            break;
        }
        e->tileset = r.S32();
        e->name = r.Str();
        // The text was read from the save and belongs to this element, unlike the names borrowed
        // from the archive.
        e->nameOwned = e->name != nullptr;
        e->x = r.F32();
        e->y = r.F32();
        const int32_t w = r.S32(), h = r.S32();
        e->frame = r.F32();
        // In 64 bits, because 70000 x 70000 = 4900000000 does not fit an int32. Such a product is
        // passed on as -1, an impossible count, instead of wrapping round to a small one.
        const int64_t cells = (int64_t)w * (int64_t)h;
        if (w < 0 || h < 0 || !r.Count((int32_t)(cells > INT32_MAX ? -1 : cells), 4))
        {
            Layer_FreeElementToPool(e);
            r.ok = false;
            break;
        }
        e->width = w;
        e->height = h;
        if (cells > 0)
        {
            e->tiles = (uint32_t*)MemMgr_Alloc(sizeof(uint32_t) * (size_t)cells);
            // The cells were checked against the stream before this, so a false size in the save
            // does not lead to a large allocation.
            if (!e->tiles)
            {
                Layer_FreeElementToPool(e);
                r.ok = false;
                break;
            }
            for (int64_t k = 0; k < cells; ++k)
                e->tiles[k] = r.U32();
        }
        e->mask = r.U32();
        add(e, current);
    }
    n = r.ReadCount(10 * 4);
    for (int32_t i = 0; r.ok && i < n; ++i)
    {
        CLayerSpriteElement* e = Layer_AllocSpriteElement();
        if (!e)
        {
            r.ok = false;
            break;
        }
        e->sprite = r.S32();
        e->imageSpeed = r.F32();
        e->speedType = r.S32();
        e->xscale = r.F32();
        e->yscale = r.F32();
        e->angle = r.F32();
        e->blend = r.S32();
        e->alpha = r.F32();
        e->x = r.F32();
        e->y = r.F32();
        add(e, current);
    }
    n = r.ReadCount(13 * 4);
    for (int32_t i = 0; r.ok && i < n; ++i)
    {
        CLayerTileElement* e = Layer_AllocTileElement();
        if (!e)
        {
            r.ok = false;
            break;
        }
        e->visible = r.Bool();
        e->sprite = r.S32();
        e->x = r.F32();
        e->y = r.F32();
        e->width = r.S32();
        e->height = r.S32();
        e->xscale = r.F32();
        e->yscale = r.F32();
        e->unread = r.F32();
        e->blend = (int32_t)r.U32();
        e->alpha = r.F32();
        e->left = r.S32();
        e->top = r.S32();
        add(e, false); // single tiles wait for room start
    }
    if (!r.ok)
    {
        g_ConsoleOutput.Output("Saved layer %d is cut short or malformed: not restored\n", layer->id);
        // The elements read so far are already on the layer, so the whole layer is taken out of
        // the room, not just returned to the pool.
        Layer_Destroy(room, layer->id);
        return nullptr;
    }
    return layer;
}

// =============================================================================
// [SECTION] tile words
// =============================================================================

int32_t Layer_ExpandTiles(const uint8_t* packed, uint32_t packedSize, uint32_t* out, int32_t count)
{
    // The data is a row of runs, each led by one byte c. Below 128, c separate words follow; from
    // 128 on, one word follows that stands for c - 127 cells. So 3 with three words fills 3 cells,
    // and 130 with one word also fills 3. A negative count is treated as 0.
    if (count < 0) count = 0;
    int64_t described = 0;
    int32_t written = 0;
    uint32_t at = 0;
    // Stops as soon as out is full, so runs behind that point are neither read nor counted. With
    // count 4 and a first run of 6, 4 words are written and 6 returned.
    while (written < count && at < packedSize)
    {
        const uint8_t c = packed[at++];
        if (c < 128)
        {
            // Only the words the data really holds count as described.
            const uint32_t avail = (packedSize - at) / 4;
            const uint32_t n = c <= avail ? c : avail;
            described += n;
            // Steps over every word of the run, even those that no longer fit out, so that at
            // stays on the run boundaries.
            for (uint32_t k = 0; k < n; ++k, at += 4)
                if (written < count) out[written++] = Words_ReadU32(packed + at);
            // The run announced more words than the data holds, so there is nothing after it to
            // read.
            if (n < c) break;
        }
        else
        {
            // A repeat whose word is cut off describes nothing, and its cells are filled with 0
            // below.
            if (packedSize - at < 4) break;
            const int32_t n = (c - 128) + 1;
            described += n;
            const uint32_t w = Words_ReadU32(packed + at);
            at += 4;
            for (int32_t k = 0; k < n && written < count; ++k)
                out[written++] = w;
        }
    }
    for (int32_t k = written; k < count; ++k)
        out[k] = 0;
    const int32_t got = described > INT32_MAX ? INT32_MAX : (int32_t)described;
    if (got != count)
        g_ConsoleOutput.Output("size mismatch got %d expected %d - sz=%d\n", got, count, count - got);
    return got;
}

// The first call on a packed map expands it and keeps the block in the map; later calls return
// that same block. The map stays its owner, so callers must not free it.
uint32_t* Layer_TilemapWords(CLayerTilemapElement* map)
{
    if (!map) return nullptr;
    const int64_t cells = (int64_t)map->width * (int64_t)map->height;
    // Layer_ExpandTiles takes its count as an int32, so a larger map is refused instead of being
    // cut down.
    if (map->width <= 0 || map->height <= 0 || cells > INT32_MAX) return nullptr;
    if (map->tilesInArchive || !map->tiles)
    {
        auto* words = (uint32_t*)MemMgr_Alloc(sizeof(uint32_t) * (size_t)cells);
        // The map has not been touched yet: it stays packed, and a later call can try again.
        if (!words) return nullptr;
        if (map->tiles) Layer_ExpandTiles((const uint8_t*)map->tiles, map->packedSize, words, (int32_t)cells);
        map->tiles = words; // the archive's bytes are only forgotten, never freed
        map->tilesInArchive = false;
        map->packedSize = 0;
    }
    return map->tiles;
}

uint32_t* Layer_TilemapCell(CLayerTilemapElement* map, int32_t cx, int32_t cy)
{
    // Checked before the words are asked for, so a cell outside the map does not cause an
    // expansion.
    if (!map || cx < 0 || cy < 0 || cx >= map->width || cy >= map->height) return nullptr;
    uint32_t* words = Layer_TilemapWords(map);
    // Rows lie one after another: in a map 10 cells wide, cell (3, 2) is word 3 + 2 * 10 = 23.
    return words ? words + cx + (int64_t)cy * map->width : nullptr;
}

// =============================================================================
// [SECTION] copying
// =============================================================================

namespace
{
// Copies an element's own fields onto a pooled one, which keeps its header (pool
// links, id, layer); the name is shared, not owned. Null when e is.
template <typename T> T* CopyBody(T* e, const T* s)
{
    if (!e) return nullptr;
    // The assignment of the whole struct also overwrites the header, so it is set aside and put
    // back. With the source's links and layer the copy would seem to sit in the source's list, and
    // with its clipRect two elements would own one block.
    CLayerElement header = *e;
    *e = *s;
    static_cast<CLayerElement&>(*e) = header;
    e->name = s->name;
    return e;
}

// Makes a loose element of the same kind; id, order and enabled are left to Layer_CopyRoomLayers.
// Null when memory ran out, for an unknown kind, for a background without its record and for
// legacy tiles without data; the caller then leaves that element out.
CLayerElement* CopyElement(const CLayerElement* src)
{
    switch (src->Kind())
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        auto* s = static_cast<const CLayerBackgroundElement*>(src);
        if (!s->background) return nullptr;
        auto* e = static_cast<CLayerBackgroundElement*>(Layer_AllocElement(LAYER_ELEMENT_BACKGROUND));
        if (!e) return nullptr;
        e->background = (LayerBackgroundRecord*)MemMgr_Alloc(sizeof(LayerBackgroundRecord));
        if (!e->background)
        {
            Layer_FreeElementToPool(e);
            return nullptr;
        }
        *new (e->background) LayerBackgroundRecord() = *s->background;
        e->name = s->name;
        return e;
    }
    case LAYER_ELEMENT_INSTANCE:
    {
        auto* e = static_cast<CLayerInstanceElement*>(Layer_AllocElement(LAYER_ELEMENT_INSTANCE));
        // Only the id is carried over. The source's pointer would name an instance of another
        // room, so the copy starts with a null one.
        if (e) e->instanceId = static_cast<const CLayerInstanceElement*>(src)->instanceId;
        return e;
    }
    case LAYER_ELEMENT_LEGACY_TILES:
    {
        auto* s = static_cast<const CLayerLegacyTilesElement*>(src);
        if (!s->tileSource && !s->blockHead) return nullptr;
        auto* e = static_cast<CLayerLegacyTilesElement*>(Layer_AllocElement(LAYER_ELEMENT_LEGACY_TILES));
        if (!e) return nullptr;
        if (s->tileSource)
        {
            // The first int32 of the block is its record count, so the size is that one word plus
            // the records.
            const size_t bytes = sizeof(int32_t) + sizeof(LegacyTileSource) * (size_t)s->tileSource[0];
            e->tileSource = (int32_t*)MemMgr_Alloc(bytes);
            if (e->tileSource) memcpy(e->tileSource, s->tileSource, bytes);
            e->tileCount = s->tileCount;
        }
        // Each block is appended at the tail, which keeps the order of the source. Only its first
        // count tiles are copied; the rest keep their defaults.
        for (const LegacyTileBlock* b = s->blockHead; b; b = b->next)
        {
            LegacyTileBlock* copy = Layer_AllocTileBlock();
            if (!copy) break;
            for (int32_t k = 0; k < b->count; ++k)
                copy->tiles[k] = b->tiles[k];
            copy->count = b->count;
            copy->prev = e->blockTail;
            if (e->blockTail)
                e->blockTail->next = copy;
            else
                e->blockHead = copy;
            e->blockTail = copy;
            ++e->blockCount;
        }
        e->initialised = true;
        return e;
    }
    case LAYER_ELEMENT_SPRITE:
    {
        auto* s = static_cast<const CLayerSpriteElement*>(src);
        CLayerSpriteElement* e = CopyBody(Layer_AllocSpriteElement(), s);
        if (!e) return nullptr;
        // The animation and tiling start afresh.
        e->headPosition = s->imageIndex;
        e->headDirection = 1;
        e->htiled = e->vtiled = false;
        for (float& r : e->tilingRect) r = 0;
        return e;
    }
    case LAYER_ELEMENT_TILEMAP:
    {
        auto* s = static_cast<const CLayerTilemapElement*>(src);
        auto* e = static_cast<CLayerTilemapElement*>(Layer_AllocElement(LAYER_ELEMENT_TILEMAP));
        if (!e) return nullptr;
        e->tileset = s->tileset;
        e->x = s->x;
        e->y = s->y;
        e->width = s->width;
        e->height = s->height;
        e->frame = s->frame;
        e->name = s->name;
        // Formed in 64 bits and limited to INT32_MAX, the range of the count that
        // Layer_ExpandTiles takes.
        const int64_t cells = (int64_t)s->width * (int64_t)s->height;
        if (cells > 0 && cells <= INT32_MAX)
        {
            e->tiles = (uint32_t*)MemMgr_Alloc(sizeof(uint32_t) * (size_t)cells);
            if (e->tiles && s->tiles)
            {
                // Either way the copy ends with plain words that it owns, so its tilesInArchive
                // keeps the pooled default of false.
                if (s->tilesInArchive)
                    Layer_ExpandTiles((const uint8_t*)s->tiles, s->packedSize, e->tiles, (int32_t)cells);
                else
                    memcpy(e->tiles, s->tiles, sizeof(uint32_t) * (size_t)cells);
            }
        }
        return e;
    }
    case LAYER_ELEMENT_PARTICLE:
    {
        return CopyBody(Layer_AllocParticleElement(), static_cast<const CLayerParticleElement*>(src));
    }
    case LAYER_ELEMENT_TILE:
    {
        return CopyBody(Layer_AllocTileElement(), static_cast<const CLayerTileElement*>(src));
    }
    case LAYER_ELEMENT_SEQUENCE:
    {
        CLayerSequenceElement* e =
            CopyBody(Layer_AllocSequenceElement(), static_cast<const CLayerSequenceElement*>(src));
        if (!e) return nullptr;
        e->changeMask = 0; // nothing changed yet in the new room
        // The copy plays its own instance once initialised, never the source's.
        e->instanceId = -1;
        return e;
    }
    case LAYER_ELEMENT_TEXT:
    {
        auto* s = static_cast<const CLayerTextElement*>(src);
        CLayerTextElement* e = CopyBody(Layer_AllocTextElement(), s);
        if (!e) return nullptr;
        // CopyBody has copied the pointer as it stands. A text in the archive can be shared that
        // way, but an owned one must be duplicated, or both elements would free the same block.
        if (!s->textInArchive)
        {
            e->text = CopyText(s->text);
            e->textInArchive = false;
        }
        return e;
    }
    default: return nullptr;
    }
}
} // namespace

void Layer_CopyRoomLayers(CRoom* room, const CRoom* source)
{
    // A room copied onto itself has to stop here, before the clearing below empties the very
    // layers that are to be copied.
    if (!room || room == source) return;
    Layer_ClearRoom(room);
    // Comes after the clearing on purpose of the result: a source without layers leaves the room
    // empty, not with its former layers.
    if (!source || !RoomData(source)->layers) return;
    for (const CLayer* s = RoomData(source)->layers->head; s; s = s->next)
    {
        CLayer* l = Layer_Alloc();
        if (!l) return;
        l->id = s->id;
        l->depth = s->depth;
        l->drawSpace = s->drawSpace;
        l->x = s->x;
        l->y = s->y;
        l->hspeed = s->hspeed;
        l->vspeed = s->vspeed;
        l->visible = s->visible;
        l->dynamic = s->dynamic;
        // A struct or method value gets the copy's own collector root. The scripts
        // were checked when the source took them: a second report here would
        // unwind through the room start as a script exception.
        Layer_StoreValue(l, &l->beginScript, &s->beginScript);
        Layer_StoreValue(l, &l->endScript, &s->endScript);
        l->fxEnabled = s->fxEnabled;
        l->fxEnabledRequest = s->fxEnabledRequest;
        Layer_StoreValue(l, &l->fx, &s->fx);
        l->shader = s->shader;
        // Duplicated, since each layer frees its own description.
        l->fxInfo = Layer_CopyFxInfo(s->fxInfo);
        // A name in the archive can be shared along with its flag. An owned name is freed with its
        // layer, so the copy needs one of its own.
        if (s->nameInArchive || !s->name)
        {
            l->name = s->name;
            l->nameInArchive = s->nameInArchive;
        }
        else
            l->name = CopyText(s->name);

        // Appended at the tail: the source's order is already the order rule's.
        CRoomLayers* rl = Layer_RoomLayers(room);
        if (!rl)
        {
            // The layer is in no list yet, so it would be lost if it were not returned here.
            Layer_FreeToPool(l);
            return;
        }
        Layer_LinkLayerBefore(rl, l, nullptr);
        // This path links the layer itself instead of calling Layer_InsertLayer, so the entry in
        // the id map has to be made here too.
        rl->layerMap.Insert(l->id, l);
        // The copy shares the source's fx struct and is stepped like it.
        if (RValue_Kind(l->fx) == RVK_Struct) Layer_AddFxLayerId(room, l->id);
        for (const CLayerElement* se = s->elementHead; se; se = se->next)
        {
            // Kind() drops the pending-destroy bit, so the two values differ when that mark is
            // set.
            if (se->kind != se->Kind()) continue; // waiting for destruction
            CLayerElement* e = CopyElement(se);
            if (!e) continue;
            e->id = se->id;
            // Has to be set before the insertion, which places the elements of a UI layer by it.
            e->order = se->order;
            e->enabled = se->enabled;
            Layer_InsertElement(room, l, e, false);
        }
    }
}

// =============================================================================
// [SECTION] parking and room start and end
// =============================================================================

void Layer_ParkLayer(CLayer* layer)
{
    // The links used here are the same ones that chain a room's layers, so the layer must already
    // be out of its room's list.
    layer->next = nullptr;
    layer->prev = s_ParkedTail;
    if (s_ParkedTail)
        s_ParkedTail->next = layer;
    else
        s_ParkedHead = layer;
    s_ParkedTail = layer;
    ++s_ParkedCount;
}

int32_t Layer_ParkedCount()
{
    return s_ParkedCount;
}

void Layer_FreeParkedLayers()
{
    while (CLayer* l = s_ParkedHead)
    {
        // Read before the layer goes back to its pool, after which its links are no longer ours to
        // use.
        s_ParkedHead = l->next;
        while (CLayerElement* e = l->elementHead)
        {
            // Taken off one by one from the head, so the layer is empty when it is returned and no
            // element in the pool is still linked to it.
            Layer_UnlinkElement(l, e);
            Layer_FreeElementToPool(e);
        }
        Layer_FreeToPool(l);
    }
    // The loop moves only the head, so tail and count are reset here to match the empty list.
    s_ParkedTail = nullptr;
    s_ParkedCount = 0;
}

void Layer_ParkPersistentLayers(CRoom* room)
{
    if (!room || !RoomData(room)->layers) return;
    CRoomLayers* rl = RoomData(room)->layers;
    for (CLayer* l = rl->head; l;)
    {
        // Parking sets l->next to null, so the successor has to be read before it.
        CLayer* next = l->next;
        if (l->drawSpace != LAYER_DRAWSPACE_ROOM)
        {
            Layer_UnlinkLayer(rl, l);
            // The elements stay linked to their layer and travel with it;
            // Layer_RestorePersistentLayers enters them in the maps of the next room.
            rl->layerMap.Delete(l->id);
            Layer_ParkLayer(l);
        }
        l = next;
    }
}

void Layer_RestorePersistentLayers(CRoom* room)
{
    if (!room) return;
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl) return;
    while (CLayer* l = s_ParkedTail)
    {
        s_ParkedTail = l->prev;
        if (s_ParkedTail)
            s_ParkedTail->next = nullptr;
        else
            s_ParkedHead = nullptr;
        --s_ParkedCount;
        // The links still belong to the parked list and are cleared before the layer joins the
        // room's.
        l->next = l->prev = nullptr;
        Layer_InsertLayer(room, l);
        for (CLayerElement* e = l->elementHead; e; e = e->next)
        {
            // Inserting the layer does not walk the elements it already carries, so without these
            // entries they could not be found by id in the new room.
            rl->elementMap.Insert(e->id, e);
            // The list of sequence ids belongs to the room that ended, so sequences already
            // initialised are entered again in this one.
            if (e->Kind() == LAYER_ELEMENT_SEQUENCE && e->initialised)
                Layer_AddSequenceElementId(room, e->id);
            if (e->Kind() == LAYER_ELEMENT_INSTANCE)
                rl->instanceElementMap.Insert(static_cast<CLayerInstanceElement*>(e)->instanceId, e);
        }
    }
}

void Layer_RoomEnd(CRoom* room)
{
    if (!room || !RoomData(room)->layers) return;
    for (CLayer* l = RoomData(room)->layers->head; l; l = l->next)
    {
        // UI layers outlive the room, so their elements stay initialised. After
        // Layer_ParkPersistentLayers none is left in this list anyway.
        if (l->drawSpace != LAYER_DRAWSPACE_ROOM) continue;
        for (CLayerElement* e = l->elementHead; e; e = e->next)
            if (e->initialised) Layer_UninitElement(room, e);
    }
    Layer_FreeScriptInstance();
}

// Works in three passes whose order matters: initialise the elements, place the instances, then
// tidy each layer. The tidying removes instance elements without an instance, so run before the
// placing it would throw away elements that were about to be filled.
void Layer_RoomStart(CRoom* room)
{
    if (!room) return;
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl) return;
    for (CLayer* l = rl->head; l; l = l->next)
        for (CLayerElement* e = l->elementHead; e; e = e->next)
            if (!e->initialised) Layer_InitElement(room, l, e);
    // Deactivated instances are placed too, since they need a layer as well; their position within
    // it is settled in the last pass.
    for (CRoomInstanceList* list : {&RoomData(room)->activeInstances, &RoomData(room)->deactivatedInstances})
        for (CInstance* i = list->head; i;)
        {
            // Read first, so the walk does not depend on what the placing does to the instance.
            CInstance* next = i->m_pNext;
            Layer_PlaceInstance(room, i);
            i = next;
        }
    for (CLayer* l = rl->head; l;)
    {
        // Read before the layer may be destroyed below, because its links cannot be used
        // afterwards.
        CLayer* nextLayer = l->next;
        for (CLayerElement* e = l->elementHead; e;)
        {
            CLayerElement* next = e->next;
            // The unmasked kind is compared, so an element marked for destruction is passed over
            // and left to Layer_ProcessPendingDestroy.
            if (e->kind == LAYER_ELEMENT_INSTANCE && !static_cast<CLayerInstanceElement*>(e)->instance)
                Layer_RemoveElement(room, l, e, false, true);
            e = next;
        }
        // Only layers made at run time for a depth disappear when empty; an empty layer from the
        // room data stays, as scripts can still find it by id or name.
        if (l->dynamic && l->elementCount == 0)
        {
            Layer_Destroy(room, l->id);
            l = nextLayer;
            continue;
        }
        if (l->drawSpace == LAYER_DRAWSPACE_ROOM && l->elementCount > 1)
        {
            // From the tail toward the head, each deactivated instance's element is
            // appended at the tail (so they end up in reverse order).
            for (CLayerElement* e = l->elementTail; e;)
            {
                // Read before the move. With d1 and d2 deactivated, A d1 B d2 first keeps d2 at
                // the end and then moves d1 behind it, giving A B d2 d1. Moved elements land
                // behind the walk, so none is visited twice.
                CLayerElement* prev = e->prev;
                const CInstance* inst = e->kind == LAYER_ELEMENT_INSTANCE
                                            ? static_cast<CLayerInstanceElement*>(e)->instance
                                            : nullptr;
                if (inst && (inst->m_Instflags & INSTANCE_DEACTIVATED))
                {
                    Layer_UnlinkElement(l, e);
                    Layer_LinkElementBefore(l, e, nullptr);
                }
                e = prev;
            }
        }
        l = nextLayer;
    }
}

// =============================================================================
// [SECTION] id lists
// =============================================================================

void Layer_AddSequenceElementId(CRoom* room, int32_t id)
{
    // Makes the room's layer record if there is none yet, so an id can be added to a room without
    // layers. The calls that remove or clear ids read the record directly and create nothing.
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl || !GrowIds(&rl->sequenceElementIds, rl->sequenceElementCount, &rl->sequenceElementCapacity))
        return;
    rl->sequenceElementIds[rl->sequenceElementCount++] = id;
}

void Layer_RemoveSequenceElementId(CRoom* room, int32_t id)
{
    if (CRoomLayers* rl = room ? RoomData(room)->layers : nullptr)
        RemoveId(rl->sequenceElementIds, &rl->sequenceElementCount, id);
}

void Layer_AddFxLayerId(CRoom* room, int32_t id)
{
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl) return;
    // A plain scan keeps each id in the list once, so one call of Layer_RemoveFxLayerId is enough
    // to take a layer out.
    for (int32_t i = 0; i < rl->fxLayerCount; ++i)
        if (rl->fxLayerIds[i] == id) return;
    if (!GrowIds(&rl->fxLayerIds, rl->fxLayerCount, &rl->fxLayerCapacity)) return;
    rl->fxLayerIds[rl->fxLayerCount++] = id;
}

void Layer_RemoveFxLayerId(CRoom* room, int32_t id)
{
    if (CRoomLayers* rl = room ? RoomData(room)->layers : nullptr) RemoveId(rl->fxLayerIds, &rl->fxLayerCount, id);
}

void Layer_ClearFxLayerIds(CRoom* room)
{
    // The next ids added overwrite the old ones in the same block.
    if (CRoomLayers* rl = room ? RoomData(room)->layers : nullptr) rl->fxLayerCount = 0;
}
