// The fixed-function programs (see the header).
//
// Index: [SECTION] sources, [SECTION] creation, [SECTION] uniforms,
// [SECTION] selection and attributes.
#include "Files/Graphics/GR_FixedFunction.h"

#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Lights.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Graphics/VertexFormat.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <GLES2/gl2.h>
#include <cstdio>
#include <cstring>

// =============================================================================
// [SECTION] sources
// =============================================================================

namespace
{
// Each program's source is joined from pieces in a fixed order: a prefix, the variant's defines, a
// common part with uniforms and helpers, and a body with main. The common parts test USE_FOG,
// USE_ALPHATEST and MAX_VS_LIGHTS, so the defines must come before them.
const char* kVertexPrefix = "#define LOWPREC lowp\n";
// Fog is linear in view-space z: with a start of 100 and an end of 300 the reciprocal range is
// 0.005, so a vertex at z 200 gets 0.5. DoLighting negates the world normal because both light
// vectors run from the light towards the surface, so a facing surface gets a positive dot product.
// A point light has full strength inside its range and none outside. Ambient is added after the
// multiplication by the vertex colour, so that colour does not tint it, and alpha comes from the
// vertex alone.
const char* kVertexCommon = R"(#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif
uniform mat4 lf_Matrices[5];
uniform bool lf_LightingEnabled;
uniform bool lf_VS_FogEnabled;
uniform float lf_FogStart;
uniform float lf_RcpFogRange;
struct LightEnv
{
    vec4 ambientcol;
    vec4 m_dirLights_dir[MAX_VS_LIGHTS];
    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;
attribute vec4 in_Position;
attribute vec4 in_Colour;
varying LOWPREC vec4 v_vColour;
varying float v_vFogFactor;
float CalcFogFactor(vec4 pos)
{
#ifdef USE_FOG
    vec4 viewpos = lf_Matrices[MATRIX_WORLD_VIEW] * pos;
    return (viewpos.z - lf_FogStart) * lf_RcpFogRange;
#else
    return 0.0;
#endif
}
vec4 DoDirLight(vec3 ws_normal, vec4 dir, vec4 diffusecol)
{
    return max(0.0, dot(ws_normal, dir.xyz)) * diffusecol;
}
vec4 DoPointLight(vec3 ws_pos, vec3 ws_normal, vec4 posrange, vec4 diffusecol)
{
    vec3 diffvec = ws_pos - posrange.xyz;
    float len = length(diffvec);
    float atten = len < posrange.w ? 1.0 : 0.0;
    // A vertex at the light itself has no direction to it: no light, not NaN.
    return max(0.0, dot(ws_normal, diffvec / max(len, 1e-6))) * atten * diffusecol;
}
vec4 DoLighting(vec4 vertexcolour, vec4 objectspacepos, vec3 objectspacenormal)
{
    vec3 ws_normal = -normalize((lf_Matrices[MATRIX_WORLD] * vec4(objectspacenormal, 0.0)).xyz);
    vec3 ws_pos = (lf_Matrices[MATRIX_WORLD] * objectspacepos).xyz;
    vec4 accum = vec4(0.0);
    for (int i = 0; i < MAX_VS_LIGHTS; ++i)
        accum += DoDirLight(ws_normal, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);
    for (int i = 0; i < MAX_VS_LIGHTS; ++i)
        accum += DoPointLight(ws_pos, ws_normal, u_LightEnv.m_pointLights_posrange[i],
                              u_LightEnv.m_pointLights_diffusecol[i]);
    accum *= vertexcolour;
    accum += u_LightEnv.ambientcol;
    accum = min(vec4(1.0), accum);
    accum.a = vertexcolour.a;
    return accum;
}
)";
// Serves the layouts with and without a normal: it declares no in_Normal, so the unlit programs 4
// to 7 can share it with 0 to 3. gl_PointSize is written because GLSL ES leaves the size of a
// point undefined otherwise.
const char* kVertexBodyTextured = R"(attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
void main()
{
    vec4 pos = vec4(in_Position.xyz, 1.0);
    gl_Position = lf_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vFogFactor = CalcFogFactor(pos);
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";
// Lighting is worked out per vertex and reaches the fragment stage as the interpolated v_vColour,
// so lit programs can use the same fragment body as the unlit textured ones.
const char* kVertexBodyLit = R"(attribute vec2 in_TextureCoord;
attribute vec3 in_Normal;
varying vec2 v_vTexcoord;
void main()
{
    vec4 pos = vec4(in_Position.xyz, 1.0);
    gl_Position = lf_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vFogFactor = CalcFogFactor(pos);
    v_vColour = DoLighting(in_Colour, pos, in_Normal);
    v_vTexcoord = in_TextureCoord;
}
)";
// Writes no v_vTexcoord, so it must be paired with a fragment body that does not read one.
const char* kVertexBodyColour = R"(void main()
{
    vec4 pos = vec4(in_Position.xyz, 1.0);
    gl_Position = lf_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vFogFactor = CalcFogFactor(pos);
    v_vColour = in_Colour;
}
)";
// GLSL ES 1.00 gives fragment shaders no default float precision, so the precision statement has
// to stand ahead of every float declaration that follows.
const char* kFragmentPrefix = "precision mediump float;\n#define HIGHPREC highp\n#define LOWPREC lowp\n";
// A fragment whose alpha equals the reference is discarded too, since the test is "less than or
// equal". The fog factor arrives unclamped and is clamped here, after interpolation; clamping it
// per vertex would bend the ramp across a large triangle. Fog changes only the colour and leaves
// alpha alone.
const char* kFragmentCommon = R"(uniform sampler2D lf_BaseTexture;
uniform bool lf_PS_FogEnabled;
uniform vec4 lf_FogColour;
uniform bool lf_AlphaTestEnabled;
uniform float lf_AlphaRefValue;
varying LOWPREC vec4 v_vColour;
varying float v_vFogFactor;
void DoAlphaTest(vec4 colour)
{
#ifdef USE_ALPHATEST
    if (colour.a <= lf_AlphaRefValue) discard;
#endif
}
vec4 DoFog(vec4 colour)
{
#ifdef USE_FOG
    return vec4(mix(colour.rgb, lf_FogColour.rgb, clamp(v_vFogFactor, 0.0, 1.0)), colour.a);
#else
    return colour;
#endif
}
)";
// The alpha test sees the product of vertex and texel alpha, so a batch faded by its vertex colour
// can fall below the reference even where the texture is opaque.
const char* kFragmentBodyTextured = R"(varying vec2 v_vTexcoord;
void main()
{
    vec4 colour = v_vColour * texture2D(lf_BaseTexture, v_vTexcoord);
    DoAlphaTest(colour);
    gl_FragColor = DoFog(colour);
}
)";
const char* kFragmentBodyColour = R"(void main()
{
    vec4 colour = v_vColour;
    DoAlphaTest(colour);
    gl_FragColor = DoFog(colour);
}
)";

// The signed-distance-field text programs: the texel's alpha is a distance to
// the glyph edge (0.5 on the edge, more inside). w is half the width of the
// smoothed edge in distance units: the texels a pixel covers times
// lf_SDF_Dist_UV (0.4 / spread per texel, in texture-coordinate units).
// The texture coordinates are high precision: a medium-precision coordinate
// on a large cache page falls between texels, and the distances there blend.
const char* kFragmentSDFCommon = R"(varying HIGHPREC vec2 v_vTexcoord;
uniform vec2 lf_SDF_Dist_UV;
float EdgeWidth()
{
#ifdef GL_OES_standard_derivatives
    vec2 d = fwidth(v_vTexcoord) * lf_SDF_Dist_UV;
    return max(0.5 * (d.x + d.y), 0.001);
#else
    return 0.5 * (lf_SDF_Dist_UV.x + lf_SDF_Dist_UV.y) / 1024.0;
#endif
}
float Cover(float threshold, float distance, float w)
{
    return clamp((distance - (threshold - w)) / (2.0 * w), 0.0, 1.0);
}
vec4 Over(vec4 top, vec4 bottom)
{
    float a = top.a + bottom.a * (1.0 - top.a);
    if (a <= 0.0) return vec4(0.0);
    return vec4((top.rgb * top.a + bottom.rgb * bottom.a * (1.0 - top.a)) / a, a);
}
)";
// Only the texel's alpha is used; the glyph's colour is the vertex colour. With w = 0.1 the
// coverage is 0 at distance 0.4, 0.5 at 0.5 and 1 at 0.6.
const char* kFragmentBodySDF = R"(void main()
{
    float d = texture2D(lf_BaseTexture, v_vTexcoord).a;
    vec4 colour = vec4(v_vColour.rgb, v_vColour.a * Cover(0.5, d, EdgeWidth()));
    DoAlphaTest(colour);
    gl_FragColor = DoFog(colour);
}
)";
// Layers are composed from the bottom up: glow, then outline, then core, each laid over the result
// so far. A glow range of 0.2 to 0.5 gives half strength at distance 0.35. The vertex colour
// multiplies only the core; the glow and the outline take their colour and alpha from their own
// uniforms. The lower bound on span avoids a division by zero when both ends are equal.
const char* kFragmentBodySDFEffects = R"(uniform bool lf_SDF_DrawGlow;
uniform vec2 lf_SDF_Glow_MinMax;
uniform vec4 lf_SDF_Glow_Col;
uniform bool lf_SDF_DrawOutline;
uniform float lf_SDF_Outline_Thresh;
uniform vec4 lf_SDF_Outline_Col;
uniform float lf_SDF_Core_Thresh;
uniform vec4 lf_SDF_Core_Col;
void main()
{
    float d = texture2D(lf_BaseTexture, v_vTexcoord).a;
    float w = EdgeWidth();
    vec4 colour = vec4(0.0);
    if (lf_SDF_DrawGlow)
    {
        float span = max(lf_SDF_Glow_MinMax.y - lf_SDF_Glow_MinMax.x, 0.0001);
        float g = clamp((d - lf_SDF_Glow_MinMax.x) / span, 0.0, 1.0);
        colour = vec4(lf_SDF_Glow_Col.rgb, lf_SDF_Glow_Col.a * g);
    }
    if (lf_SDF_DrawOutline)
        colour = Over(vec4(lf_SDF_Outline_Col.rgb, lf_SDF_Outline_Col.a * Cover(lf_SDF_Outline_Thresh, d, w)),
                      colour);
    vec4 core = lf_SDF_Core_Col * v_vColour;
    colour = Over(vec4(core.rgb, core.a * Cover(lf_SDF_Core_Thresh, d, w)), colour);
    DoAlphaTest(colour);
    gl_FragColor = DoFog(colour);
}
)";
// The lower end of the ramp is pulled down until the ramp is at least 2w wide, so a narrow blur
// still gets a smooth edge: with limits 0.45 and 0.5 and w = 0.1, lo becomes 0.3. Of the vertex
// colour only alpha is used.
const char* kFragmentBodySDFBlur = R"(uniform vec2 lf_SDF_Blur_MinMax;
uniform vec4 lf_SDF_Blur_Col;
void main()
{
    float d = texture2D(lf_BaseTexture, v_vTexcoord).a;
    float w = EdgeWidth();
    float lo = min(lf_SDF_Blur_MinMax.x, lf_SDF_Blur_MinMax.y - 2.0 * w);
    float a = clamp((d - lo) / max(lf_SDF_Blur_MinMax.y - lo, 0.0001), 0.0, 1.0);
    vec4 colour = vec4(lf_SDF_Blur_Col.rgb, lf_SDF_Blur_Col.a * a * v_vColour.a);
    DoAlphaTest(colour);
    gl_FragColor = DoFog(colour);
}
)";
// Program-table indices of the text programs, -1 meaning not built. The initialiser must name
// every entry: one left out would start at 0, which the checks below take for a built program.
int32_t s_textPrograms[GR_FF_TEXT_PROGRAM_COUNT] = {-1, -1, -1};
// A program-table index, not the number passed to GR_FF_SetTextProgram; -1 means that textured
// batches use the ordinary programs.
int32_t s_textProgram = -1;

// The program-table index of each program; NOT_BUILT until a selection first
// needs it, FAILED once its build failed (it is not tried again at every batch).
constexpr int32_t NOT_BUILT = -1, FAILED = -2;
// Holds the same states as the text table and needs an explicit -1 for every entry for the same
// reason, so a larger GR_FF_PROGRAM_COUNT needs a longer list.
int32_t s_programs[GR_FF_PROGRAM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Written by each selection: a program number from 0 to 27, not a program-table index.
int32_t s_lastSelected = -1;

// One enabled vertex attribute. Selection records it before the vertex address is known;
// GR_FF_SetAttributePointers later adds the address and the stride.
struct Binding
{
    // Not negative once recorded, since Bind refuses attributes that the program does not have.
    GLint location;
    // The offset is in bytes from the start of a vertex.
    int32_t offset, components;
    GLenum type;
    GLboolean normalised;
};
// Only the first s_bindingCount entries are valid, and they name the arrays that
// GR_FF_DisableAttributes has to turn off again.
Binding s_bindings[16];
int s_bindingCount = 0;
} // namespace

// In flags, bit 0 is fog, bit 1 the alpha test and bits 2 and 3 the light limit as a power of two.
// Flags of 9 (binary 1001) mean fog, no alpha test and 1 << 2 = 4 lights. The light bits count
// only when withLights is set. Null when the memory cannot be had.
char* GR_FF_ComposeSource(int flags, const char* prefix, const char* common, const char* body,
                          bool withLights)
{
    char lights[48] = "";
    // Without this define the common vertex part falls back to 8 lights, which would not match the
    // smaller count uploaded for a lit program.
    if (withLights)
        snprintf(lights, sizeof lights, "%s%d\n", "#define MAX_VS_LIGHTS ", 1 << ((flags >> 2) & 3));
    const char* fog = (flags & 1) ? "#define USE_FOG\n" : "";
    const char* alpha = (flags & 2) ? "#define USE_ALPHATEST\n" : "";
    // The sum covers every piece and the terminator, so the snprintf below cannot cut the source
    // short. A new piece must be added here as well as to the format string.
    size_t n =
        strlen(prefix) + strlen(fog) + strlen(alpha) + strlen(lights) + strlen(common) + strlen(body) + 1;
    char* text = (char*)MemMgr_Alloc(n);
    if (!text) return nullptr;
    snprintf(text, n, "%s%s%s%s%s%s", prefix, fog, alpha, lights, common, body);
    return text;
}

// =============================================================================
// [SECTION] creation
// =============================================================================

namespace
{
// Composes both shaders, has the program table compile them and frees every temporary string on
// success and failure alike. fragmentExtra holds helpers that the fragment body calls, so it goes
// directly before that body. Returns the program-table index, or -1 when a string could not be
// allocated.
int32_t Build(int flags, const char* vertexBody, const char* fragmentBody, bool withLights,
              const char* fragmentExtra = nullptr)
{
    char* vs = GR_FF_ComposeSource(flags, kVertexPrefix, kVertexCommon, vertexBody, withLights);
    char* body = nullptr;
    if (fragmentExtra)
    {
        // GR_FF_ComposeSource takes a single body, so the helpers and the body are joined first.
        const size_t n = strlen(fragmentExtra) + strlen(fragmentBody) + 1;
        body = (char*)MemMgr_Alloc(n);
        if (body) snprintf(body, n, "%s%s", fragmentExtra, fragmentBody);
    }
    // If the joined body could not be allocated, the fragment source is given up altogether: the
    // bare body would call functions that are not there.
    char* fs = fragmentExtra && !body
                   ? nullptr
                   : GR_FF_ComposeSource(flags, kFragmentPrefix, kFragmentCommon, body ? body : fragmentBody,
                                         withLights);
    // The composed source holds its own copy of the body by now.
    MemMgr_Free(body);
    int32_t fragmentFailed = 0;
    int32_t index = vs && fs ? ShaderManager_CreateProgram(vs, fs, nullptr, &fragmentFailed, 0, nullptr) : -1;
    MemMgr_Free(vs);
    MemMgr_Free(fs);
    return index;
}
} // namespace

// A game draws with a few of the 28 programs, and one that draws nothing needs
// none: each is compiled the first time a selection needs it.
int32_t GR_FF_BuildProgram(int n)
{
    // Both tables are indexed directly below, so the range check has to come first.
    if (n < 0 || n >= GR_FF_PROGRAM_COUNT) return -1;
    // Without a device an unbuilt entry stays NOT_BUILT, so a later call can still build it; only
    // a real build attempt marks it FAILED. A program that is already built is returned whether or
    // not the device is ready.
    if (s_programs[n] != NOT_BUILT || !GR_DeviceReady()) return s_programs[n] < 0 ? -1 : s_programs[n];
    // Groups of four variants (v = fog + 2 x alpha test); from 12 on the lit
    // programs, whose variant number also carries the light limit.
    const bool lit = n >= 12;
    // For n = 23 the variant is 11 (binary 1011): fog, alpha test and a limit of 4 lights. For n =
    // 9 it is 9 & 3 = 1, fog only.
    const int variant = lit ? n - 12 : n & 3;
    const char* vertex = n < 8 ? kVertexBodyTextured : n < 12 ? kVertexBodyColour : kVertexBodyLit;
    // Must make the same split as the vertex choice above, so that both stages agree on whether
    // v_vTexcoord exists.
    const char* fragment = n >= 8 && n < 12 ? kFragmentBodyColour : kFragmentBodyTextured;
    int32_t index = Build(variant, vertex, fragment, lit);
    // The table remembers the failure as FAILED, while the caller gets the plain negative index.
    s_programs[n] = index >= 0 ? index : FAILED;
    return index;
}

// Clears only the remembered indices and deletes no GL object itself. Failed entries are reset
// too, so they get another try on the next device. The text program in use is dropped as well,
// since its index would otherwise outlive the table entry it names.
void GR_FF_ForgetPrograms()
{
    for (int32_t& p : s_programs)
        p = -1;
    for (int32_t& p : s_textPrograms)
        p = -1;
    s_textProgram = -1;
}

// Built with flags of 0, so DoFog and DoAlphaTest compile to code that changes nothing, although
// the bodies call them.
int32_t GR_FF_BuildTextProgram(int n)
{
    if (n < 0 || n >= GR_FF_TEXT_PROGRAM_COUNT) return -1;
    // Follows the same rule as the fixed-function programs: a missing device leaves the entry open
    // for a retry, a failed build does not.
    if (s_textPrograms[n] != NOT_BUILT || !GR_DeviceReady())
        return s_textPrograms[n] < 0 ? -1 : s_textPrograms[n];
    // The order is the text program's number: plain, effects, drop shadow.
    const char* bodies[GR_FF_TEXT_PROGRAM_COUNT] = {kFragmentBodySDF, kFragmentBodySDFEffects,
                                                    kFragmentBodySDFBlur};
    const int32_t index = Build(0, kVertexBodyTextured, bodies[n], false, kFragmentSDFCommon);
    s_textPrograms[n] = index >= 0 ? index : FAILED;
    return index;
}

// Builds the program on first use. If that fails, or n is out of range, s_textProgram is -1 and
// textured batches fall back to the ordinary program, so text still gets drawn.
void GR_FF_SetTextProgram(int n)
{
    s_textProgram = n >= 0 && n < GR_FF_TEXT_PROGRAM_COUNT ? GR_FF_BuildTextProgram(n) : -1;
}

int32_t GR_FF_TextProgram()
{
    return s_textProgram;
}

// Never triggers a build; an entry that is unbuilt or failed, or a number out of range, gives -1.
int32_t GR_FF_ProgramIndex(int n)
{
    return n >= 0 && n < GR_FF_PROGRAM_COUNT && s_programs[n] >= 0 ? s_programs[n] : -1;
}

// Also -1 after a text program was selected, since those lie outside the 28 numbered programs.
int32_t GR_FF_LastSelected()
{
    return s_lastSelected;
}

// =============================================================================
// [SECTION] uniforms
// =============================================================================

void GR_FF_SetFogUniforms(ShaderProgram* p)
{
    // A location below 0 means that the program has no such uniform, which is normal here: game
    // shaders and the variants without fog come through the same code.
    const FixedFunctionState& ff = g_FixedFunctionState;
    if (p->lf_VS_FogEnabled >= 0) glUniform1i(p->lf_VS_FogEnabled, ff.fogEnable);
    if (p->lf_PS_FogEnabled >= 0) glUniform1i(p->lf_PS_FogEnabled, ff.fogEnable);
    if (p->lf_FogStart >= 0) glUniform1f(p->lf_FogStart, ff.fogStart);
    float range = ff.fogEnd - ff.fogStart;
    // A start of 100 and an end of 300 give 1/200. An empty or reversed range uses 1 instead,
    // which avoids dividing by zero.
    if (p->lf_RcpFogRange >= 0) glUniform1f(p->lf_RcpFogRange, range > 0.0f ? 1.0f / range : 1.0f);
    if (p->lf_FogColour >= 0) glUniform4fv(p->lf_FogColour, 1, ff.fogColour);
}

// Packs the enabled slots to the front of one array per kind and uploads limit entries of each.
// The limit must equal the MAX_VS_LIGHTS the program was compiled with, because the shader loops
// over exactly that many. With slots 0 and 5 directional and slot 3 a point light, the directional
// arrays hold slots 0 and 5 at 0 and 1, and the point arrays hold slot 3 at 0.
void GR_FF_SetLightUniforms(ShaderProgram* p, int32_t limit)
{
    if (limit < 1) limit = 1;
    // The local arrays have 8 rows, so a larger limit would write past them.
    if (limit > 8) limit = 8;
    float dirVec[8][4], dirCol[8][4], pointVec[8][4], pointCol[8][4];
    int nd = 0, np = 0;
    const GR_LightState& L = g_GR_Lights;
    for (int i = 0; i < 8; ++i)
    {
        if (!(L.enabledMask & (1 << i))) continue;
        float* vec = nullptr;
        float* col = nullptr;
        // Once a kind has reached the limit, its further lights are skipped, so lower slots win.
        if (L.kind[i] == 0 && nd < limit)
            vec = dirVec[nd], col = dirCol[nd], ++nd;
        else if (L.kind[i] == 1 && np < limit)
            vec = pointVec[np], col = pointCol[np], ++np;
        if (!vec) continue;
        memcpy(col, L.colour[i], sizeof(float) * 4);
        // The fourth component carries the range, which the point-light code reads as posrange.w;
        // the w stored with the position is not sent.
        vec[0] = L.position[i][0], vec[1] = L.position[i][1], vec[2] = L.position[i][2], vec[3] = L.range[i];
    }
    // Unused entries: black, pointing up, range 1 (they add nothing).
    for (int i = nd; i < limit; ++i)
    {
        // The rows past nd are uninitialised stack memory until here, and the shader adds up every
        // row, used or not.
        memset(dirCol[i], 0, sizeof dirCol[i]);
        dirVec[i][0] = 0, dirVec[i][1] = 1, dirVec[i][2] = 0, dirVec[i][3] = 1;
    }
    for (int i = np; i < limit; ++i)
    {
        memset(pointCol[i], 0, sizeof pointCol[i]);
        pointVec[i][0] = 0, pointVec[i][1] = 1, pointVec[i][2] = 0, pointVec[i][3] = 1;
    }
    if (p->lightAmbient >= 0) glUniform4fv(p->lightAmbient, 1, L.ambient);
    if (p->lightDirDirection >= 0) glUniform4fv(p->lightDirDirection, limit, &dirVec[0][0]);
    if (p->lightDirColour >= 0) glUniform4fv(p->lightDirColour, limit, &dirCol[0][0]);
    if (p->lightPointPosRange >= 0) glUniform4fv(p->lightPointPosRange, limit, &pointVec[0][0]);
    if (p->lightPointColour >= 0) glUniform4fv(p->lightPointColour, limit, &pointCol[0][0]);
}

// =============================================================================
// [SECTION] selection and attributes
// =============================================================================

namespace
{
// Enables an array and records it in one step, so the disable pass matches what was enabled.
// Attributes missing from the program and any beyond the 16 entries are skipped.
void Bind(GLint location, int32_t offset, int32_t components, GLenum type, bool normalised)
{
    if (location < 0 || s_bindingCount >= 16) return;
    glEnableVertexAttribArray((GLuint)location);
    s_bindings[s_bindingCount++] = {location, offset, components, type, (GLboolean)(normalised ? 1 : 0)};
}

// The elements and attributes of a format are parallel arrays: the first gives the byte offset,
// the second the GL type and component count of the same element.
void BindElement(GLint location, const VertexFormat* f, int32_t i)
{
    const VertexAttribute& a = f->attributes[i];
    Bind(location, f->elements[i].offset, a.components, a.glType, a.normalised);
}

// The element of the usage with the given usage index, -1 when none.
int32_t FindElement(const VertexFormat* f, int32_t usage, int32_t usageIndex)
{
    for (int32_t i = 0; i < f->elementCount; ++i)
        if (f->elements[i].usage == usage && f->attributes[i].usageIndex == usageIndex) return i;
    return -1;
}

// Turns a vertex format into the same mask that plain layouts use: 1 position, 2 colour, 4 texture
// coordinate, 8 normal. Usage 3 becomes bit 8, so usages and bits are not in the same order. Other
// usages are ignored and do not stop a format from matching a fixed-function program.
int32_t UsageBits(const VertexFormat* f)
{
    int32_t mask = 0;
    for (int32_t i = 0; i < f->elementCount; ++i)
        switch (f->elements[i].usage)
        {
        case 1: mask |= 1; break;
        case 2: mask |= 2; break;
        case 4: mask |= 4; break;
        case 3: mask |= 8; break;
        default: break;
        }
    return mask;
}

// Picks the smallest limit that holds k lights. For k = 3 it gives L = 2 and a limit of 4; for k =
// 5, L = 3 and a limit of 8. With no lights the one-light program is used.
int32_t LightProgram(int32_t k, int32_t* limit)
{
    static const int32_t kL[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
    // Each limit must stay 1 << L, because GR_FF_ComposeSource derives MAX_VS_LIGHTS from L that
    // way.
    static const int32_t kLimit[9] = {1, 1, 2, 4, 4, 8, 8, 8, 8};
    if (k < 0) k = 0;
    if (k > 8) k = 8;
    *limit = kLimit[k];
    return kL[k];
}
} // namespace

// Works in a fixed order: the attribute mask from the layout, the program from mask and render
// state, then the matrices and state uniforms, and last the attribute arrays. The caller then sets
// the pointers with GR_FF_SetAttributePointers, draws, and calls GR_FF_DisableAttributes.
ShaderProgram* GR_FF_SelectProgram(int32_t layout)
{
    // Forgets the previous bindings without disabling their arrays, so GR_FF_DisableAttributes has
    // to run after each batch, before the next selection.
    s_bindingCount = 0;
    s_lastSelected = -1;
    const VertexFormat* format = nullptr;
    int32_t mask;
    // The layout word is either a vertex format id, marked by this bit, or the byte size of a
    // plain vertex.
    if (layout & VERTEX_FORMAT_ID_BIT)
    {
        format = VertexFormat_Find(layout);
        if (!format || !format->attributes) return nullptr;
        mask = UsageBits(format);
    }
    else
        mask = layout == 16 ? 3 : layout == 24 ? 7 : 15;

    ShaderProgram* p = nullptr;
    bool fixed = false, lit = false;
    int32_t limit = 1;
    const FixedFunctionState& ff = g_FixedFunctionState;
    // This branch does not bind the program. GL sets uniforms on the program in use, so the game's
    // shader must already be bound when the uploads below run.
    if (ShaderProgram* shader = ShaderManager_GetProgram(ShaderManager_CurrentProgram()))
    {
        p = shader;
        // A game's shader sees every change of the current matrices too.
        if (p->matrixStamp != g_GR_MatrixChangeCount)
        {
            // All five matrices go up in one call, so they must lie one after another in memory,
            // in the order of the MATRIX_ defines.
            if (p->lf_Matrices >= 0) glUniformMatrix4fv(p->lf_Matrices, 5, GL_FALSE, GR_GetMatrixPtr(0)->m);
            // The stamp is kept per program because uniform values belong to the program: after a
            // switch, another program may still hold old matrices.
            p->matrixStamp = g_GR_MatrixChangeCount;
        }
    }
    else
    {
        int v = (ff.fogEnable ? 1 : 0) + (ff.alphaTestEnable ? 2 : 0);
        int n;
        if (mask == 15 && ff.lightingEnable)
        {
            // With fog on, the alpha test off and three lights of the larger kind, n = 12 + 1 + 4
            // x 2 = 21.
            n = 12 + v + 4 * LightProgram(g_GR_Lights.maxCount, &limit);
            lit = true;
        }
        else if (mask == 15)
            n = 4 + v;
        else if (mask == 7 && s_textProgram >= 0)
            n = -1;
        else if (mask == 7)
            n = v;
        else if (mask == 3)
            n = 8 + v;
        else
            return nullptr;
        // A negative n can only come from the text branch above; the other branches give a valid
        // program number or return.
        if (n < 0)
            p = ShaderManager_GetProgram(s_textProgram);
        else
            p = ShaderManager_GetProgram(s_programs[n] >= 0 ? s_programs[n] : GR_FF_BuildProgram(n));
        // No device or a failed build: the batch is skipped, and the last selection still reads
        // -1.
        if (!p) return nullptr;
        fixed = true;
        s_lastSelected = n;
    }
    if (fixed)
    {
        // Must come before every glUniform call below, since those act on the program in use.
        ShaderManager_UseProgram(p->program);
        if (p->matrixStamp != g_GR_MatrixChangeCount)
        {
            if (p->lf_Matrices >= 0) glUniformMatrix4fv(p->lf_Matrices, 5, GL_FALSE, GR_GetMatrixPtr(0)->m);
            p->matrixStamp = g_GR_MatrixChangeCount;
        }
    }
    if (ff.fogEnable) GR_FF_SetFogUniforms(p);
    if (ff.alphaTestEnable)
    {
        if (p->lf_AlphaTestEnabled >= 0) glUniform1i(p->lf_AlphaTestEnabled, 1);
        // The reference is kept as a byte while shader alpha runs from 0 to 1, so 51 becomes 0.2.
        if (p->lf_AlphaRefValue >= 0) glUniform1f(p->lf_AlphaRefValue, (float)ff.alphaTestRef / 255.0f);
    }
    if (lit) GR_FF_SetLightUniforms(p, limit);

    if (format)
    {
        // With a usage table, each attribute looks for the element of its own usage and usage
        // index. Without one, attribute i simply takes element i. An attribute that finds no
        // element gets no array.
        if (!fixed && p->attributeCount > 0)
        {
            bool byUsage = p->attributeUsages != nullptr;
            for (int32_t i = 0; i < p->attributeCount; ++i)
            {
                int32_t e = byUsage ? FindElement(format, p->attributeUsages[i], p->attributeUsageIndices[i])
                                    : (i < format->elementCount ? i : -1);
                if (e >= 0) BindElement(p->attributeLocations[i], format, e);
            }
        }
        else
        {
            // The three arrays are parallel: usage, program location and mask bit of position,
            // normal, colour and texture coordinate. Only usage index 0 is looked up, so a second
            // texture coordinate is not bound here.
            const int32_t usages[4] = {1, 3, 2, 4};
            const GLint locations[4] = {p->inPosition, p->inNormal, p->inColour, p->inTextureCoord};
            const int32_t bits[4] = {1, 8, 2, 4};
            for (int k = 0; k < 4; ++k)
            {
                if (!(mask & bits[k])) continue;
                int32_t e = FindElement(format, usages[k], 0);
                if (e >= 0) BindElement(locations[k], format, e);
            }
        }
        return p;
    }
    // The plain layouts: xyz, colour (16); + uv (24); xyz, normal, colour, uv (36).
    Bind(p->inPosition, 0, 3, GL_FLOAT, false);
    if (layout == 16 || layout == 24)
    {
        // Three position floats fill bytes 0 to 11 and the colour bytes 12 to 15. Normalising
        // turns each colour byte into 0 to 1, as the shaders expect.
        Bind(p->inColour, 12, 4, GL_UNSIGNED_BYTE, true);
        if (layout == 24) Bind(p->inTextureCoord, 16, 2, GL_FLOAT, false);
    }
    else
    {
        // The normal moves the colour to byte 24 and the texture coordinate to 28, for 36 bytes in
        // all. Programs without a normal attribute skip this binding.
        Bind(p->inNormal, 12, 3, GL_FLOAT, false);
        Bind(p->inColour, 24, 4, GL_UNSIGNED_BYTE, true);
        Bind(p->inTextureCoord, 28, 2, GL_FLOAT, false);
    }
    return p;
}

// glVertexAttribPointer captures the array buffer bound at the time of the call, so the right
// buffer, or none for client memory, must be bound first.
void GR_FF_SetAttributePointers(const void* base, int32_t stride)
{
    // base may be a null offset into a bound buffer object: add as integers.
    uintptr_t b = (uintptr_t)base;
    for (int i = 0; i < s_bindingCount; ++i)
    {
        const Binding& x = s_bindings[i];
        glVertexAttribPointer((GLuint)x.location, x.components, x.type, x.normalised, stride,
                              (const void*)(b + (uintptr_t)x.offset));
    }
}

// Ends the batch that a selection began. It also empties the list, so calling it twice does
// nothing more.
void GR_FF_DisableAttributes()
{
    for (int i = 0; i < s_bindingCount; ++i)
        glDisableVertexAttribArray((GLuint)s_bindings[i].location);
    s_bindingCount = 0;
}
