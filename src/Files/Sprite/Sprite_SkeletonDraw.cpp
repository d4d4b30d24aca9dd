// Skeleton drawing: posed skeletons into the shared vertex batch as triangle
// lists of 24-byte vertices (x, y, depth, colour, u, v).
//
// Blend state: with slot blend modes on, every slot sets its own factors and the
// four blend states are put back afterwards. With only the override on, the
// skeleton may switch between straight and premultiplied pages, but only when the
// game left the ordinary blend (5, 6, 5, 6): any other blend the game chose is
// kept as it is.
//
// Tint black: the current program's "lf_SpineTintBlackColour" gets the slot's dark
// colour times the draw colour (alpha last); the batch is flushed only when those
// values change, so a skeleton without dark colours costs one flush at most.
//
// Mesh and clipping data are checked before they are used (indices below the
// vertex count, UVs as long as the vertices): a bad attachment is skipped with a
// console line rather than read past its arrays.
//
// Main thread only.
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"
#include "Spine/Spine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Draws skeletons slot by slot into the vertex batch and offers several ways of choosing the pose
// to draw. The sprite's entry points find or build a CSkeletonInstance, set its animation and
// skin, and call its Update; only then do they pass the skeleton to Draw or the turned bounds to
// DrawBounds. Poses sit unrotated at the origin, so Draw turns and moves each vertex itself. World
// vertices pass through one shared scratch buffer, then through the clipper while a clip is open,
// and then into the batch. The scratch and the tint cache outlive a single draw.
uint8_t Skeleton_BlendModesEnabled = 0;
uint8_t Skeleton_BlendOverrideEnabled = 1;
// A location of -1 means that the program has no tint uniform, and Draw then sends nothing.
SkeletonTintCache Skeleton_TintCache = {-2, -1, {0, 0, 0, 0}, 0};

namespace
{
// Written straight into the memory GR_Batch_Alloc returns, so field order and size must stay as
// the batch reads them: 12 bytes of position, 4 of colour and 8 of texture coordinates make the
// stride of 24.
struct SkeletonVertex
{
    float x, y, z;
    // Packed with alpha in the top byte, then blue, green and red in the lowest.
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(SkeletonVertex) == 24, "skeleton vertices are 24 bytes");

// Two triangles that share corners 0 and 2 of a region's four world vertices.
constexpr uint16_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};

// The process-wide world-vertex scratch (capacity x 2 floats, 128-byte aligned).
float* s_world = nullptr;
// Counted in vertices, so the buffer holds twice as many floats.
int32_t s_worldCapacity = 0;

// Makes room for at least need vertices. The old contents are lost on growth, since the buffer is
// freed before the new one is made, so call it before computing vertices. A mesh passes its float
// count, twice what it needs.
bool GrowWorld(int32_t need)
{
    if (need <= s_worldCapacity && s_world) return true;
    const uint32_t capacity = Support_NextPowerOfTwo((uint32_t)need);
    std::free(s_world);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: a
    // capacity of 4 needs 32 bytes and gets 128.
    s_world = (float*)std::aligned_alloc(128, ((size_t)capacity * 2 * sizeof(float) + 127) / 128 * 128);
    // A failed allocation leaves a capacity of 0, so the next call tries again instead of trusting
    // a null buffer.
    s_worldCapacity = s_world ? (int32_t)capacity : 0;
    return s_world != nullptr;
}

// Only the normal and additive modes depend on pma: a premultiplied page changes their source
// factor from 5 to 2. An unknown mode falls back to the ordinary pair 5, 6.
void BlendFactors(int32_t mode, bool pma, uint32_t* src, uint32_t* dst)
{
    switch (mode)
    {
    case SP_BLEND_NORMAL: *src = pma ? 2 : 5, *dst = 6; return;
    case SP_BLEND_ADDITIVE: *src = pma ? 2 : 5, *dst = 2; return;
    case SP_BLEND_MULTIPLY: *src = 9, *dst = 6; return;
    case SP_BLEND_SCREEN: *src = 2, *dst = 4; return;
    default: *src = 5, *dst = 6; return;
    }
}

// Sets the same pair for colour and for alpha, so all four states that Draw saves are touched.
void SetBlend(uint32_t src, uint32_t dst)
{
    g_States.SetRenderState(RS_SrcBlend, src);
    g_States.SetRenderState(RS_DestBlend, dst);
    g_States.SetRenderState(RS_SrcBlendAlpha, src);
    g_States.SetRenderState(RS_DestBlendAlpha, dst);
}

// Gives null for attachment types that carry no picture. Draw then counts the slot as not
// premultiplied, and PageOf refuses it.
const SpAtlasRegion* RegionOf(const SpAttachment* a)
{
    if (a->type == SP_ATTACHMENT_REGION)
        return (const SpAtlasRegion*)((const SpRegionAttachment*)a)->rendererObject;
    if (a->type == SP_ATTACHMENT_MESH)
        return (const SpAtlasRegion*)((const SpMeshAttachment*)a)->rendererObject;
    return nullptr;
}

// The page a region draws from, and the UV transform that takes the atlas page's
// 0..1 range onto the texture (an entry covers part of its texture page).
struct PageDraw
{
    CTexture* texture;
    float u0, v0, du, dv;
};

// Fills out only on success. A missing region, page or record, a negative texture index or a
// texture that won't load gives false, and the caller then draws nothing for the slot.
bool PageOf(const SpAtlasRegion* region, PageDraw* out)
{
    if (!region || !region->page) return false;
    const auto* record = (const SkeletonPageTexture*)region->page->rendererObject;
    if (!record) return false;
    // A page is either an entry placed on a shared texture page or a whole texture of its own; the
    // entry wins when there is one.
    const int32_t index = record->entry ? record->entry->tp : record->texture;
    if (index < 0) return false;
    if (!GR_Texture_EnsureLoaded(index, false, false, false, true)) return false;
    CTexturePage* p = GR_Texture_Get(index, false, false, false, true);
    if (!p || !p->texture) return false;
    out->texture = p->texture;
    if (record->entry)
    {
        const TPageEntry* e = record->entry;
        // With a texelWidth of 1/1024, an entry at x 256 that is 512 wide gives u0 = 0.25 and du =
        // 0.5, so a skeleton u of 0.5 lands at 0.25 + 0.5 * 0.5 = 0.5.
        out->u0 = e->x * p->texelWidth;
        out->v0 = e->y * p->texelHeight;
        out->du = e->w * p->texelWidth;
        out->dv = e->h * p->texelHeight;
    }
    else
    {
        out->u0 = out->v0 = 0;
        // The range ends where the page's own width does: 600 wide at a texelWidth of 1/1024 gives
        // du of about 0.586.
        out->du = p->width * p->texelWidth;
        out->dv = p->height * p->texelHeight;
    }
    return true;
}

// Whether a mesh's arrays agree with each other.
bool MeshUsable(const SpMeshAttachment* m)
{
    const int32_t n = m->super.worldVerticesLength;
    // worldVerticesLength counts floats, two to a vertex, so it must be even and at least 2. A
    // triangle count of 0 passes and simply draws nothing.
    if (n < 2 || (n & 1) || !m->uvs || !m->triangles || m->trianglesCount < 0) return false;
    // A length of 8 means four vertices, so 3 is the highest index accepted.
    for (int32_t i = 0; i < m->trianglesCount; ++i)
        if (m->triangles[i] >= n / 2) return false;
    return true;
}

void ReportSkipped(const SpAttachment* a)
{
    g_ConsoleOutput.Output("Skeleton attachment \"%s\" has damaged mesh data and is not drawn\n",
                           a->name ? a->name : "");
}

// A channel past 0..1 (a script's alpha, a colour key's curve) stays in its byte.
int32_t ColourByte(float v)
{
    // A NaN fails the first comparison and becomes 0, so the cast below gets a number from 0 to
    // 255.
    v = v > 0 ? (v < 1 ? v : 1) : 0;
    // Truncates rather than rounds: 0.5 gives 127.
    return (int32_t)(v * 255.0f);
}

// The tint-black uniform of the program now in use, looked up again only when the
// program changed. True when the program changed since the last call.
bool RefreshTintUniform()
{
    const int32_t program = ShaderManager_CurrentProgram();
    if (program == Skeleton_TintCache.program) return false;
    Skeleton_TintCache.program = program;
    // Cleared before the search, so a program without the uniform, or one that can't be found,
    // doesn't keep the last program's location.
    Skeleton_TintCache.location = -1;
    if (const ShaderProgram* p = program >= 0 ? ShaderManager_GetProgram(program) : nullptr)
        for (int32_t i = 0; i < p->uniformCount; ++i)
            if (p->uniforms[i].name && std::strcmp(p->uniforms[i].name, "lf_SpineTintBlackColour") == 0)
                Skeleton_TintCache.location = p->uniforms[i].location;
    return true;
}

// Draws one line in the current draw colour, alpha and depth. The batched path writes the two
// vertices itself with the plain white texture, so the vertex colour alone decides the result; if
// the batch has no room, the line is dropped.
void LineTo(float x1, float y1, float x2, float y2, bool batched)
{
    if (!batched)
    {
        GR_DrawLine(x1, y1, x2, y2);
        return;
    }
    auto* v = (SkeletonVertex*)GR_Batch_Alloc(2, Graphics::WhiteCTexture(), 24, 2);
    if (!v) return;
    const float z = GR_GetDepth();
    const uint32_t c = GR_ColourWithAlpha(GR_GetDrawColour(), GR_AlphaToByte(GR_GetDrawAlpha()));
    v[0] = {x1, y1, z, c, 0, 0};
    v[1] = {x2, y2, z, c, 0, 0};
}

// The game's frame rate cut to a whole number, 59.94 to 59. A rate that is zero, negative, not
// finite or too big for the cast gives 0.
int32_t GameSpeed()
{
    const double fps = g_GameTimer.GetFPS();
    return std::isfinite(fps) && fps > 0 && fps < 2147483647.0 ? (int32_t)fps : 0;
}

// An empty skin name counts as none (the default skin): a draw every frame with ""
// would otherwise report a missing skin every frame.
void SetSkinByName(CSkeletonInstance* s, const char* skin)
{
    if (!s->m_skeleton) return;
    if (skin && !skin[0]) skin = nullptr;
    const char* current = s->m_skeleton->skin && s->m_skeleton->skin->name ? s->m_skeleton->skin->name : "";
    // Asking for the skin already worn changes nothing, so a draw each frame with the same name
    // doesn't set it again. A null name isn't compared and goes on to SetSkin.
    if (skin && std::strcmp(skin, current) == 0) return;
    s->SetSkin(skin);
}
} // namespace

// Draws a skeleton whose world transforms are already up to date; it poses nothing. The low 24
// bits of colour tint the result, while opacity comes from alpha and not from the colour's top
// byte.
void CSkeletonSprite::Draw(SpSkeleton* skeleton, uint32_t colour, float x0, float y0, float alpha,
                           float angle)
{
    if (!skeleton) return;
    Spine_SetYDown(true);
    // Read before anything changes them: these values decide whether pages may switch the blend,
    // and they are what is put back at the end.
    uint32_t saved[4] = {g_States.GetRenderState(RS_SrcBlend), g_States.GetRenderState(RS_DestBlend),
                         g_States.GetRenderState(RS_SrcBlendAlpha),
                         g_States.GetRenderState(RS_DestBlendAlpha)};
    const bool modes = Skeleton_BlendModesEnabled != 0;
    const bool overrideOn = Skeleton_BlendOverrideEnabled != 0;
    const bool switching =
        modes || (overrideOn && saved[0] == 5 && saved[1] == 6 && saved[2] == 5 && saved[3] == 6);
    // Starts false because switching without slot modes requires the straight blend to be set
    // already, so leading straight slots cost no state change.
    bool lastPma = false, switchedToPma = false;

    const bool programChanged = RefreshTintUniform();
    // After a program change the cached values say nothing about what the new program holds, so
    // the first slot sends them even when they are equal.
    bool sendTint = programChanged;

    const float dr = (colour & 0xFF) / 255.0f, dg = ((colour >> 8) & 0xFF) / 255.0f,
                db = ((colour >> 16) & 0xFF) / 255.0f;
    // Negative because y runs down: at angle 90, sn is -1 and cs is 0, so the point (10, 0) goes
    // to (0, -10), up the screen.
    const float radians = -angle * (3.1415927f / 180.0f);
    const float sn = std::sin(radians), cs = std::cos(radians);
    const float z = GR_GetDepth();

    for (int32_t i = 0; i < skeleton->slotsCount; ++i)
    {
        SpSlot* slot = skeleton->drawOrder[i];
        // A slot on a bone its skin leaves out shows nothing.
        SpAttachment* a = slot && slot->bone->active ? slot->attachment : nullptr;
        if (!a)
        {
            // The open clip may be due to end at this slot, so the clipper must hear of it even
            // though nothing is drawn.
            if (m_clipper && slot) SpClipper_ClipEndForSlot(m_clipper, slot);
            continue;
        }
        SpColor ac = {1, 1, 1, 1};
        if (a->type == SP_ATTACHMENT_REGION)
            ac = ((SpRegionAttachment*)a)->color;
        else if (a->type == SP_ATTACHMENT_MESH)
            ac = ((SpMeshAttachment*)a)->color;
        float r = dr * ac.r * skeleton->color.r * slot->color.r;
        float g = dg * ac.g * skeleton->color.g * slot->color.g;
        float b = db * ac.b * skeleton->color.b * slot->color.b;
        const float va = ac.a * skeleton->color.a * slot->color.a * alpha;
        SpAttachment_ApplySequence(a, slot); // the frame the slot's sequence shows
        // Looked up only after the sequence is applied, since that can change which region the
        // attachment shows.
        const SpAtlasRegion* region = RegionOf(a);
        const bool pma = region && region->page && region->page->premultiplied;
        if (modes)
        {
            uint32_t src, dst;
            BlendFactors(slot->data->blendMode, pma, &src, &dst);
            SetBlend(src, dst);
        }
        else if (switching && overrideOn && pma != lastPma)
        {
            if (pma)
                SetBlend(2, 6);
            else
                SetBlend(5, 6);
            lastPma = pma;
            switchedToPma = pma;
        }
        // A premultiplied page needs its tint multiplied by the alpha too: red 1 at alpha 0.5 goes
        // out as 0.5. Where the game's own blend is kept, the colour is left straight.
        if (pma && (modes || (switching && overrideOn)))
        {
            r *= va;
            g *= va;
            b *= va;
        }

        if (Skeleton_TintCache.location != -1 && Skeleton_TintCache.program >= 0)
        {
            // A slot without a dark colour sends zeros, though alpha stays in the fourth value, so
            // a new draw alpha alone also counts as a change.
            const SpColor dark = slot->hasDarkColor ? slot->darkColor : SpColor{0, 0, 0, 0};
            const float values[4] = {dr * dark.r, dg * dark.g, db * dark.b, alpha};
            if (sendTint || std::memcmp(values, Skeleton_TintCache.values, sizeof values) != 0)
            {
                // Triangles already batched belong to the old tint, so they must be drawn before
                // the uniform changes.
                GR_Batch_Flush();
                std::memcpy(Skeleton_TintCache.values, values, sizeof values);
                ShaderManager_SetUniformF(Skeleton_TintCache.location, 4, 1, values);
                ++Skeleton_TintCache.sends;
                sendTint = false;
            }
        }

        if (a->type == SP_ATTACHMENT_CLIPPING)
        {
            // Made at the first clipping attachment and kept on the sprite for later draws.
            if (!m_clipper) m_clipper = SpClipper_Create();
            const auto* clip = (SpClippingAttachment*)a;
            // The outline is x, y pairs, so its length must be even, and it may lack vertices only
            // when the length is 0.
            if (clip->super.worldVerticesLength < 0 || (clip->super.worldVerticesLength & 1) ||
                (clip->super.worldVerticesLength > 0 && !clip->super.vertices))
                ReportSkipped(a);
            else if (m_clipper)
                SpClipper_ClipStart(m_clipper, slot, (SpClippingAttachment*)a);
            // Leaves before the ClipEndForSlot at the foot of the loop, so the clip just started
            // isn't ended by its own slot.
            continue;
        }

        const float* uvs = nullptr;
        const uint16_t* indices = nullptr;
        int32_t indexCount = 0, vertexFloats = 0;
        if (a->type == SP_ATTACHMENT_MESH)
        {
            auto* m = (SpMeshAttachment*)a;
            if (!MeshUsable(m))
            {
                ReportSkipped(a);
                if (m_clipper) SpClipper_ClipEndForSlot(m_clipper, slot);
                continue;
            }
            vertexFloats = m->super.worldVerticesLength;
            if (!GrowWorld(vertexFloats)) continue;
            SpVertexAttachment_ComputeWorldVertices(&m->super, slot, 0, vertexFloats, s_world, 0, 2);
            uvs = m->uvs;
            indices = m->triangles;
            indexCount = m->trianglesCount;
        }
        else if (a->type == SP_ATTACHMENT_REGION)
        {
            auto* ra = (SpRegionAttachment*)a;
            if (!GrowWorld(4)) continue;
            SpRegionAttachment_ComputeWorldVertices(ra, slot->bone, s_world, 0, 2);
            vertexFloats = 8;
            uvs = ra->uvs;
            indices = kQuadIndices;
            indexCount = 6;
        }
        PageDraw page{};
        // Attachments that are neither mesh nor region arrive with no indices. They draw nothing
        // but still reach the clip end below.
        if (indexCount > 0 && PageOf(region, &page))
        {
            const float* positions = s_world;
            if (m_clipper && SpClipper_IsClipping(m_clipper))
            {
                // The clipper cuts the triangles and makes new vertices, so positions, UVs,
                // indices and count must all be swapped together. A shape cut away completely
                // leaves a count of 0, and no batch space is asked for.
                SpClipper_ClipTriangles(m_clipper, s_world, indices, indexCount, uvs, 2);
                positions = m_clipper->clippedVertices;
                uvs = m_clipper->clippedUVs;
                indices = m_clipper->clippedTriangles;
                indexCount = m_clipper->clippedTrianglesCount;
            }
            auto* v =
                indexCount > 0 ? (SkeletonVertex*)GR_Batch_Alloc(4, page.texture, 24, indexCount) : nullptr;
            if (v)
            {
                const uint32_t c = (uint32_t)ColourByte(va) << 24 | (uint32_t)ColourByte(b) << 16 |
                                   (uint32_t)ColourByte(g) << 8 | (uint32_t)ColourByte(r);
                for (int32_t k = 0; k < indexCount; ++k)
                {
                    // Both arrays hold pairs, so vertex 3 reads floats 6 and 7. The indices are
                    // expanded here, one batch vertex for each, and a quad becomes six vertices.
                    const int32_t n = indices[k] * 2;
                    const float px = positions[n], py = positions[n + 1];
                    v[k] = {px * cs - py * sn + x0,     px * sn + py * cs + y0,        z, c,
                            page.u0 + uvs[n] * page.du, page.v0 + uvs[n + 1] * page.dv};
                }
            }
        }
        (void)vertexFloats;
        if (m_clipper) SpClipper_ClipEndForSlot(m_clipper, slot);
    }
    // Closes a clip whose end slot never came up, so that it can't cut the next skeleton drawn
    // with this clipper.
    if (m_clipper) SpClipper_ClipEnd(m_clipper);
    // If the last switch went back to straight, the blend already equals the saved 5, 6, 5, 6 and
    // nothing needs restoring.
    if (modes || switchedToPma)
    {
        g_States.SetRenderState(RS_SrcBlend, saved[0]);
        g_States.SetRenderState(RS_DestBlend, saved[1]);
        g_States.SetRenderState(RS_SrcBlendAlpha, saved[2]);
        g_States.SetRenderState(RS_DestBlendAlpha, saved[3]);
    }
}

// Outlines the box and then every polygon. The bounds must already be turned, as m_rotatedBounds
// is, because only the position is added here.
void CSkeletonSprite::DrawBounds(const SpSkeletonBounds* bounds, float x, float y)
{
    if (!bounds) return;
    const bool batched = ShaderManager_CurrentProgram() >= 0;
    const float l = bounds->minX + x, t = bounds->minY + y, rr = bounds->maxX + x, bb = bounds->maxY + y;
    LineTo(l, t, l, bb, batched);
    LineTo(l, bb, rr, bb, batched);
    LineTo(rr, bb, rr, t, batched);
    LineTo(rr, t, l, t, batched);
    for (int32_t i = 0; i < bounds->count; ++i)
    {
        const SpPolygon* p = bounds->polygons[i];
        const int32_t n = p->count / 2;
        for (int32_t k = 0; k < n; ++k)
        {
            // Joins the last corner to the first: with n = 4, k = 3 gives j = 0. An empty polygon
            // never enters the loop, so there is no division by 0.
            const int32_t j = (k + 1) % n;
            LineTo(p->vertices[k * 2] + x, p->vertices[k * 2 + 1] + y, p->vertices[j * 2] + x,
                   p->vertices[j * 2 + 1] + y, batched);
        }
    }
}

// Draws the current instance's own skeleton, and passes the instance to Update so that its
// skeleton event runs before the world pose is computed. Without a current instance or a skeleton
// for it, DrawSkeleton poses a temporary one.
void CSkeletonSprite::DrawForInstance(uint32_t colour, CSprite* sprite, float imageIndex, float x, float y,
                                      float xscale, float yscale, float angle, float alpha)
{
    Spine_SetYDown(true);
    CSkeletonInstance* s =
        Skeleton_CurrentInstance ? Skeleton_GetForInstance(Skeleton_CurrentInstance) : nullptr;
    if (!s)
    {
        DrawSkeleton(nullptr, nullptr, colour, nullptr, sprite, imageIndex, x, y, xscale, yscale, angle,
                     alpha);
        return;
    }
    s->Update(Skeleton_CurrentInstance, sprite, imageIndex, xscale, yscale, angle);
    Draw(s->m_skeleton, colour, x, y, alpha, angle);
    if (s->m_drawCollision == 1) DrawBounds(s->m_rotatedBounds, x, y);
}

// With an instance that has a skeleton, the animation and skin set here stay on it after the draw.
// Otherwise a temporary skeleton is built from this sprite and deleted at the end.
void CSkeletonSprite::DrawSkeleton(const char* animation, const char* skin, uint32_t colour, CInstance* inst,
                                   CSprite* sprite, float imageIndex, float x, float y, float xscale,
                                   float yscale, float angle, float alpha)
{
    Spine_SetYDown(true);
    CSkeletonInstance* own = inst ? Skeleton_GetForInstance(inst) : nullptr;
    CSkeletonInstance* temp = own ? nullptr : new CSkeletonInstance(this);
    CSkeletonInstance* s = own ? own : temp;
    // A temporary skeleton has never been posed.
    if (temp) temp->m_dirty = 1;
    const SpAnimation* before = s->m_track0Animation;
    if (animation)
    {
        const char* current = s->GetAnimationName(0);
        const bool same = current ? std::strcmp(current, animation) == 0 : animation[0] == '\0';
        // Set only when the name differs, so drawing the same animation every frame doesn't start
        // it over. A null name isn't compared and selects the first animation.
        if (!same) s->SetAnimationOnTrack(animation, 0, true, nullptr);
    }
    else
        s->SetAnimationOnTrack(nullptr, 0, true, nullptr);
    SetSkinByName(s, skin);
    // A change that starts a mix doesn't mark the pose dirty by itself, and Update could otherwise
    // keep the old pose.
    if (s->m_track0Animation != before) s->m_dirty = 1;
    s->Update(nullptr, sprite, imageIndex, xscale, yscale, angle);
    if (s->m_skeleton) Draw(s->m_skeleton, colour, x, y, alpha, angle);
    delete temp;
}

// Poses a temporary skeleton at a time in seconds, turned into the frame number that Update takes.
// A null animation name means the first one.
void CSkeletonSprite::DrawAtTime(const char* animation, const char* skin, uint32_t colour, float time,
                                 float x, float y, float xscale, float yscale, float angle, float alpha)
{
    Spine_SetYDown(true);
    CSkeletonInstance s(this);
    s.SetAnimationOnTrack(animation, 0, true, nullptr);
    SetSkinByName(&s, skin);
    const SpTrackEntry* e = s.Entry(0);
    const float duration = e && e->animation ? e->animation->duration : 0;
    const float length = duration > 0 ? duration * (float)GameSpeed() : 0;
    // Rounds to the nearest frame: 2 seconds at 60 is a length of 120, so time 0.5 gives 120 * 0.5
    // / 2 = 30. Update divides by the rate again to get seconds.
    const float index = duration > 0 ? std::floor(length * time / duration + 0.5f) : 0;
    s.m_dirty = 1;
    s.Update(nullptr, nullptr, index, xscale, yscale, angle);
    Draw(s.m_skeleton, colour, x, y, alpha, angle);
}

// Draws a copy of source, possibly with another animation, skin or frame, and leaves source itself
// unchanged.
void CSkeletonSprite::DrawInstance(const CSkeletonInstance* source, const char* animation, const char* skin,
                                   uint32_t colour, float imageIndex, float x, float y, float xscale,
                                   float yscale, float angle, float alpha)
{
    if (!source) return;
    Spine_SetYDown(true);
    CSkeletonInstance copy(this);
    copy.CopyFrom(*source);
    if (animation) copy.SetAnimationOnTrack(animation, 0, true, nullptr);
    SetSkinByName(&copy, skin);
    // CopyFrom leaves the copy clean, so without this an unchanged frame, scale and angle would
    // skip the new pose.
    copy.m_dirty = 1;
    copy.Update(nullptr, nullptr, imageIndex, xscale, yscale, angle);
    // Comes after Update because applying the animation can change the slots' attachments. Draw
    // reads them from the slots, so no further Update is needed.
    if (source->m_skeleton && copy.m_skeleton)
        for (int32_t i = 0; i < source->m_skeleton->slotsCount; ++i)
        {
            const SpSlot* slot = source->m_skeleton->slots[i];
            if (slot->attachment) copy.SetAttachment(slot->data->name, slot->attachment->name, true);
        }
    Draw(copy.m_skeleton, colour, x, y, alpha, angle);
}

// Poses a temporary skeleton just for its bounds and draws those, not the pictures.
void CSkeletonSprite::DrawCollision(const char* animation, CSprite* sprite, float imageIndex, float x,
                                    float y, float xscale, float yscale, float angle)
{
    Spine_SetYDown(true);
    CSkeletonInstance s(this);
    s.SetAnimationOnTrack(animation, 0, true, nullptr);
    s.m_dirty = 1;
    s.Update(nullptr, sprite, imageIndex, xscale, yscale, angle);
    DrawBounds(s.m_rotatedBounds, x, y);
}

// Leaves a state from which GrowWorld can allocate again, so a later draw still works.
void Skeleton_FreeDrawScratch()
{
    std::free(s_world);
    s_world = nullptr;
    s_worldCapacity = 0;
}
