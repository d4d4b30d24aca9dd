// Tilemap drawing (see Layer_Tilemap.h).
#include "Files/Layer/Layer_Tilemap.h"

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Data.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Support_Various.h"

#include <algorithm>
#include <cmath>

namespace
{
// Turns tile words into textured quads and advances the layers once per frame. Tileset_GetDrawInfo
// works out the texture and the tile grid on it; Tilemap_Draw and Tilemap_DrawTile then either
// write quads into the batch with EmitQuad or, for a trimmed image, hand each tile to DrawTrimmed.
// Both mask the word first and look the tile up with ShownTile. Layer_UpdateElements moves each
// layer and steps the image indices and the tilemap frame, and that frame is what Tilemap_Draw
// reads.
struct TileVertex
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};
// Three position floats, a colour and two texture floats make 12 + 4 + 8 bytes. The same 24 is
// passed to GR_Batch_Alloc as a literal, so a new field needs both changed.
static_assert(sizeof(TileVertex) == 24, "the batch's textured layout");

// The tile shown for a masked word at the frame; 0 for nothing.
int32_t ShownTile(const CBackground* ts, uint32_t word, int32_t frame)
{
    // The word must be masked already. Index 0 is settled before the frame table is asked, so an
    // empty cell stays empty whatever the table holds.
    const int32_t index = Layer_TileIndex(word);
    return index == 0 ? 0 : ts->FrameEntry(index, frame);
}

// With 8 columns, tile 19 lies in column 3, row 2. A column count of 0 puts every tile in one row
// instead of dividing by zero.
void TileColumnRow(const CBackground* ts, int32_t tile, int32_t* column, int32_t* row)
{
    *column = ts->tileColumns > 0 ? tile % ts->tileColumns : tile;
    *row = ts->tileColumns > 0 ? tile / ts->tileColumns : 0;
}

// Writes exactly six vertices at v, which the caller must have reserved, and reads four colours.
void EmitQuad(TileVertex* v, const TilesetDrawInfo& info, const CBackground* ts, int32_t tile, uint32_t word,
              float x, float y, float w, float h, float z, const uint32_t* colours)
{
    int32_t column, row;
    TileColumnRow(ts, tile, &column, &row);
    // The stride steps over a tile with its borders and the offset skips the first border. With 16
    // pixel tiles and a border of 2 on a plain 256 pixel texture, column 3 starts at 3 * 20 + 2 =
    // 62 pixels, so uL is 62 / 256.
    float uL = column * info.uStride + info.uOffset, vT = row * info.vStride + info.vOffset;
    float uR = uL + info.uSize, vB = vT + info.vSize;
    // Mirror and flip act on the source edges before the rotation below assigns them to corners,
    // which fixes the order of the three operations.
    if (word & TILE_MIRROR) std::swap(uL, uR);
    if (word & TILE_FLIP) std::swap(vT, vB);
    // Corners top-left, top-right, bottom-left, bottom-right.
    float u[4], t[4];
    if (word & TILE_ROTATE)
    {
        // For a clockwise quarter turn the top-left corner shows the source's bottom-left, the
        // top-right its top-left, and so on round the quad.
        u[0] = uL, t[0] = vB, u[1] = uL, t[1] = vT, u[2] = uR, t[2] = vB, u[3] = uR, t[3] = vT;
    }
    else
    {
        u[0] = uL, t[0] = vT, u[1] = uR, t[1] = vT, u[2] = uL, t[2] = vB, u[3] = uR, t[3] = vB;
    }
    const float cx[4] = {x, x + w, x, x + w}, cy[4] = {y, y, y + h, y + h};
    // The vertex colours run top-left, top-right, bottom-right, bottom-left.
    const uint32_t c[4] = {colours[0], colours[1], colours[3], colours[2]};
    // Two triangles that share the edge from top-right to bottom-left.
    static const int order[6] = {0, 1, 2, 2, 1, 3};
    for (int k = 0; k < 6; ++k)
    {
        const int i = order[k];
        v[k] = {cx[i], cy[i], z, c[i], u[i], t[i]};
    }
}

// The general part drawer for one tile of a trimmed image.
void DrawTrimmed(const CBackground* ts, const TilesetDrawInfo& info, int32_t tile, uint32_t word, float x, float y,
                 const uint32_t (&colours)[4], float alpha)
{
    int32_t column, row;
    TileColumnRow(ts, tile, &column, &row);
    const float tw = (float)ts->tileWidth, th = (float)ts->tileHeight;
    const float fx = info.xTexelFactor, fy = info.yTexelFactor;
    // The source corner, scaled by the texel factor. For column 3, tile width 16, border 2 and
    // factor 0.5 this is 3 * 0.5 * 20 + 0.5 * 2 = 31.
    const float left = column * fx * (tw + 2.0f * ts->tileBorderX) + fx * ts->tileBorderX;
    const float top = row * fy * (th + 2.0f * ts->tileBorderY) + fy * ts->tileBorderY;
    const bool m = word & TILE_MIRROR, f = word & TILE_FLIP, r = word & TILE_ROTATE;
    // A negative scale draws back from the origin, so the origin has to move to the opposite edge
    // to keep the tile inside its cell. A quarter turn exchanges the axes: flip then decides the x
    // shift and mirror the y shift. A plain rotated 16 by 16 tile at x = 100 is placed from x =
    // 116 and covers 100 to 116.
    const float sx = m ? -1.0f : 1.0f, sy = f ? -1.0f : 1.0f;
    float px, py;
    if (r)
        px = f ? 0 : th, py = m ? tw : 0;
    else
        px = m ? tw : 0, py = f ? th : 0;
    // Dividing the scale by the texel factor undoes the factor in the source size, so the tile
    // comes out at its full width and height.
    ts->DrawGeneral(colours, left, top, fx * tw, fy * th, x + px, y + py, sx / fx, sy / fy, r ? -90.0f : 0.0f,
                    alpha);
}
} // namespace

// Callers must test texture before direct: a null texture means nothing can be drawn, while a
// texture with direct false means the image is trimmed and the u and v fields were left at zero.
TilesetDrawInfo Tileset_GetDrawInfo(const CBackground* ts)
{
    TilesetDrawInfo info;
    if (!ts) return info;
    // Without a page entry the tileset's image is a texture of its own, so all sizes are fractions
    // of the image's width and height.
    if (!ts->pageEntry)
    {
        // The size checks also protect the divisions below.
        if (ts->textureId < 0 || ts->width <= 0 || ts->height <= 0) return info;
        if (!GR_Texture_EnsureLoaded(ts->textureId, false, false, false, true)) return info;
        CTexturePage* p = GR_Texture_Get(ts->textureId, false, false, false, true);
        if (!p || !p->texture) return info;
        info.texture = p->texture;
        info.uSize = (float)ts->tileWidth / ts->width;
        info.vSize = (float)ts->tileHeight / ts->height;
        info.uBorder = (float)ts->tileBorderX / ts->width;
        info.vBorder = (float)ts->tileBorderY / ts->height;
        info.uStride = info.uSize + 2 * info.uBorder;
        info.vStride = info.vSize + 2 * info.vBorder;
        info.uOffset = info.uBorder;
        info.vOffset = info.vBorder;
        info.direct = true;
        return info;
    }
    const TPageEntry* e = ts->pageEntry;
    CTexturePage* p = GR_Texture_Get(e->tp, false, false, false, true);
    if (!p || !p->texture) return info;
    info.texture = p->texture;
    // An entry with no stored part has nothing to scale by: nothing is drawn.
    if (e->cropWidth <= 0 || e->cropHeight <= 0 || e->frameWidth <= 0 || e->frameHeight <= 0)
    {
        // The texture was already stored above, and it is the field callers test, so it has to be
        // cleared again.
        info.texture = nullptr;
        return info;
    }
    // Page pixels per image pixel: the stored part's own scale on the page, the
    // same for the trimmed path, whose part drawer works in image pixels.
    info.xTexelFactor = (float)e->w / e->cropWidth;
    info.yTexelFactor = (float)e->h / e->cropHeight;
    // Any offset, or a stored part smaller or larger than the frame, means the tile grid does not
    // start at the entry's corner or may reach past the stored part. Direct quads would then show
    // neighbouring page content.
    const bool trimmed = e->xOffset != 0 || e->yOffset != 0 || e->cropWidth != e->frameWidth ||
                         e->cropHeight != e->frameHeight;
    if (trimmed) return info;
    const float ru = p->texelWidth, rv = p->texelHeight;
    // Image pixels become page pixels through the texel factor, then texture units through the
    // texel size. A 16 pixel tile stored at half size on a 1024 pixel page spans 16 * 0.5 / 1024.
    info.uSize = ts->tileWidth * ru * info.xTexelFactor;
    info.vSize = ts->tileHeight * rv * info.yTexelFactor;
    info.uBorder = ts->tileBorderX * ru * info.xTexelFactor;
    info.vBorder = ts->tileBorderY * rv * info.yTexelFactor;
    info.uStride = info.uSize + 2 * info.uBorder;
    info.vStride = info.vSize + 2 * info.vBorder;
    // The entry's position is in page pixels already, so only the border carries the texel factor.
    info.uOffset = e->x * ru + info.uBorder;
    info.vOffset = e->y * rv + info.vBorder;
    info.direct = true;
    return info;
}

// The result counts batch vertices only: the trimmed path draws its tiles and still returns 0.
int32_t Tilemap_Draw(const TilemapArea& area, const CLayer* layer, CLayerTilemapElement* map, float x, float y,
                     float z)
{
    if (!map || !Background_Exists(map->tileset)) return 0;
    const CBackground* ts = Background_GetByIndex(map->tileset);
    const int32_t tw = ts->tileWidth, th = ts->tileHeight;
    // The tile sizes are divisors in the culling below, so they must be positive.
    if (tw <= 0 || th <= 0 || map->width <= 0 || map->height <= 0) return 0;
    const TilesetDrawInfo info = Tileset_GetDrawInfo(ts);
    if (!info.texture) return 0;
    const uint32_t* words = Layer_TilemapWords(map);
    if (!words) return 0;
    // With a layer, the x, y and z passed in are ignored and overwritten.
    if (layer)
    {
        x = layer->x + map->x;
        y = layer->y + map->y;
        z = GR_GetDepth();
    }
    // A bit cleared in either mask is gone for the whole map, whether it belongs to the tile index
    // or to mirror, flip or rotate.
    const uint32_t mask = g_TilemapGlobalMask & map->mask;
    // Converting an infinite or NaN float to an integer is undefined, so such a frame counts as 0.
    const int32_t frame = std::isfinite(map->frame) ? (int32_t)map->frame : 0;
    // The 64-bit width makes the cell index below 64-bit too; a map of 50000 by 50000 cells would
    // overflow 32 bits.
    const int64_t width = map->width;
    // This path visits every cell of the map and does not use the area.
    if (!info.direct)
    {
        const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        // The part drawer places its quads at the current depth.
        const float saved = GR_GetDepth();
        GR_SetDepth(z);
        for (int32_t row = 0; row < map->height; ++row)
            for (int32_t col = 0; col < map->width; ++col)
            {
                const uint32_t word = words[col + row * width] & mask;
                const int32_t tile = ShownTile(ts, word, frame);
                if (tile != 0) DrawTrimmed(ts, info, tile, word, x + (float)col * tw, y + (float)row * th, white, 1.0f);
            }
        GR_SetDepth(saved);
        return 0;
    }
    const uint32_t* colours = GR_GetVertexColours(0xFFFFFF, 1.0);
    // At least one quad per reservation, so that the loop can advance even when the batch reports
    // room for fewer than six vertices.
    const int32_t perReservation = std::max(1, GR_Batch_GetMaxVertices() / 6);
    int32_t col0 = 0, row0 = 0, col1 = map->width, row1 = map->height;
    // With culling off the full range set above stands. The position check is written as a negated
    // comparison so that NaN fails it as well.
    if (!GR_SpriteCullDisabled)
    {
        // Positions beyond the range of whole numbers draw nothing.
        if (!(std::fabs(x) < 1e9f && std::fabs(y) < 1e9f)) return 0;
        const float px = std::trunc(x), py = std::trunc(y);
        // The limits are applied while the value is still a double, so that a far-off area cannot
        // overflow the conversion.
        auto clampCell = [](double v, int32_t hi)
        { return v <= 0 ? 0 : v >= hi ? hi : (int32_t)v; };
        // The end cells are exclusive, hence the extra tile size on the right and bottom. With 32
        // pixel tiles, a map at x = 100 and an area from 190 to 300, 90 / 32 gives first column 2
        // and 232 / 32 gives end column 7, so columns 2 to 6 are drawn, covering 164 to 324.
        col0 = clampCell(std::trunc((area.left - px) / tw), map->width);
        col1 = clampCell(std::trunc((area.right - px + tw) / tw), map->width);
        row0 = clampCell(std::trunc((area.top - py) / th), map->height);
        row1 = clampCell(std::trunc((area.bottom - py + th) / th), map->height);
    }
    if (col0 >= col1 || row0 >= row1) return 0;
    // Counts the cells from the current one to the end. The loop header lowers it for empty cells
    // too, as its step also runs on continue.
    int64_t toVisit = (int64_t)(col1 - col0) * (row1 - row0);
    TileVertex* v = nullptr;
    int32_t room = 0, written = 0;
    for (int32_t row = row0; row < row1; ++row)
        for (int32_t col = col0; col < col1; ++col, --toVisit)
        {
            const uint32_t word = words[col + row * width] & mask;
            const int32_t tile = ShownTile(ts, word, frame);
            if (tile == 0) continue;
            // Space is reserved only when a visible tile turns up, so a range of empty cells never
            // touches the batch. The count includes the current cell and is therefore at least 1.
            if (room == 0)
            {
                room = (int32_t)std::min<int64_t>(toVisit, perReservation);
                v = (TileVertex*)GR_Batch_Alloc(4, info.texture, 24, room * 6);
                if (!v) return written;
            }
            EmitQuad(v, info, ts, tile, word, x + (float)col * tw, y + (float)row * th, (float)tw, (float)th, z,
                     colours);
            v += 6;
            written += 6;
            --room;
        }
    // Only the last reservation can have space left, since a new one is made only when the
    // previous is full. If 100 cells were reserved and 60 held tiles, the 40 unused quads give
    // back 240 vertices.
    if (room > 0) GR_Batch_Unreserve(room * 6);
    return written;
}

// Only the global mask applies here, as a lone word has no map.
void Tilemap_DrawTile(const CBackground* ts, uint32_t word, int32_t frame, float x, float y, float z)
{
    if (!ts || ts->tileWidth <= 0 || ts->tileHeight <= 0) return;
    const TilesetDrawInfo info = Tileset_GetDrawInfo(ts);
    if (!info.texture) return;
    // The remainder keeps the sign of the frame: with 4 frames, -1 stays -1 and the next line
    // lifts it to 3. A count of 0 skips the division.
    if (ts->frameCount != 0) frame %= ts->frameCount;
    if (frame < 0) frame += ts->frameCount;
    word &= g_TilemapGlobalMask;
    const int32_t tile = ShownTile(ts, word, frame);
    if (tile == 0) return;
    if (info.direct)
    {
        auto* v = (TileVertex*)GR_Batch_Alloc(4, info.texture, 24, 6);
        if (!v) return;
        EmitQuad(v, info, ts, tile, word, x, y, (float)ts->tileWidth, (float)ts->tileHeight, z,
                 GR_GetVertexColours(GR_GetDrawColour(), GR_GetDrawAlpha()));
        return;
    }
    const uint32_t c = GR_GetDrawColour();
    // One colour for all corners; alpha travels as its own argument here, while the direct path
    // puts it into the vertex colours.
    const uint32_t colours[4] = {c, c, c, c};
    const float saved = GR_GetDepth();
    GR_SetDepth(z);
    DrawTrimmed(ts, info, tile, word, x, y, colours, (float)GR_GetDrawAlpha());
    GR_SetDepth(saved);
}

// =============================================================================
// [SECTION] element animation
// =============================================================================

int32_t Layer_GetSpriteFrameCount(int32_t index)
{
    const CSprite* sprite = Sprite_Get(index);
    if (!sprite) return 0;
    // Skeletal animation is not built: a skeletal sprite shows one frame.
    if (sprite->m_kind == SPRITE_KIND_SKELETON) return 1;
    return sprite->m_numFrames;
}

namespace
{
// One step back into 0..n: an index more than a cycle out stays out until later
// frames bring it back.
void WrapImageIndex(float* index, int32_t n)
{
    // With 4 frames, 4.25 becomes 0.25, but 9.5 only becomes 5.5. A count of 0 leaves the index as
    // it is.
    if (*index >= (float)n)
        *index -= (float)n;
    else if (*index < 0.0f)
        *index += (float)n;
}
} // namespace

namespace
{
// A sprite element whose sprite is timed by its own sequence: the element's head
// moves along the sequence under its playback mode (a ping-pong turn reverses the
// element's direction), the image index is the frame shown there, and the
// messages the head crossed go to the sprite messages.
void AnimateBySequence(CLayerSpriteElement* s, const CSprite* sprite, double fps)
{
    Sequence* seq = Sequence_OfSprite(sprite->m_sequence);
    // Type 0 is a speed per second and is divided by the frame rate: 30 at 60 frames per second
    // moves 0.5 per step. Other types are a speed per game frame.
    const double divisor = sprite->m_playbackSpeedType == 0 ? fps : 1.0;
    // Kept because the message search below needs the stretch from the old head to the new one.
    const float old = s->headPosition;
    s->headPosition = old + s->headDirection * (float)(sprite->m_playbackSpeed / divisor) * s->imageSpeed;
    const float travel = s->headDirection * s->imageSpeed;
    // The wrap call may reverse this copy. Comparing its sign with travel finds a turn even when
    // imageSpeed is negative, where travel and headDirection have opposite signs.
    float turned = travel;
    uint8_t finished = 0, wrapped = 0;
    Sequence_WrapHeadPosition(seq, &s->headPosition, &turned, &finished, &wrapped);
    if (travel != 0 && (turned < 0) != (travel < 0)) s->headDirection = -s->headDirection;
    if (Sequence_SpriteFramesTrack(seq)) s->imageIndex = Sequence_SpriteFrameAt(seq, s->headPosition);
    // Comes after the wrap and the turn, so it receives the final head position and the new
    // direction.
    Sequence_CollectMessageEvents(seq, s->id, (float)fps, s->imageSpeed, s->headDirection, old,
                                  s->headPosition);
}

// An instance element from first up to (not including) end holds a deactivated instance.
bool DeactivatedInstanceBefore(const CLayerElement* first, const CLayerElement* end)
{
    for (const CLayerElement* e = first; e && e != end; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE)
        {
            const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
            if (inst && (inst->m_Instflags & INSTANCE_DEACTIVATED)) return true;
        }
    return false;
}
} // namespace

void Layer_UpdateElements(CRoom* room)
{
    if (!room || !RoomData(room)->layers) return;
    for (CLayer* layer = RoomData(room)->layers->head; layer; layer = layer->next)
    {
        const double fps = g_GameTimer.GetFPS();
        // Scrolling comes before the test for animated elements, so a layer without such elements
        // still moves.
        layer->x += layer->hspeed;
        layer->y += layer->vspeed;
        if (!layer->animatedElements) continue;
        // Instance elements animate nothing here; the first deactivated one of a
        // room layer ends its walk (the rest holds deactivated instances only).
        // The instances are looked at only when an element that animates follows
        // them, so that a walk over instances reads none of them.
        const bool roomLayer = layer->drawSpace == LAYER_DRAWSPACE_ROOM;
        CLayerElement* unlooked = nullptr; // the first instance element not looked at
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
        {
            const int32_t kind = e->kind; // a pending-destroy mark makes it no known kind
            if (kind == LAYER_ELEMENT_INSTANCE)
            {
                // Stays null on layers outside room space, which keeps the early end of the walk
                // from happening there.
                if (!unlooked && roomLayer) unlooked = e;
                continue;
            }
            if (!Layer_AnimatedKind(kind)) continue;
            // Leaves this layer's walk altogether; elements behind the deactivated instance do not
            // animate this frame.
            if (unlooked && DeactivatedInstanceBefore(unlooked, e)) break;
            // The run has been looked at, so the next instance starts a new one and no instance is
            // read twice.
            unlooked = nullptr;
            if (kind == LAYER_ELEMENT_BACKGROUND)
            {
                LayerBackgroundRecord* b = static_cast<CLayerBackgroundElement*>(e)->background;
                if (!b) continue;
                // Speed type 1 is per game frame, otherwise per second: 15 at 60 frames per second
                // adds 0.25.
                b->imageIndex += b->speedType == 1 ? b->imageSpeed : (float)(b->imageSpeed / fps);
                WrapImageIndex(&b->imageIndex, Layer_GetSpriteFrameCount(b->sprite));
            }
            else if (kind == LAYER_ELEMENT_SPRITE)
            {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                const CSprite* sprite = Sprite_Get(s->sprite);
                if (!sprite) continue;
                if (sprite->m_sequence)
                {
                    AnimateBySequence(s, sprite, fps);
                    continue;
                }
                const double divisor = sprite->m_playbackSpeedType == 0 ? fps : 1.0;
                s->imageIndex += (float)(sprite->m_playbackSpeed / divisor) * s->imageSpeed;
                WrapImageIndex(&s->imageIndex, Layer_GetSpriteFrameCount(s->sprite));
            }
            else if (kind == LAYER_ELEMENT_TILEMAP)
            {
                auto* map = static_cast<CLayerTilemapElement*>(e);
                const CBackground* ts = Background_GetByIndex(map->tileset);
                // A frame length of 0 names no speed: such a tileset does not animate.
                if (!ts || ts->frameCount < 1 || ts->frameLength <= 0) continue;
                // The frame length is in microseconds: 100000 gives 10 tile frames per second, or
                // a sixth of a frame per step at 60.
                const double advance = (1000000.0 / (double)ts->frameLength) / fps;
                // Unlike WrapImageIndex, the remainder removes any number of whole cycles at once.
                double f = std::fmod((double)map->frame + advance, (double)ts->frameCount);
                // A frame rate of 0 makes the advance infinite and the remainder NaN; resetting to
                // 0 keeps that out of the stored frame, where it would persist.
                if (!std::isfinite(f)) f = 0;
                map->frame = (float)f;
            }
        }
    }
}
