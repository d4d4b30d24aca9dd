// UI layers at run time: their room layers made at the first room start, the
// layout per drawn view (view space) and per frame (GUI space), element
// placement after each layout, visibility, and game end.
#include "Files/UILayer/UILayer.h"

#include "Files/Font/Graphics_Text.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Measure.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <yoga/Yoga.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

// Carries the UI layers through a running game. UILayer_RoomStart makes the room layers, fills
// them with room elements and gives them their first layout. Each layout has three passes: the
// leaves get their measure function, Yoga computes the boxes, and Place walks the tree turning
// boxes into positions, scales and clip rectangles. A UI element knows its room element by id and
// the room element points back, and lookups here accept a pair only when both agree.
// UILayer_GameEnd must come before the next game's first room start, as it clears the flag that
// stops the layers from being made twice.
YGSize FlexPanel_MeasureCallback(YGNodeConstRef node, float width, YGMeasureMode wm, float height,
                                 YGMeasureMode hm);

namespace
{
// True from the first room start that has a current room until game end.
bool g_instantiated = false;

// Kinds other than 1 and 2 fall to the room's draw space. UILayer_RoomStart leaves out kind 0
// before it asks.
int32_t DrawSpaceOf(int32_t kind)
{
    return kind == 1 ? LAYER_DRAWSPACE_GUI : kind == 2 ? LAYER_DRAWSPACE_VIEW : LAYER_DRAWSPACE_ROOM;
}

void GuiArea(float out[4])
{
    Display_GetGuiVisibleRect(nullptr, nullptr, out);
}

// The anchor point of a box whose right and bottom are inclusive.
void AnchorPoint(int32_t a, const float box[4], float* x, float* y)
{
    *x = *y = 0.0f;
    // Anchors count row by row from the top left, so 5 is column 2, row 1: the middle of the right
    // edge. Any other number gives (0, 0), which is not a point of the box. The middle adds 1
    // because the right edge is inclusive: for 10 to 109 it is 10 + 100 * 0.5 = 60.
    if (a < 0 || a > 8) return;
    const int32_t col = a % 3, row = a / 3;
    *x = col == 0 ? box[0] : col == 1 ? box[0] + (box[2] - box[0] + 1.0f) * 0.5f : box[2];
    *y = row == 0 ? box[1] : row == 1 ? box[1] + (box[3] - box[1] + 1.0f) * 0.5f : box[3];
}

// Makes the room element for one UI element and links the two. An element that already has an id
// is left alone, so attaching a tree again makes no duplicates. Without a current room, or for an
// object that does not exist, nothing is made and the id stays -1, which the other functions take
// as having no room element.
void CreateElement(UIElement* e, CLayer* layer, bool runEvents)
{
    if (e->roomElementId != -1 || !g_CurrentRoom) return;
    if (e->kind == UIE_Sprite)
    {
        auto* d = static_cast<UIAssetElement*>(e);
        CLayerSpriteElement* s = Layer_AllocSpriteElement();
        if (!s) return;
        // Stretching scales a sprite along its own axes, which fills the box only when the sprite
        // is not turned.
        const bool stretch = d->flex.stretchWidth || d->flex.stretchHeight;
        s->sprite = d->index;
        s->imageIndex = s->headPosition = d->frame;
        s->imageSpeed = d->imageSpeed;
        s->speedType = d->speedType;
        s->xscale = d->scaleX;
        s->yscale = d->scaleY;
        s->angle = stretch ? 0.0f : d->angle;
        s->blend = (int32_t)(d->colour | 0xFF000000u);
        // The colour's top byte is the opacity and is split off from the blend: 0x80FFFFFF gives
        // an alpha of 128 / 255, about 0.5.
        s->alpha = (float)(d->colour >> 24) / 255.0f;
        s->x = d->x;
        s->y = d->y;
        s->name = d->name;
        s->htiled = d->flex.tileHorizontal;
        s->vtiled = d->flex.tileVertical;
        s->order = e->order;
        s->uiElement = e;
        e->roomElementId = Layer_AddElement(g_CurrentRoom, layer, s, true);
        if (e->roomElementId == -1)
            g_ConsoleOutput.Output("Attempting to add a sprite element with an index of -1\n");
    }
    else if (e->kind == UIE_Instance)
    {
        auto* d = static_cast<UIInstanceElement*>(e);
        if (!Object_Exists(d->objectIndex)) return;
        CRoom* room = g_CurrentRoom;
        int32_t id = d->instanceId;
        // An id from the data lifts the global counter when it is higher, which keeps the counter
        // at or above each id used here.
        if (id < 0)
            id = Instance_NextId();
        else if (id > g_InstanceIdCounter)
            g_InstanceIdCounter = id;
        CInstance* inst = new CInstance(id, d->objectIndex, true, d->x, d->y);
        if (!inst) return;
        inst->m_pCreationCode = Code_GetBlock(d->creationCode);
        inst->m_pPreCreateCode = Code_GetBlock(d->preCreateCode);
        inst->SetImageXScale(d->scaleX);
        inst->SetImageYScale(d->scaleY);
        inst->i_imagespeed = d->imageSpeed;
        inst->i_imageindex = d->imageIndex;
        inst->SetImageBlend(d->colour & 0xFFFFFFu);
        inst->SetImageAlpha((float)(d->colour >> 24) / 255.0f);
        inst->SetImageAngle(d->angle);
        g_CurrentEventObject = d->objectIndex;
        Physics_CreateInstanceBody(room, inst);
        // A stretched image fills its box upright.
        if (d->flex.stretchWidth || d->flex.stretchHeight) inst->SetImageAngle(0.0f);
        Layer_AddInstance(room, layer, inst, e->order);
        // Adding the instance to the layer does not hand back an element id, so it is looked up by
        // instance id. The link is made before the events below run, so their code already finds
        // the two tied together. If nothing is found the id stays -1 and layouts pass this
        // instance by.
        if (CRoomLayers* rl = Layer_RoomLayers(room))
            if (CLayerElement** found = rl->instanceElementMap.Find(inst->i_id))
            {
                e->roomElementId = (*found)->id;
                (*found)->uiElement = e;
            }
        d->madeId = inst->i_id;
        room->AddExistingInstance(inst);
        // A UI layer's own instances join as placed ones, without events; those of
        // a box inserted by a game are created as the game would create them.
        if (runEvents)
        {
            Event_DispatchObject(inst, inst, inst->i_objectindex, 14, 0, true);
            // The variables go in between the two events: they override what the first one set,
            // and the second one already sees them.
            if (d->variables) Instance_ApplyVarStruct(inst, d->variables);
            inst->m_Instflags |= INSTANCE_CREATED;
            Event_DispatchObject(inst, inst, inst->i_objectindex, 0, 0, true);
        }
        else
        {
            if (d->variables) Instance_ApplyVarStruct(inst, d->variables);
            inst->m_Instflags |= INSTANCE_CREATED;
        }
        // This comes last, so on a hidden layer the events above still run before the instance is
        // deactivated.
        if (!layer->visible) inst->Deactivate();
    }
    else if (e->kind == UIE_Sequence)
    {
        auto* d = static_cast<UIAssetElement*>(e);
        CLayerSequenceElement* q = Layer_AllocSequenceElement();
        if (!q) return;
        q->sequence = d->index;
        q->headPosition = d->frame;
        q->speedType = d->speedType;
        q->imageSpeed = d->imageSpeed;
        q->xscale = d->scaleX;
        q->yscale = d->scaleY;
        q->angle = d->flex.stretchWidth || d->flex.stretchHeight ? 0.0f : d->angle;
        q->blend = (int32_t)(d->colour | 0xFF000000u);
        q->alpha = (float)(d->colour >> 24) / 255.0f;
        q->x = d->x;
        q->y = d->y;
        q->name = d->name;
        q->order = e->order;
        q->uiElement = e;
        e->roomElementId = Layer_AddElement(g_CurrentRoom, layer, q, true);
    }
    else if (e->kind == UIE_Text)
    {
        auto* d = static_cast<UITextElement*>(e);
        CLayerTextElement* t = Layer_AllocTextElement();
        if (!t) return;
        t->x = d->x;
        t->y = d->y;
        t->font = d->font;
        t->xscale = d->scaleX;
        t->yscale = d->scaleY;
        t->angle = d->angle;
        t->blend = (int32_t)(d->colour & 0xFFFFFFu);
        t->alpha = (float)(d->colour >> 24) / 255.0f;
        t->xorigin = d->originX;
        t->yorigin = d->originY;
        t->originAnchor = d->origin;
        const size_t n = d->text.size() + 1;
        // The room element gets a copy of its own, terminator included, so its text can change
        // without touching the UI element's string.
        if ((t->text = (char*)MemMgr_Alloc(n))) memcpy(t->text, d->text.c_str(), n);
        t->textInArchive = false;
        // The alignment word is kept whole over the two bytes, low byte first.
        t->halign = (uint8_t)(d->alignment & 0xFF);
        // An alignment of 0x0102 gives 2 for the horizontal byte and 1 for the vertical one.
        t->valign = (uint8_t)((d->alignment >> 8) & 0xFF);
        t->charSpacing = d->charSpacing;
        t->lineSpacing = d->lineSpacing;
        t->paragraphSpacing = d->paragraphSpacing;
        t->frameWidth = d->frameWidth;
        t->frameHeight = d->frameHeight;
        t->wrap = d->wrap;
        t->wrapMode = d->wrapMode ? 1 : 0;
        t->name = d->name;
        t->order = e->order;
        t->uiElement = e;
        e->roomElementId = Layer_AddElement(g_CurrentRoom, layer, t, true);
    }
}

// Turns the stored id into a room element, or null. The check of the back pointer matters because
// an id alone does not prove that the element found still belongs to this UI element; without it a
// layout could move something else.
CLayerElement* RoomElementOf(const UIElement* e)
{
    if (e->roomElementId == -1 || !g_CurrentRoom) return nullptr;
    CLayerElement* found = Layer_FindElement(g_CurrentRoom, e->roomElementId, nullptr);
    return found && found->uiElement == e ? found : nullptr;
}

// The size of (0, 0, w - 1, h - 1) turned by -angle about (px, py).
void RotatedSize(float w, float h, float px, float py, float angle, float* outW, float* outH)
{
    float l, t, r, b;
    // The corners are inclusive, hence the 1 taken off before and added after. A box of 40 by 20
    // spans 39 by 19, and a quarter turn makes it 19 + 1 = 20 by 39 + 1 = 40.
    CCamera::GetRotatedBounds(0.0f, 0.0f, w - 1.0f, h - 1.0f, px, py, -angle, &l, &t, &r, &b);
    *outW = r - l + 1.0f;
    *outH = b - t + 1.0f;
}

// The size of the box around the scaled and turned sprite. Scales count by magnitude, so a
// mirrored sprite takes as much space as a plain one. A sprite that is not found measures 0 by 0.
void SpriteNaturalSize(int32_t index, float sx, float sy, float angle, float* w, float* h)
{
    *w = *h = 0.0f;
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) return;
    sx = std::fabs(sx);
    sy = std::fabs(sy);
    RotatedSize(sx * (float)sprite->m_width, sy * (float)sprite->m_height, (float)sprite->m_xOrigin * sx,
                (float)sprite->m_yOrigin * sy, angle, w, h);
}

// The text's size in its font, scaled by the element's scales: wrapped at the
// available width (stretching width) or the frame width, or unwrapped.
void TextExtents(const UITextElement* d, float aw, float* w, float* h)
{
    *w = *h = 0.0f;
    // The text and font are the room element's, so changes made there during play count, while
    // scales and spacing come from the data. Before the element is attached the size is 0 by 0.
    CLayerElement* found = RoomElementOf(d);
    if (!found || found->Kind() != LAYER_ELEMENT_TEXT) return;
    auto* t = static_cast<CLayerTextElement*>(found);
    if (d->wrap)
    {
        // Wrapping works in unscaled units, so the available width is divided by the scale here
        // and the result multiplied back below: 200 available at scale 2 wraps at 100. A scale of
        // 0 cannot be divided by and takes the width as it is.
        float width = d->flex.stretchWidth ? (d->scaleX != 0.0f ? aw / d->scaleX : aw) : d->frameWidth;
        // The available width may be the largest float: keep the whole number in range.
        width = std::trunc(std::min(width, (float)0x7FFFFFFF));
        GR_Text_GetExtentsWrapped(t->text, t->font, width, true, d->wrapMode, w, h, d->charSpacing,
                                  d->lineSpacing, d->paragraphSpacing);
    }
    else
        GR_Text_GetExtents(t->text, t->font, w, h, d->charSpacing, d->lineSpacing, d->paragraphSpacing);
    *w *= d->scaleX;
    *h *= d->scaleY;
}

// Stretch targets from a natural size, fitted by keep aspect (sprites, sequences
// and texts share the rule; instances centre as well and have their own).
void FitTargets(const UIFlexProperties& f, float nw, float nh, float bw, float bh, float* tw, float* th)
{
    *tw = f.stretchWidth ? bw : nw;
    *th = f.stretchHeight ? bh : nh;
    // A side of 0 gives no usable ratio, so the plain targets stand.
    if (!f.keepAspect || nw == 0.0f || nh == 0.0f) return;
    const float ratio = nw / nh;
    // Takes the largest size of the natural shape that fits the box. For 100 by 50 in 300 by 300
    // the ratio is 2; 2 * 300 = 600 is not below 300, so the width stays 300 and the height
    // becomes 300 / 2 = 150.
    if (f.stretchWidth && f.stretchHeight)
    {
        if (ratio * *th < *tw)
            *tw = ratio * *th;
        else
            *th = *tw / ratio;
    }
    else if (f.stretchWidth)
        *th = bw / ratio;
    else if (f.stretchHeight)
        *tw = ratio * bh;
}

// Puts the instance at its anchor point plus its own offset, scaling it first when it stretches.
// The natural size comes from the sprite without the current scales, so repeated layouts do not
// build on each other. An instance that has no sprite or does not stretch is only moved.
void PlaceInstance(UIInstanceElement* d, CInstance* inst, const float box[4])
{
    float ax, ay;
    AnchorPoint(d->flex.anchor, box, &ax, &ay);
    float ox = d->x, oy = d->y;
    CSprite* sprite = Sprite_Get(inst->i_spriteindex);
    const bool sw = d->flex.stretchWidth, sh = d->flex.stretchHeight, keep = d->flex.keepAspect;
    if (sprite && (sw || sh))
    {
        float nw, nh;
        RotatedSize((float)sprite->m_width, (float)sprite->m_height, (float)sprite->m_xOrigin,
                    (float)sprite->m_yOrigin, inst->i_imageangle, &nw, &nh);
        const float bw = box[2] - box[0] + 1.0f, bh = box[3] - box[1] + 1.0f;
        if (nw > 0.0f && nh > 0.0f)
        {
            if (sw && sh)
            {
                float tw = bw, th = bh;
                if (keep)
                {
                    // A sprite of 50 by 50 in a box of 200 by 100 has ratio 1, and 1 * 100 is
                    // below 200, so its width is 100 and both scales are 2. It then moves right by
                    // (100 - 200) * -0.5 = 50.
                    const float ratio = nw / nh;
                    if (ratio * bh < bw)
                        tw = ratio * bh;
                    else
                        th = bw / ratio;
                    // Centred in the box on the axis that did not fill it.
                    ox += (tw - bw) * -0.5f;
                    oy += (th - bh) * -0.5f;
                }
                inst->SetImageXScale(tw / nw);
                inst->SetImageYScale(th / nh);
            }
            else if (sw)
            {
                inst->SetImageXScale(bw / nw);
                if (keep)
                {
                    // The other axis takes over the scale just set and the instance is centred on
                    // it. A sprite of 40 by 20 in a box of 80 by 100 gets scale 2 and a height of
                    // 40, and moves down by (40 - 100) * -0.5 = 30.
                    inst->SetImageYScale(inst->i_imagescalex);
                    oy += (nh * inst->i_imagescaley - bh) * -0.5f;
                }
            }
            else
            {
                inst->SetImageYScale(bh / nh);
                if (keep)
                {
                    inst->SetImageXScale(inst->i_imagescaley);
                    ox += (nw * inst->i_imagescalex - bw) * -0.5f;
                }
            }
        }
    }
    inst->SetPosition(ax + ox, ay + oy);
}

// Unwrapped text is stretched by its scales, wrapped text only through its frame. The extents use
// the data's scales and not those left by the last layout, so the same box gives the same result
// again.
void PlaceText(UITextElement* d, CLayerTextElement* t, const float box[4])
{
    const float bw = box[2] - box[0] + 1.0f, bh = box[3] - box[1] + 1.0f;
    const UIFlexProperties& f = d->flex;
    float tw, th;
    TextExtents(d, bw, &tw, &th);
    if (!d->wrap && (f.stretchWidth || f.stretchHeight))
    {
        float gw, gh;
        // A text 50 wide at scale 2 measures 100. Stretched to a box of 300 its scale becomes 300
        // * 2 / 100 = 6, and 50 * 6 = 300.
        FitTargets(f, tw, th, bw, bh, &gw, &gh);
        // The extents carry the data's scales: each axis scales by the same
        // factor, so the drawn text is as wide as its target on both axes.
        if ((f.stretchWidth || f.keepAspect) && tw != 0.0f) t->xscale = gw * d->scaleX / tw;
        if ((f.stretchHeight || f.keepAspect) && th != 0.0f) t->yscale = gh * d->scaleY / th;
    }
    else
    {
        t->xscale = d->scaleX;
        t->yscale = d->scaleY;
    }
    float ax, ay;
    AnchorPoint(f.anchor, box, &ax, &ay);
    t->x = ax + d->x;
    t->y = ay + d->y;
    // The frame is in unscaled units: a box 300 wide at scale 2 gives 150. It divides by the
    // scales set above and so has to follow them.
    t->frameWidth = f.stretchWidth && t->xscale != 0.0f ? bw / t->xscale : d->frameWidth;
    t->frameHeight = f.stretchHeight && t->yscale != 0.0f ? bh / t->yscale : d->frameHeight;
}

// Moves one room element into its box, scales it when it stretches and sets its clip rectangle.
// The kind is checked on both the UI element and the room element before a cast, so a pair that
// does not match is not scaled or moved.
void PlaceElement(UIElement* e, const float box[4], const float clip[4], bool clipOn)
{
    CLayerElement* found = RoomElementOf(e);
    if (!found) return;
    float ax, ay;
    AnchorPoint(e->flex.anchor, box, &ax, &ay);
    const float bw = box[2] - box[0] + 1.0f, bh = box[3] - box[1] + 1.0f;
    if (e->kind == UIE_Sprite && found->Kind() == LAYER_ELEMENT_SPRITE)
    {
        auto* s = static_cast<CLayerSpriteElement*>(found);
        auto* d = static_cast<UIAssetElement*>(e);
        s->x = ax + e->x;
        s->y = ay + e->y;
        CSprite* sprite = Sprite_Get(s->sprite);
        if ((e->flex.stretchWidth || e->flex.stretchHeight) && sprite && sprite->m_width > 0 &&
            sprite->m_height > 0)
        {
            float tw, th;
            // The natural size includes the data's scales while the result is divided by the bare
            // sprite size. Without keep aspect, an axis that does not stretch thus gets its own
            // scale back: a width of 32 at scale 2 gives 64 / 32 = 2.
            FitTargets(e->flex, d->scaleX * (float)sprite->m_width, d->scaleY * (float)sprite->m_height, bw,
                       bh, &tw, &th);
            s->xscale = tw / (float)sprite->m_width;
            s->yscale = th / (float)sprite->m_height;
        }
        // This rectangle holds left, top, width and height, while the clip rectangles hold left,
        // top, right and bottom.
        s->tilingRect[0] = box[0];
        s->tilingRect[1] = box[1];
        s->tilingRect[2] = bw;
        s->tilingRect[3] = bh;
        const bool th = e->flex.tileHorizontal, tv = e->flex.tileVertical;
        if (clipOn || th || tv)
        {
            // Allocated when first needed and written over by later layouts. If the allocation
            // fails, the sprite goes without a clip rectangle.
            if (!found->clipRect) found->clipRect = (float*)MemMgr_Alloc(4 * sizeof(float));
            if (float* c = found->clipRect)
            {
                if (clipOn)
                {
                    std::copy(clip, clip + 4, c);
                    // On a tiled axis the clip shrinks to its overlap with the box: a box from 10
                    // to 109 and a clip from 50 to 200 give 50 to 109.
                    if (th) c[0] = std::max(clip[0], box[0]), c[2] = std::min(box[2], clip[2]);
                    if (tv) c[1] = std::max(clip[1], box[1]), c[3] = std::min(box[3], clip[3]);
                }
                else
                {
                    // With no clipping box above, clip still holds the layer's whole area, so an
                    // axis that is not tiled is limited only by that.
                    c[0] = th ? box[0] : clip[0];
                    c[2] = th ? box[2] : clip[2];
                    c[1] = tv ? box[1] : clip[1];
                    c[3] = tv ? box[3] : clip[3];
                }
            }
        }
        // Sprites must leave here, as the plain copy of the clip at the end would undo the cut
        // made for tiling.
        return;
    }
    if (e->kind == UIE_Sequence && found->Kind() == LAYER_ELEMENT_SEQUENCE)
    {
        auto* q = static_cast<CLayerSequenceElement*>(found);
        q->x = ax + e->x;
        q->y = ay + e->y;
        float nw, nh;
        // The fit is against what the sequence draws, so the data's scales take
        // no part: an axis not stretched is drawn at its own size.
        if ((e->flex.stretchWidth || e->flex.stretchHeight) &&
            Sequence_GetNaturalSize(g_SequenceManager.GetSequence(q->sequence), &nw, &nh) && nw > 0 && nh > 0)
        {
            float tw, th;
            FitTargets(e->flex, nw, nh, bw, bh, &tw, &th);
            q->xscale = tw / nw;
            q->yscale = th / nh;
        }
    }
    else if (e->kind == UIE_Text && found->Kind() == LAYER_ELEMENT_TEXT)
        PlaceText(static_cast<UITextElement*>(e), static_cast<CLayerTextElement*>(found), box);
    else if (e->kind == UIE_Instance && found->Kind() == LAYER_ELEMENT_INSTANCE)
    {
        if (CInstance* inst = static_cast<CLayerInstanceElement*>(found)->instance)
            PlaceInstance(static_cast<UIInstanceElement*>(e), inst, box);
    }
    if (clipOn)
    {
        if (!found->clipRect) found->clipRect = (float*)MemMgr_Alloc(4 * sizeof(float));
        if (found->clipRect) std::copy(clip, clip + 4, found->clipRect);
    }
}

// An element's natural size for the measure of its leaf, fitted by keep aspect
// against the node's own style units.
void ElementSize(const UIElement* e, YGNodeConstRef node, float aw, float ah, float* w, float* h)
{
    *w = *h = 0.0f;
    bool wraps = false;
    if (e->kind == UIE_Sprite)
    {
        auto* d = static_cast<const UIAssetElement*>(e);
        SpriteNaturalSize(d->index, d->scaleX, d->scaleY, d->angle, w, h);
    }
    else if (e->kind == UIE_Instance)
    {
        auto* d = static_cast<const UIInstanceElement*>(e);
        // The sprite is known only from the live instance, so this measures 0 by 0 until the
        // element is attached. Scales and angle come from the data, as the instance's own scales
        // are the outcome of an earlier layout.
        CLayerElement* found = RoomElementOf(e);
        if (found && found->Kind() == LAYER_ELEMENT_INSTANCE)
            if (CInstance* inst = static_cast<CLayerInstanceElement*>(found)->instance)
                SpriteNaturalSize(inst->i_spriteindex, d->scaleX, d->scaleY, d->angle, w, h);
    }
    else if (e->kind == UIE_Sequence)
        Sequence_GetNaturalSize(g_SequenceManager.GetSequence(static_cast<const UIAssetElement*>(e)->index),
                                w, h);
    else if (e->kind == UIE_Text)
    {
        auto* d = static_cast<const UITextElement*>(e);
        wraps = d->wrap;
        TextExtents(d, aw, w, h);
    }
    const UIFlexProperties& f = e->flex;
    // A wrapped text has already fitted its height to the width it was given, so keep aspect does
    // not touch it.
    if (!f.keepAspect || !(f.stretchWidth || f.stretchHeight) || wraps || *h == 0.0f || *w == 0.0f) return;
    const float ratio = *w / *h;
    const bool wAuto = YGNodeStyleGetWidth(node).unit == YGUnitAuto;
    const bool hAuto = YGNodeStyleGetHeight(node).unit == YGUnitAuto;
    // The node's style decides which side leads. With both auto the natural size stays, made
    // positive. With a width that is not auto, the height follows the available width: 100 by 50
    // with 300 available gives 300 / 2 = 150. With only the height set, the width follows the
    // available height.
    if (wAuto && hAuto)
        *w = std::fabs(*h * ratio);
    else if (!wAuto)
        *h = std::fabs(aw / ratio);
    else
    {
        const float nw = *w;
        *w = std::fabs(ratio * ah);
        *h = std::fabs(nw / ratio);
    }
}

int64_t g_measureCalls = 0;

// Yoga calls this when it needs a leaf's size, possibly more than once in a layout. The elements
// share one box instead of standing side by side, so the largest on each axis counts: 100 by 20
// and 40 by 60 give 100 by 60. A leaf without elements has a natural size of 0 by 0.
YGSize Measure(YGNodeConstRef node, float w, YGMeasureMode wm, float h, YGMeasureMode hm)
{
    ++g_measureCalls;
    const auto* record = (const FlexPanelNodeRecord*)YGNodeGetContext(node);
    const UIElementHolder* holder = record ? record->elements : nullptr;
    // A script measure function answers first; its size is what the elements get.
    if (record && FlexPanel_HasMeasureFunction(const_cast<YGNodeRef>(node)))
    {
        const YGSize s = FlexPanel_MeasureCallback(node, w, wm, h, hm);
        // Only the numbers are replaced and Yoga's modes stay, so the script's size is final on an
        // exact axis and an upper limit on an at-most one.
        w = s.width;
        h = s.height;
    }
    const float aw = wm == YGMeasureModeUndefined ? FLT_MAX : w,
                ah = hm == YGMeasureModeUndefined ? FLT_MAX : h;
    float nw = 0, nh = 0;
    if (holder)
        for (const UIElement* e : holder->elements)
        {
            float ew, eh;
            ElementSize(e, node, aw, ah, &ew, &eh);
            nw = std::max(nw, ew);
            nh = std::max(nh, eh);
        }
    auto pick = [](YGMeasureMode m, float given, float natural)
    {
        // With at most 200 given, a natural 150 stays 150 and a natural 300 is cut to 200.
        return m == YGMeasureModeUndefined ? natural
               : m == YGMeasureModeExactly ? given
                                           : std::min(given, natural);
    };
    return {pick(wm, w, nw), pick(hm, h, nh)};
}

} // namespace

void UIElementHolder_RefreshMeasure(UIElementHolder* h)
{
    if (!h || !h->node) return;
    const int32_t n = FlexPanel_ChildCount(h->node);
    for (int32_t i = 0; i < n; ++i)
        if (UIElementHolder* c = FlexPanel_GetElements(FlexPanel_Child(h->node, i)))
            UIElementHolder_RefreshMeasure(c);
    // Yoga allows a measure function only on a node without children, so a box that has gained
    // some must lose the one it had as a leaf.
    if (n > 0)
    {
        YGNodeSetMeasureFunc(h->node, nullptr);
        return;
    }
    // A leaf's script measure function is called from this one.
    YGNodeSetMeasureFunc(h->node, Measure);
    // Yoga reuses its last result for a node it takes as unchanged and cannot see that a text or
    // sprite has changed. Only a node with a measure function may be marked dirty by hand, so this
    // has to follow the line above.
    YGNodeMarkDirty(h->node);
}

namespace
{

// Yoga's positions are relative to the parent, so each box adds its parent's corner on the way
// down. The clip narrows from box to box, and once one box clips, everything below it is clipped
// too.
void Place(UIElementHolder* h, float ox, float oy, const float clipIn[4], bool clipOn)
{
    YGNodeRef n = h->node;
    float box[4];
    box[0] = YGNodeLayoutGetLeft(n) + ox;
    box[1] = YGNodeLayoutGetTop(n) + oy;
    // Right and bottom are inclusive: a node 100 wide at 10 gives 10 to 109.
    box[2] = box[0] + YGNodeLayoutGetWidth(n) - 1.0f;
    box[3] = box[1] + YGNodeLayoutGetHeight(n) - 1.0f;
    float clip[4] = {clipIn[0], clipIn[1], clipIn[2], clipIn[3]};
    // A layer's root is not a UINode, so the cast is valid only after the first test.
    if (!h->IsUILayerRoot() && static_cast<UINode*>(h)->clipContent)
    {
        clip[0] = std::max(box[0], clip[0]);
        clip[1] = std::max(box[1], clip[1]);
        clip[2] = std::min(box[2], clip[2]);
        clip[3] = std::min(box[3], clip[3]);
        clipOn = true;
    }
    const int32_t count = FlexPanel_ChildCount(n);
    for (int32_t i = 0; i < count; ++i)
        if (UIElementHolder* c = FlexPanel_GetElements(FlexPanel_Child(n, i)))
            Place(c, box[0], box[1], clip, clipOn);
    for (UIElement* e : h->elements)
        PlaceElement(e, box, clip, clipOn);
}

} // namespace

void UIElementHolder_AttachElements(UIElementHolder* h, CLayer* layer, bool runEvents)
{
    if (!h || !h->node) return;
    const int32_t n = FlexPanel_ChildCount(h->node);
    for (int32_t i = 0; i < n; ++i)
        if (UIElementHolder* c = FlexPanel_GetElements(FlexPanel_Child(h->node, i)))
            UIElementHolder_AttachElements(c, layer, runEvents);
    for (UIElement* e : h->elements)
        CreateElement(e, layer, runEvents);
    // The hiding has to wait until the whole subtree is attached, because
    // UIElementHolder_SetVisible switches only room elements that already exist.
    if (YGNodeStyleGetDisplay(h->node) == YGDisplayNone) UIElementHolder_SetVisible(h, false);
}

UIElement::~UIElement()
{
    if (roomElementId == -1 || !g_CurrentRoom) return;
    CLayerElement* found = Layer_FindElement(g_CurrentRoom, roomElementId, nullptr);
    if (found && found->uiElement == this)
    {
        // The back pointer is cut first, so nothing that runs during the deletion can follow it
        // into this half-destroyed object.
        found->uiElement = nullptr;
        Layer_DeleteElementById(g_CurrentRoom, roomElementId, false, true, false);
    }
}

void UILayer_Layout(UILayer* l, const float area[4], int32_t space)
{
    if (!l || !l->node) return;
    // A hidden layer still gets its first layout and is then skipped until it is shown. A UI layer
    // without a room layer is not held back by this test.
    if (l->layer && ((!l->layer->visible && l->laidOut) || l->layer->drawSpace != space)) return;
    // Kept for UILayer_Relayout. A call turned away above does not replace them.
    std::copy(area, area + 4, l->area);
    l->space = space;
    UIElementHolder_RefreshMeasure(l);
    // Yoga gets only the size, so its boxes start from 0 and the area's corner is added in Place.
    // Moving a layer by its offsets therefore changes no box size.
    FlexPanel_CalculateLayout(l->node, area[2] - area[0], area[3] - area[1], (int32_t)l->style.direction);
    // The GUI maximise offsets shift both draw spaces, then the layer's own.
    float dx = l->offsetX, dy = l->offsetY;
    // GUI_NO_OFFSET marks an offset that is not set; it is no distance and must not be added.
    if (g_GuiSettings.xOffset != GUI_NO_OFFSET) dx += g_GuiSettings.xOffset;
    if (g_GuiSettings.yOffset != GUI_NO_OFFSET) dy += g_GuiSettings.yOffset;
    float shifted[4] = {area[0] + dx, area[1] + dy, area[2] + dx, area[3] + dy};
    // The walk starts with the whole area as the clip but with clipping off, so the area matters
    // only once a box clips or a sprite is tiled.
    Place(l, shifted[0], shifted[1], shifted, false);
    l->laidOut = true;
}

// The list may mix draw spaces, as UILayer_Layout passes over a layer that belongs to another one.
void UILayer_LayoutAll(const float area[4], int32_t space)
{
    for (UILayer* l : UILayer_List())
        UILayer_Layout(l, area, space);
}

int64_t UILayer_MeasureCalls()
{
    return g_measureCalls;
}

void UILayer_Relayout(UILayer* l)
{
    // The usual tests still apply, so a hidden layer that has been laid out is not laid out again
    // by this.
    if (l) UILayer_Layout(l, l->area, l->space);
}

void UILayer_GetViewArea(float out[4])
{
    out[0] = out[1] = 0.0f;
    CRoom* room = g_CurrentRoom;
    out[2] = room ? (float)room->width : 0.0f;
    out[3] = room ? (float)room->height : 0.0f;
    if (!room || !room->viewsEnabled) return;
    for (const RoomView* v : room->views)
    {
        if (!v || !v->visible) continue;
        // Each later source replaces the one before: the port, then the view's surface, then its
        // camera. A port of 640 by 480 with a camera of 320 by 240 gives 320 by 240. The loop ends
        // with the first visible view.
        out[2] = (float)v->portWidth;
        out[3] = (float)v->portHeight;
        if (v->surfaceId >= 0 && GR_Surface_Exists(v->surfaceId))
        {
            out[2] = (float)GR_Surface_GetWidth(v->surfaceId);
            out[3] = (float)GR_Surface_GetHeight(v->surfaceId);
        }
        if (CCamera* cam = g_CameraManager.GetCamera(v->cameraId))
        {
            out[2] = cam->m_viewWidth;
            out[3] = cam->m_viewHeight;
        }
        return;
    }
}

void UILayer_RoomStart()
{
    // A call without a current room leaves the flag clear, so the next room start tries again.
    if (g_instantiated || !g_CurrentRoom) return;
    float gui[4], view[4];
    GuiArea(gui);
    UILayer_GetViewArea(view);
    int32_t depth = 1;
    for (UILayer* l : UILayer_List())
    {
        // Taken before the layer can be skipped, so the depth follows the place in the list: with
        // the second of three left out, the others get 1 and 3.
        const int32_t number = depth++;
        if (l->kind == 0)
        {
            // Kind 0 names no draw space: the layer stays out of the rooms.
            g_ConsoleOutput.Output("UI layer \"%s\" has no layer kind: not added to the room\n",
                                   l->name.c_str());
            continue;
        }
        l->layer = Layer_Create(g_CurrentRoom, number, l->name.c_str(), DrawSpaceOf(l->kind));
        if (!l->layer) continue;
        // Has to be set before the elements are attached, since CreateElement reads it to decide
        // whether an instance starts deactivated.
        l->layer->visible = l->visible;
        UIElementHolder_AttachElements(l, l->layer, false);
        if (l->kind == 2)
            UILayer_Layout(l, view, LAYER_DRAWSPACE_VIEW);
        else if (l->kind == 1)
            UILayer_Layout(l, gui, LAYER_DRAWSPACE_GUI);
    }
    g_instantiated = true;
}

void UILayer_GameEnd()
{
    for (UILayer* l : UILayer_List())
    {
        if (!l->layer) continue;
        if (g_CurrentRoom) Layer_Destroy(g_CurrentRoom, l->layer->id);
        l->layer = nullptr;
        // The room elements went with the layer.
        std::vector<UIElementHolder*> stack{l};
        // Goes through the whole tree and forgets the ids. The destructors that run in
        // UILayer_Clear would otherwise search the room for elements that are already gone.
        while (!stack.empty())
        {
            UIElementHolder* h = stack.back();
            stack.pop_back();
            for (UIElement* e : h->elements)
                e->roomElementId = -1;
            for (int32_t i = 0; i < FlexPanel_ChildCount(h->node); ++i)
                if (UIElementHolder* c = FlexPanel_GetElements(FlexPanel_Child(h->node, i)))
                    stack.push_back(c);
        }
    }
    UILayer_Clear();
    g_instantiated = false;
}

// Goes through the whole subtree. Once a hidden node turns visible to false, that value is passed
// down, so showing a parent does not show what lies under a hidden child. A child without a holder
// arrives as null and ends the walk on that branch.
void UIElementHolder_SetVisible(UIElementHolder* h, bool visible)
{
    if (!h || !h->node) return;
    if (YGNodeStyleGetDisplay(h->node) == YGDisplayNone) visible = false;
    const int32_t n = FlexPanel_ChildCount(h->node);
    for (int32_t i = 0; i < n; ++i)
        UIElementHolder_SetVisible(FlexPanel_GetElements(FlexPanel_Child(h->node, i)), visible);
    if (!g_CurrentRoom) return;
    for (UIElement* e : h->elements)
    {
        if (e->roomElementId == -1) continue;
        CLayerElement* found = Layer_FindElement(g_CurrentRoom, e->roomElementId, nullptr);
        // Only a room element that exists now is switched; nothing is remembered for one made
        // later.
        if (found && found->uiElement == e) found->enabled = visible;
    }
}
