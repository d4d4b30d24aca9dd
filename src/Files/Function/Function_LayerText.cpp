// The text item builtins: create, find, destroy, change and read the text
// elements of the target room's layers.
//
// An element is found by id in the target room and must be a text item (one
// waiting in the pending-destroy set is none); a missing element is silent, a
// setter then changes nothing and a getter gives its default. A wrong count gives
// 0 or -1 at once, the builtin's own failure value.
//
// A text item that a UI layer placed belongs to its box: its position and scale
// builtins change the UI element, and the next layout of the UI layer places the
// text element accordingly. The position and scale builtins and the two position
// getters take more arguments than they need without a word, but a short call
// reports the wrong count and gives the default: they never read past the
// arguments given.
//
// A text is owned by its item, or lies in the game archive for items of the room
// data; only owned texts are freed. A font index that names no font is stored as
// given and the item draws in the default font.
//
// Options: none. Main thread only.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_LayerArgs.h"
#include "Files/Function/Function_LayerItems.h"
#include "Files/IO/Wad_Archive.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/UILayer/UILayer.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <strings.h>

#define LAYER_BUILTIN(name)                                                                                  \
    void F_##name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

namespace
{
constexpr uint32_t kFontRef = 0x1000006;

CLayerTextElement* Text(const RValue* args)
{
    CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), VXGI32(args, 0), nullptr);
    return e && e->kind == LAYER_ELEMENT_TEXT ? static_cast<CLayerTextElement*>(e) : nullptr;
}

// The font argument, reported when it names no slot of the font table; the
// number read is kept whatever the report said.
int32_t FontArg(const RValue* args, int32_t i)
{
    return Arg_GetRefInRange(args, i, kFontRef, Font_Count(), nullptr, false, false);
}

// An owned copy (null when the memory manager refuses it).
char* CopyText(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = (char*)MemMgr_Alloc(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

// A copy that could not be made leaves the old text.
void ReplaceText(CLayerTextElement* t, char* text)
{
    if (!text) return;
    if (t->text && !t->textInArchive && !Wad_Contains(t->text)) MemMgr_Free(t->text);
    t->text = text;
    t->textInArchive = false;
}

// The UI element of a text item on a UI layer's layer, else null.
UITextElement* UIItem(CLayerTextElement* t)
{
    if (!t->layer || t->layer->drawSpace == LAYER_DRAWSPACE_ROOM || !t->uiElement) return nullptr;
    auto* ui = static_cast<UIElement*>(t->uiElement);
    return ui->kind == UIE_Text ? static_cast<UITextElement*>(ui) : nullptr;
}

// [SECTION] creation, lookup and removal -------------------------------------------------

LAYER_BUILTIN(layer_text_create)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 5, "layer_textitem_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Error("layer_textitem_create() - could not find specified layer in current room\n");
        return;
    }
    // Every argument is read before the element leaves its pool, so that a
    // reader's error cannot lose it.
    const int32_t font = FontArg(args, 3);
    const float x = VXGF(args, 1), y = VXGF(args, 2);
    char* text = CopyText(VXGS(args, 4));
    CLayerTextElement* t = text ? Layer_AllocTextElement() : nullptr;
    if (!t)
    {
        MemMgr_Free(text);
        return;
    }
    t->font = font;
    t->x = x;
    t->y = y;
    t->text = text;
    t->textInArchive = false;
    RValue_SetReal(r, Layer_AddElement(room, layer, t, room == g_CurrentRoom));
}

LAYER_BUILTIN(layer_text_destroy)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_text_destroy")) return;
    LayerArg_DestroyElement(VXGI32(args, 0));
}

LAYER_BUILTIN(layer_text_exists)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 2, "layer_text_exists")) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer) return;
    const int32_t id = VXGI32(args, 1);
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->id == id)
        {
            RValue_SetReal(r, e->kind == LAYER_ELEMENT_TEXT ? 1 : 0);
            return;
        }
}

// The first named element that matches decides, whatever its kind.
LAYER_BUILTIN(layer_text_get_id)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_text_get_id")) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer) return;
    const char* name = VXGS(args, 1);
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0)
        {
            if (e->kind == LAYER_ELEMENT_TEXT) RValue_SetReal(r, e->id);
            return;
        }
}

// [SECTION] position and scale -----------------------------------------------------------

// A call shorter than want reports the count and gives the default; a longer one
// goes on.
bool AtLeast(int32_t argc, int32_t want, const char* name)
{
    return argc >= want || LayerArg_Count(argc, want, name);
}

// On a UI layer the UI element moves by the distance from where the element is
// now (laid out again first, so that is current); the element itself follows at
// the next layout.
void SetPosition(RValue& r, int32_t argc, RValue* args, const char* name, bool yAxis)
{
    RValue_SetReal(r, 0);
    if (!AtLeast(argc, 2, name)) return;
    CLayerTextElement* t = Text(args);
    if (!t) return;
    const float value = VXGF(args, 1);
    if (UITextElement* ui = UIItem(t))
    {
        UILayer_Relayout(UILayer_FindByLayer(t->layer));
        // The layout may have deleted the item with its box.
        if (Text(args) != t) return;
        if (yAxis)
            ui->y += value - t->y;
        else
            ui->x += value - t->x;
        return;
    }
    (yAxis ? t->y : t->x) = value;
}

// On a UI layer the UI element's scale, which the next layout gives the element.
void SetScale(RValue& r, int32_t argc, RValue* args, const char* name, bool yAxis)
{
    RValue_SetReal(r, 0);
    if (!AtLeast(argc, 2, name)) return;
    CLayerTextElement* t = Text(args);
    if (!t) return;
    const float value = VXGF(args, 1);
    if (UITextElement* ui = UIItem(t))
        (yAxis ? ui->scaleY : ui->scaleX) = value;
    else
        (yAxis ? t->yscale : t->xscale) = value;
}

void GetPosition(RValue& r, int32_t argc, RValue* args, const char* name, bool yAxis)
{
    RValue_SetReal(r, 0);
    if (!AtLeast(argc, 1, name)) return;
    if (CLayerTextElement* t = Text(args)) RValue_SetReal(r, yAxis ? t->y : t->x);
}

LAYER_BUILTIN(layer_text_x)
{
    SetPosition(r, argc, args, "layer_text_x", false);
}
LAYER_BUILTIN(layer_text_y)
{
    SetPosition(r, argc, args, "layer_text_y", true);
}
LAYER_BUILTIN(layer_text_xscale)
{
    SetScale(r, argc, args, "layer_text_xscale", false);
}
LAYER_BUILTIN(layer_text_yscale)
{
    SetScale(r, argc, args, "layer_text_yscale", true);
}
LAYER_BUILTIN(layer_text_get_x)
{
    GetPosition(r, argc, args, "layer_text_get_x", false);
}
LAYER_BUILTIN(layer_text_get_y)
{
    GetPosition(r, argc, args, "layer_text_get_y", true);
}

// [SECTION] the other fields -------------------------------------------------------------

// A setter (element id, value) with its result and its result for a wrong count.
#define TEXT_SETTER(setter, result, store)                                                                   \
    LAYER_BUILTIN(setter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, result);                                                                           \
        if (!LayerArg_Count(argc, 2, #setter)) return;                                                       \
        if (CLayerTextElement* t = Text(args)) store;                                                        \
    }
// A getter (element id) giving a real, with its default for a missing element.
#define TEXT_GETTER(getter, failure, give)                                                                   \
    LAYER_BUILTIN(getter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (!LayerArg_Count(argc, 1, #getter)) return;                                                       \
        RValue_SetReal(r, failure);                                                                          \
        if (CLayerTextElement* t = Text(args)) RValue_SetReal(r, give);                                      \
    }
TEXT_SETTER(layer_text_angle, -1, t->angle = VXGF(args, 1))
TEXT_SETTER(layer_text_blend, -1, t->blend = VXGI32(args, 1))
TEXT_SETTER(layer_text_alpha, -1, t->alpha = VXGF(args, 1))
TEXT_SETTER(layer_text_font, 0, t->font = FontArg(args, 1))
TEXT_SETTER(layer_text_xorigin, -1, t->xorigin = VXGF(args, 1))
TEXT_SETTER(layer_text_yorigin, -1, t->yorigin = VXGF(args, 1))
TEXT_SETTER(layer_text_origin, -1, t->originAnchor = VXGI32(args, 1))
TEXT_SETTER(layer_text_text, 0, ReplaceText(t, CopyText(VXGS(args, 1))))
TEXT_SETTER(layer_text_halign, 0, t->halign = (uint8_t)VXGI32(args, 1))
// The second byte of the alignment word the drawing reads; the two above it stay 0.
TEXT_SETTER(layer_text_valign, 0, t->valign = (uint8_t)VXGI32(args, 1))
TEXT_SETTER(layer_text_charspacing, -1, t->charSpacing = VXGF(args, 1))
TEXT_SETTER(layer_text_linespacing, -1, t->lineSpacing = VXGF(args, 1))
TEXT_SETTER(layer_text_paragraphspacing, -1, t->paragraphSpacing = VXGF(args, 1))
TEXT_SETTER(layer_text_framew, -1, t->frameWidth = VXGF(args, 1))
TEXT_SETTER(layer_text_frameh, -1, t->frameHeight = VXGF(args, 1))
TEXT_SETTER(layer_text_wrap, -1, t->wrap = VXGB(args, 1))
TEXT_SETTER(layer_text_wrapmode, -1, t->wrapMode = VXGI32(args, 1))

TEXT_GETTER(layer_text_get_xscale, 1, t->xscale)
TEXT_GETTER(layer_text_get_yscale, 1, t->yscale)
TEXT_GETTER(layer_text_get_angle, 0, t->angle)
TEXT_GETTER(layer_text_get_blend, 16777215, (uint32_t)t->blend)
TEXT_GETTER(layer_text_get_alpha, 1, t->alpha)
TEXT_GETTER(layer_text_get_xorigin, 0, t->xorigin)
TEXT_GETTER(layer_text_get_yorigin, 0, t->yorigin)
TEXT_GETTER(layer_text_get_origin, 0, t->originAnchor)
TEXT_GETTER(layer_text_get_charspacing, 0, t->charSpacing)
TEXT_GETTER(layer_text_get_linespacing, 0, t->lineSpacing)
TEXT_GETTER(layer_text_get_paragraphspacing, 0, t->paragraphSpacing)
TEXT_GETTER(layer_text_get_framew, -1, t->frameWidth)
TEXT_GETTER(layer_text_get_frameh, -1, t->frameHeight)
TEXT_GETTER(layer_text_get_wrap, 0, t->wrap ? 1 : 0)
TEXT_GETTER(layer_text_get_wrapmode, 0, t->wrapMode)
#undef TEXT_SETTER
#undef TEXT_GETTER

LAYER_BUILTIN(layer_text_get_font)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, "layer_text_get_font")) return;
    if (CLayerTextElement* t = Text(args)) RValue_SetRef(r, kFontRef, t->font);
}

LAYER_BUILTIN(layer_text_get_text)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, "layer_text_get_text")) return;
    if (CLayerTextElement* t = Text(args)) RValue_SetString(&r, t->text ? t->text : "");
}

// The alignment bytes as int32 values.
void GetAlignment(RValue& r, int32_t argc, RValue* args, const char* name, bool vertical)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, name)) return;
    CLayerTextElement* t = Text(args);
    if (!t) return;
    r.v64 = 0;
    r.v32 = vertical ? t->valign : t->halign;
    r.kind = RVK_Int32;
}
LAYER_BUILTIN(layer_text_get_halign)
{
    GetAlignment(r, argc, args, "layer_text_get_halign", false);
}
LAYER_BUILTIN(layer_text_get_valign)
{
    GetAlignment(r, argc, args, "layer_text_get_valign", true);
}
} // namespace

void LayerFunctions_AddTexts()
{
    Function_Add("layer_text_create", F_layer_text_create, 5, false);
    Function_Add("layer_text_destroy", F_layer_text_destroy, 1, false);
    Function_Add("layer_text_exists", F_layer_text_exists, 2, false);
    Function_Add("layer_text_get_id", F_layer_text_get_id, 2, false);
    Function_Add("layer_text_x", F_layer_text_x, 2, false);
    Function_Add("layer_text_y", F_layer_text_y, 2, false);
    Function_Add("layer_text_xscale", F_layer_text_xscale, 2, false);
    Function_Add("layer_text_yscale", F_layer_text_yscale, 2, false);
    Function_Add("layer_text_angle", F_layer_text_angle, 2, false);
    Function_Add("layer_text_blend", F_layer_text_blend, 2, false);
    Function_Add("layer_text_alpha", F_layer_text_alpha, 2, false);
    Function_Add("layer_text_font", F_layer_text_font, 2, false);
    Function_Add("layer_text_xorigin", F_layer_text_xorigin, 2, false);
    Function_Add("layer_text_yorigin", F_layer_text_yorigin, 2, false);
    Function_Add("layer_text_origin", F_layer_text_origin, 2, false);
    Function_Add("layer_text_text", F_layer_text_text, 2, false);
    Function_Add("layer_text_halign", F_layer_text_halign, 2, false);
    Function_Add("layer_text_valign", F_layer_text_valign, 2, false);
    Function_Add("layer_text_charspacing", F_layer_text_charspacing, 2, false);
    Function_Add("layer_text_linespacing", F_layer_text_linespacing, 2, false);
    Function_Add("layer_text_paragraphspacing", F_layer_text_paragraphspacing, 2, false);
    Function_Add("layer_text_framew", F_layer_text_framew, 2, false);
    Function_Add("layer_text_frameh", F_layer_text_frameh, 2, false);
    Function_Add("layer_text_wrap", F_layer_text_wrap, 2, false);
    Function_Add("layer_text_wrapmode", F_layer_text_wrapmode, 2, false);
    Function_Add("layer_text_get_x", F_layer_text_get_x, 1, false);
    Function_Add("layer_text_get_y", F_layer_text_get_y, 1, false);
    Function_Add("layer_text_get_xscale", F_layer_text_get_xscale, 1, false);
    Function_Add("layer_text_get_yscale", F_layer_text_get_yscale, 1, false);
    Function_Add("layer_text_get_angle", F_layer_text_get_angle, 1, false);
    Function_Add("layer_text_get_blend", F_layer_text_get_blend, 1, false);
    Function_Add("layer_text_get_alpha", F_layer_text_get_alpha, 1, false);
    Function_Add("layer_text_get_font", F_layer_text_get_font, 1, false);
    Function_Add("layer_text_get_xorigin", F_layer_text_get_xorigin, 1, false);
    Function_Add("layer_text_get_yorigin", F_layer_text_get_yorigin, 1, false);
    Function_Add("layer_text_get_origin", F_layer_text_get_origin, 1, false);
    Function_Add("layer_text_get_text", F_layer_text_get_text, 1, false);
    Function_Add("layer_text_get_halign", F_layer_text_get_halign, 1, false);
    Function_Add("layer_text_get_valign", F_layer_text_get_valign, 1, false);
    Function_Add("layer_text_get_charspacing", F_layer_text_get_charspacing, 1, false);
    Function_Add("layer_text_get_linespacing", F_layer_text_get_linespacing, 1, false);
    Function_Add("layer_text_get_paragraphspacing", F_layer_text_get_paragraphspacing, 1, false);
    Function_Add("layer_text_get_framew", F_layer_text_get_framew, 1, false);
    Function_Add("layer_text_get_frameh", F_layer_text_get_frameh, 1, false);
    Function_Add("layer_text_get_wrap", F_layer_text_get_wrap, 1, false);
    Function_Add("layer_text_get_wrapmode", F_layer_text_get_wrapmode, 1, false);
}
