// room_get_info: a whole room (views, layers with their effects and elements,
// tile words, placed instances) as nested script structs and arrays; and
// tileset_get_info, a tileset's layout and animation as a struct.
//
// The structs are built with the information-struct builders (Function_InfoStruct.h).
#include "Files/Function/Function_RoomInfo.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_InfoStruct.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <vector>

namespace
{
// Kind tags that go to Ref together with an index. kRoomRef is the exception: it checks the room
// argument of F_RoomGetInfo and is not put into any struct.
constexpr uint32_t kObjectRef = 0x1000000, kSpriteRef = 0x1000001, kFontRef = 0x1000006, kShaderRef = 0x1000008,
                   kSequenceRef = 0x1000009, kParticleRef = 0x100000B, kTilesetRef = 0x100000D,
                   kInstanceRef = 0x4000001, kRoomRef = 0x1000003;

// Gives -1 for whatever is not a function value, so a layer without a script shows -1 and not 0,
// which is a possible index. The kind is tested first because pObj may only be read once the value
// is known to hold a struct.
int32_t FunctionIndexOf(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct && Object_IsFunction(v.pObj) ? Method_GetFunctionIndex(&v) : -1;
}

// The block's index is moved up by 100000, so block 7 shows as 100007. A missing block gives -1,
// which stays apart from block 0 at 100000.
int32_t CodeId(const CCodeBlock* block)
{
    return block ? block->m_codeIndex + 100000 : -1;
}

// A null view is described from a default-built record, so an unset view has the same members as a
// set one and a script can read them without testing first.
void AddView(InfoFields f, const RoomView* v)
{
    // Must stay declared at function level: v may point to it until the last field is written.
    const RoomView none;
    if (!v) v = &none;
    f.Flag("visible", v->visible);
    f.Real("xview", v->viewX);
    f.Real("yview", v->viewY);
    f.Real("wview", v->viewWidth);
    f.Real("hview", v->viewHeight);
    f.Int("xport", v->portX);
    f.Int("yport", v->portY);
    f.Int("wport", v->portWidth);
    f.Int("hport", v->portHeight);
    f.Int("hborder", v->borderX);
    f.Int("vborder", v->borderY);
    f.Int("hspeed", v->speedX);
    f.Int("vspeed", v->speedY);
    // One number serves for both kinds of target: below 100000 it is taken as an object index,
    // from there on as an instance id. So 5 becomes an object reference and 100003 an instance
    // reference; a negative value also falls on the object side.
    f.Ref("object", v->followObject < 100000 ? kObjectRef : kInstanceRef, v->followObject);
    f.Int("cameraID", v->cameraId);
}

// Each parameter becomes a struct with its name and an array of values. When a struct or array
// can't be made the function just returns, and what was added up to then stays in the result.
void AddEffect(InfoFields f, const LayerFxInfo* fx)
{
    f.Text("name", fx->typeName);
    f.Flag("singleLayerOnly", fx->appliesToLayer);
    RefArray* params = f.Array("effectParams", fx->paramCount);
    if (!params) return;
    for (int32_t i = 0; i < fx->paramCount; ++i)
    {
        const LayerFxParam& p = fx->params[i];
        // Parameter i goes to slot i, so the script's array keeps the order of the effect's own
        // parameter list.
        CScriptObject* ps = InfoStruct_At(params, i);
        if (!ps) return;
        InfoFields pf{ps};
        pf.Text("name", p.name);
        RefArray* values = pf.Array("values", p.count);
        if (!values) return;
        for (int32_t k = 0; k < p.count; ++k)
        {
            // Values other than texts are stored as floats; kinds 2 (int) and 3
            // (bool) are typed as such.
            RValue v = RValue_Undefined();
            // For a text parameter, values holds char pointers and not floats, so nothing is read
            // through the float pointer and n is a dummy 0 that the text branch ignores.
            const float n = p.kind == LAYER_FX_STRING ? 0 : ((const float*)p.values)[k];
            if (p.kind == LAYER_FX_STRING)
                RValue_SetString(&v, ((char**)p.values)[k] ? ((char**)p.values)[k] : "");
            else if (p.kind == 2)
                v = InfoStruct_Int32((int32_t)n);
            else if (p.kind == 3)
                v = InfoStruct_Bool(n != 0);
            else
                v = RValue_Real(n);
            Array_Put(values, k, &v);
            // A text made in this round is counted, and the local hold on it ends here, after the
            // store. Without this, a hold would be left behind for every text value; plain numbers
            // skip the call.
            if (RValue_IsCounted(v)) RValue_Free(&v);
        }
    }
}

void AddTiles(InfoFields f, const CLayerTilemapElement* map)
{
    // A zero or negative side counts as no cells. The product is formed in 64 bits: 70000 by 70000
    // is 4,900,000,000, which would overflow an int32_t before the limit below could catch it.
    const int64_t cells = map->width > 0 && map->height > 0 ? (int64_t)map->width * map->height : 0;
    // Array lengths and indexes are int32_t, so a larger map gets no "tiles" member at all; the
    // other members of the element are already in place by then.
    if (cells > INT32_MAX) return;
    RefArray* a = f.Array("tiles", (int32_t)cells);
    // The array is added before these tests, so a map without cells or without tile data still has
    // a "tiles" member and scripts need not check for it.
    if (!a || cells == 0 || !map->tiles) return;
    // The template's packed words stay packed: they are expanded into a copy.
    std::vector<uint32_t> words((size_t)cells, 0);
    // The flag decides what the tiles pointer means: packed bytes, packedSize long, or plain words
    // with one per cell. Taking packed data for plain words would read the wrong values and could
    // run past its end.
    if (map->tilesInArchive)
        Layer_ExpandTiles((const uint8_t*)map->tiles, map->packedSize, words.data(), (int32_t)cells);
    else
        words.assign(map->tiles, map->tiles + cells);
    for (int32_t i = 0; i < (int32_t)cells; ++i)
    {
        // Widened to 64 bits from an unsigned word, so a word with its top bit set, such as
        // 0x80000001, stays positive (2147483649) where a 32-bit integer would show it as
        // negative.
        const RValue v = InfoStruct_Int64(words[(size_t)i]);
        Array_Put(a, i, &v);
    }
}

// The kind picks both the cast and the members, so kind must match the real class of the element:
// the static_casts below check nothing. A kind without a case gets just the common members before
// the switch. The tiles flag matters to tilemaps alone.
void AddElement(InfoFields f, const CLayerElement* e, bool tiles)
{
    // An unnamed element has no "name" member, rather than an empty one.
    if (e->name) f.Text("name", e->name);
    f.Int("id", e->id);
    f.Int("type", e->kind);
    switch (e->kind)
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        const LayerBackgroundRecord none;
        const auto* b = static_cast<const CLayerBackgroundElement*>(e)->background;
        // As with views, a background element without its record is described from the defaults,
        // so the members don't vary.
        if (!b) b = &none;
        f.Flag("visible", b->visible);
        f.Ref("sprite_index", kSpriteRef, b->sprite);
        f.Flag("htiled", b->htiled);
        f.Flag("vtiled", b->vtiled);
        f.Real("xscale", b->xscale);
        f.Real("yscale", b->yscale);
        f.Flag("stretch", b->stretch);
        f.Int("blendColour", b->blend);
        f.Real("blendAlpha", b->alpha);
        f.Real("image_index", b->imageIndex);
        f.Real("image_speed", b->imageSpeed);
        f.Int("speed_type", b->speedType);
        break;
    }
    case LAYER_ELEMENT_INSTANCE:
        f.Ref("inst_id", kInstanceRef, static_cast<const CLayerInstanceElement*>(e)->instanceId);
        break;
    case LAYER_ELEMENT_SPRITE:
    {
        const auto* s = static_cast<const CLayerSpriteElement*>(e);
        f.Ref("sprite_index", kSpriteRef, s->sprite);
        f.Real("image_index", s->imageIndex);
        f.Real("image_speed", s->imageSpeed);
        f.Int("speed_type", s->speedType);
        f.Real("image_xscale", s->xscale);
        f.Real("image_yscale", s->yscale);
        f.Real("image_angle", s->angle);
        f.Int("image_blend", s->blend);
        f.Real("image_alpha", s->alpha);
        f.Real("x", s->x);
        f.Real("y", s->y);
        break;
    }
    case LAYER_ELEMENT_TILEMAP:
    {
        const auto* m = static_cast<const CLayerTilemapElement*>(e);
        f.Real("x", m->x);
        f.Real("y", m->y);
        f.Int("width", m->width);
        f.Int("height", m->height);
        // The mask's bits are kept but shown as a signed number, so a mask with the top bit set
        // appears negative: 0xFFFFFFFF gives -1.
        f.Int("data_mask", (int32_t)m->mask);
        f.Ref("tileset_index", kTilesetRef, m->tileset);
        // Leaving the words out saves the biggest part of the work on a large map; position, size,
        // mask and tileset are given either way.
        if (tiles) AddTiles(f, m);
        break;
    }
    case LAYER_ELEMENT_PARTICLE:
    {
        const auto* p = static_cast<const CLayerParticleElement*>(e);
        f.Real("x", p->x);
        f.Real("y", p->y);
        f.Ref("ps", kParticleRef, p->systemAsset);
        f.Real("xscale", p->xscale);
        f.Real("yscale", p->yscale);
        f.Real("angle", p->angle);
        f.Int("blend", p->blend);
        f.Real("alpha", p->alpha);
        break;
    }
    case LAYER_ELEMENT_TILE:
    {
        const auto* t = static_cast<const CLayerTileElement*>(e);
        f.Flag("visible", t->visible);
        f.Ref("sprite_index", kSpriteRef, t->sprite);
        f.Real("x", t->x);
        f.Real("y", t->y);
        f.Int("width", t->width);
        f.Int("height", t->height);
        f.Real("image_xscale", t->xscale);
        f.Real("image_yscale", t->yscale);
        // A constant, not read from the element; it gives tiles the same angle member that sprites
        // have.
        f.Real("image_angle", 0);
        f.Int("image_blend", t->blend);
        f.Int("image_alpha", (int32_t)t->alpha);
        f.Int("xo", t->left);
        f.Int("yo", t->top);
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
    {
        const auto* s = static_cast<const CLayerSequenceElement*>(e);
        f.Ref("seq_id", kSequenceRef, s->sequence);
        f.Real("image_speed", s->imageSpeed);
        f.Int("speedType", s->speedType);
        f.Real("image_xscale", s->xscale);
        f.Real("image_yscale", s->yscale);
        f.Real("image_angle", s->angle);
        f.Int("image_blend", s->blend);
        f.Int("image_alpha", (int32_t)s->alpha);
        f.Int("x", (int32_t)s->x);
        f.Int("y", (int32_t)s->y);
        f.Int("head_position", (int32_t)s->headPosition);
        break;
    }
    case LAYER_ELEMENT_TEXT:
    {
        const auto* t = static_cast<const CLayerTextElement*>(e);
        f.Real("x", t->x);
        f.Real("y", t->y);
        f.Ref("font_index", kFontRef, t->font);
        f.Real("xscale", t->xscale);
        f.Real("yscale", t->yscale);
        f.Real("angle", t->angle);
        f.Int("blend", t->blend);
        f.Real("alpha", t->alpha);
        f.Real("xorigin", t->xorigin);
        f.Real("yorigin", t->yorigin);
        f.Int("origin", t->originAnchor);
        f.Text("text", t->text);
        f.Int("h_align", t->halign);
        f.Int("v_align", t->valign);
        f.Real("char_spacing", t->charSpacing);
        f.Real("line_spacing", t->lineSpacing);
        f.Real("paragraph_spacing", t->paragraphSpacing);
        f.Real("frame_width", t->frameWidth);
        f.Real("frame_height", t->frameHeight);
        f.Flag("wrap", t->wrap);
        f.Int("wrap_mode", t->wrapMode);
        break;
    }
    default: break;
    }
}

// Writes the layer's own members first, then its elements if they are asked for. With elements
// off, the tiles flag has no effect, because tile words are reached only through a tilemap
// element.
void AddLayer(InfoFields f, const CLayer* l, bool elements, bool tiles)
{
    f.Int("id", l->id);
    f.Text("name", l->name);
    f.Int("depth", l->depth);
    f.Real("xoffset", l->x);
    f.Real("yoffset", l->y);
    f.Real("hspeed", l->hspeed);
    f.Real("vspeed", l->vspeed);
    f.Flag("visible", l->visible);
    f.Int("beginScript", FunctionIndexOf(l->beginScript));
    f.Int("endScript", FunctionIndexOf(l->endScript));
    f.Int("effect", FunctionIndexOf(l->fx));
    f.Flag("effectEnabled", l->fxEnabled);
    f.Flag("effectToBeEnabled", l->fxEnabledRequest);
    f.Ref("shaderID", kShaderRef, l->shader);
    // The "effectInfo" member exists only on a layer that has effect data, so a script has to test
    // for it before reading it.
    if (l->fxInfo)
        if (CScriptObject* fx = f.Struct("effectInfo")) AddEffect(InfoFields{fx}, l->fxInfo);
    if (!elements) return;
    RefArray* a = f.Array("elements", l->elementCount);
    if (!a) return;
    int32_t i = 0;
    // The walk ends at whichever comes first, the end of the list or the count the array was sized
    // with. A list longer than its count therefore can't write past the array, and a shorter one
    // leaves the last slots as they were made.
    for (const CLayerElement* e = l->elementHead; e && i < l->elementCount; e = e->next, ++i)
        if (CScriptObject* s = InfoStruct_At(a, i)) AddElement(InfoFields{s}, e, tiles);
}

// Slot i of the array stands for record i of the room, and the two code lookups use that same i,
// so the index must not be compacted when a record is skipped.
void AddInstances(InfoFields f, const CRoom* room)
{
    // The count is cut to what the int32_t loop index and the array length can hold.
    const int32_t n = room->instanceRecordCount > INT32_MAX ? INT32_MAX : (int32_t)room->instanceRecordCount;
    RefArray* a = f.Array("instances", n);
    if (!a) return;
    for (int32_t i = 0; i < n; ++i)
    {
        RoomInstanceRecord rec;
        // An unreadable record leaves its slot without a struct and the loop goes on, so later
        // records keep their positions.
        if (!room->GetInstanceRecord(i, &rec)) continue;
        CScriptObject* s = InfoStruct_At(a, i);
        if (!s) return;
        InfoFields g{s};
        g.Int("x", rec.x);
        g.Int("y", rec.y);
        // Despite the member's name this is the object's name as text, not an index or a
        // reference.
        g.Text("object_index", Object_GetName(rec.objectIndex));
        g.Int("creation_code", CodeId(Code_GetBlock(room->CreationCodeSlot(i))));
        g.Int("pre_creation_code", CodeId(Code_GetBlock(room->PreCreateCodeSlot(i))));
        g.Real("xscale", rec.scaleX);
        g.Real("yscale", rec.scaleY);
        g.Real("image_speed", rec.imageSpeed);
        g.Int("image_index", rec.imageIndex);
        g.Int("colour", (int32_t)rec.colour);
        g.Real("angle", rec.angle);
        g.Ref("id", kInstanceRef, rec.id);
    }
}

// An argument that is left out and one given as undefined both mean the default, which lets a
// script skip over flags: with (room, undefined, false), views keeps its default of true and
// instances is off.
bool FlagArg(const RValue* args, int32_t argc, int32_t i, bool absent)
{
    return i < argc && RValue_Kind(args[i]) != RVK_Undefined ? VXGB(args, i) : absent;
}
} // namespace

// Picks the room record, makes the top struct, and fills it in by way of the Add functions.
// Without an argument, a room or a struct, it returns with the result as the caller set it.
void F_RoomGetInfo(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    const int32_t index = Arg_GetRefInRange(args, 0, kRoomRef, Room_GetCount(), nullptr, false, false);
    // The parts of the room default to on and live to off, so a call with just a room describes
    // the whole room as stored.
    const bool views = FlagArg(args, argc, 1, true), instances = FlagArg(args, argc, 2, true),
               layers = FlagArg(args, argc, 3, true), elements = FlagArg(args, argc, 4, true),
               tiles = FlagArg(args, argc, 5, true), live = FlagArg(args, argc, 6, false);
    CRoom* room = Room_GetByIndex(index);
    if (live && room)
    {
        // With live set, the running room comes first, then a state kept for that index. If
        // neither exists the room from Room_GetByIndex stays in use, so live doesn't make the call
        // fail for a room that was not entered.
        if (index == g_CurrentRoomIndex && g_CurrentRoom)
            room = g_CurrentRoom;
        else if (CRoom* state = Run_GetRoomState(index))
            room = state;
    }
    if (!room) return;

    RValue top;
    CScriptObject* obj = InfoStruct_New(&top);
    if (!obj) return;
    // The builders below allocate many more structs and arrays, and a collection in between must
    // not take the half-filled top struct, so it is rooted until the function returns.
    GCTempRoot root(obj);
    // The old result is released before it is overwritten; a plain assignment would lose its hold
    // on a counted value.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = top;
    InfoFields f{obj};
    f.Int("width", room->width);
    f.Int("height", room->height);
    f.Flag("persistent", room->persistent);
    f.Int("creationCode", CodeId(room->creationCode));
    f.Flag("physicsWorld", room->physicsEnabled);
    f.Int("physicsGravityX", room->gravityX);
    f.Int("physicsGravityY", room->gravityY);
    f.Real("physicsPixToMeters", room->pixelsToMetres);
    f.Flag("enableViews", room->viewsEnabled);
    f.Flag("clearViewportBackground", room->clearDisplayBuffer);
    if (views)
        if (RefArray* a = f.Array("views", ROOM_VIEW_COUNT))
            for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
                if (CScriptObject* s = InfoStruct_At(a, i)) AddView(InfoFields{s}, room->views[i]);
    if (layers)
    {
        const CRoomLayers* list = room->layers;
        // A room without a layer list gets an empty array, so "layers" is there whenever the flag
        // is on.
        if (RefArray* a = f.Array("layers", list ? list->count : 0))
        {
            int32_t i = 0;
            for (const CLayer* l = list ? list->head : nullptr; l && i < list->count; l = l->next, ++i)
                if (CScriptObject* s = InfoStruct_At(a, i)) AddLayer(InfoFields{s}, l, elements, tiles);
        }
    }
    if (instances) AddInstances(f, room);
}

// =============================================================================
// tilesets
// =============================================================================

void F_TilesetGetName(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A missing argument is looked up as index -1, so the text for that case is whatever
    // Background_GetName gives for an index that names no tileset.
    RValue_SetString(&r, Background_GetName(argc > 0 ? VXGI32(args, 0) : -1));
}

// Built the same way as the room struct: the result is replaced only once the tileset is found and
// the struct made, and the struct stays rooted while the frame arrays are added.
void F_TilesetGetInfo(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CBackground* ts = Background_GetByIndex(argc > 0 ? VXGI32(args, 0) : -1);
    if (!ts) return;
    RValue top;
    CScriptObject* obj = InfoStruct_New(&top);
    if (!obj) return;
    GCTempRoot root(obj);
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = top;
    InfoFields f{obj};
    f.Int("width", ts->width);
    f.Int("height", ts->height);
    // A tileset placed on a texture page reports that page's texture; its own texture id is used
    // only when there is no page entry.
    f.Int("texture", ts->pageEntry ? ts->pageEntry->tp : ts->textureId);
    f.Int("tile_width", ts->tileWidth);
    f.Int("tile_height", ts->tileHeight);
    f.Int("tile_horizontal_separator", ts->tileSeparatorX);
    f.Int("tile_vertical_separator", ts->tileSeparatorY);
    f.Int("tile_border_x", ts->tileBorderX);
    f.Int("tile_border_y", ts->tileBorderY);
    f.Int("tile_columns", ts->tileColumns);
    f.Int("tile_count", ts->tileCount);
    f.Int("frame_count", ts->frameCount);
    // frameLength is in thousandths of a millisecond: 50000 gives 50. The cast comes first so that
    // the fraction is kept, as in 33333 giving 33.333.
    f.Real("frame_length_ms", (double)ts->frameLength / 1000.0);
    // One member per tile whose frames (up to the first 0) show another tile.
    if (CScriptObject* frames = f.Struct("frames"))
    {
        InfoFields ff{frames};
        for (int32_t t = 0; t < ts->tileCount; ++t)
        {
            // After the loop below, n is the number of frames before the first 0, or frameCount
            // when the row has none. With tile 5 and entries 5, 6, 7, 0, n is 3 and the member "5"
            // holds [5, 6, 7]. Tile 4 with 4, 4, 0 shows only itself and gets no member.
            int32_t n = 0;
            bool animates = false;
            while (n < ts->frameCount && ts->FrameEntry(t, n) != 0)
                animates |= ts->FrameEntry(t, n++) != t;
            if (!animates) continue;
            // Member names are texts, so the tile index is printed in decimal; an int32_t needs at
            // most 11 characters and the zero, which fits.
            char name[16];
            snprintf(name, sizeof name, "%d", t);
            if (RefArray* a = ff.Array(name, n))
                for (int32_t k = 0; k < n; ++k)
                {
                    const RValue v = RValue_Real(ts->FrameEntry(t, k));
                    Array_Put(a, k, &v);
                }
        }
    }
    f.Int("sprite_index", ts->spriteIndex);
}

// Both builtins are registered with one argument, yet they test argc themselves and use index -1
// when it is missing.
void InitTilesetInfoFunctions()
{
    Function_Add("tileset_get_name", F_TilesetGetName, 1, false);
    Function_Add("tileset_get_info", F_TilesetGetInfo, 1, false);
}
