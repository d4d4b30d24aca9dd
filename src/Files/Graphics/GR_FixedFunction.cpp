// The fixed-function programs (see the header).
#include "Files/Graphics/GR_FixedFunction.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Platform/MemoryManager.h"

#include <GLES2/gl2.h>
#include <cstdio>
#include <cstring>

namespace
{
// Groups: 0 colour + texture coordinate, 1 colour + texture + normal (unlit),
// 2 colour only; each with 4 variants (fog 1 + alpha test 2).
constexpr int kGroups = 3;
GR_FFProgram s_programs[kGroups][4];
bool s_built[kGroups][4];
GLint s_enabled[4];
int s_enabledCount = 0;

const char* kVertexPrefix = "#version 100\n";
const char* kVertexCommon = R"(#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
uniform mat4 lf_Matrices[5];
uniform bool lf_VS_FogEnabled;
uniform float lf_FogStart;
uniform float lf_RcpFogRange;
attribute vec4 in_Position;
attribute vec4 in_Colour;
varying vec4 v_vColour;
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
)";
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
const char* kVertexBodyNormal = R"(attribute vec2 in_TextureCoord;
attribute vec3 in_Normal;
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
const char* kVertexBodyColour = R"(void main()
{
    vec4 pos = vec4(in_Position.xyz, 1.0);
    gl_Position = lf_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vFogFactor = CalcFogFactor(pos);
    v_vColour = in_Colour;
}
)";
const char* kFragmentPrefix = R"(#version 100
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
)";
const char* kFragmentCommon = R"(uniform sampler2D lf_BaseTexture;
uniform bool lf_PS_FogEnabled;
uniform vec4 lf_FogColour;
uniform bool lf_AlphaTestEnabled;
uniform float lf_AlphaRefValue;
varying vec4 v_vColour;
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
const char* kFragmentBodyTextured = R"(varying vec2 v_vTexcoord;
void main()
{
    vec4 colour = texture2D(lf_BaseTexture, v_vTexcoord) * v_vColour;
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

GLuint CompileShader(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        g_ConsoleOutput.Output("Fixed-function %s shader failed to compile: %s\n",
                               kind == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool BuildProgram(GR_FFProgram* out, int flags, const char* vertexBody, const char* fragmentBody)
{
    char* vsText = GR_FF_ComposeSource(flags, kVertexPrefix, kVertexCommon, vertexBody, false);
    char* fsText = GR_FF_ComposeSource(flags, kFragmentPrefix, kFragmentCommon, fragmentBody, false);
    GLuint vs = vsText ? CompileShader(GL_VERTEX_SHADER, vsText) : 0;
    GLuint fs = fsText ? CompileShader(GL_FRAGMENT_SHADER, fsText) : 0;
    MemMgr_Free(vsText);
    MemMgr_Free(fsText);
    if (!vs || !fs)
    {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        g_ConsoleOutput.Output("Fixed-function program failed to link: %s\n", log);
        glDeleteProgram(program);
        return false;
    }
    GR_FFProgram p;
    p.program = program;
    p.position = glGetAttribLocation(program, "in_Position");
    p.colour = glGetAttribLocation(program, "in_Colour");
    p.normal = glGetAttribLocation(program, "in_Normal");
    p.texCoord = glGetAttribLocation(program, "in_TextureCoord");
    p.matrices = glGetUniformLocation(program, "lf_Matrices");
    p.vsFogEnabled = glGetUniformLocation(program, "lf_VS_FogEnabled");
    p.psFogEnabled = glGetUniformLocation(program, "lf_PS_FogEnabled");
    p.fogStart = glGetUniformLocation(program, "lf_FogStart");
    p.rcpFogRange = glGetUniformLocation(program, "lf_RcpFogRange");
    p.fogColour = glGetUniformLocation(program, "lf_FogColour");
    p.alphaTestEnabled = glGetUniformLocation(program, "lf_AlphaTestEnabled");
    p.alphaRefValue = glGetUniformLocation(program, "lf_AlphaRefValue");
    p.baseTexture = glGetUniformLocation(program, "lf_BaseTexture");
    glUseProgram(program);
    if (p.baseTexture >= 0) glUniform1i(p.baseTexture, 0);
    *out = p;
    return true;
}

void Enable(GLint location)
{
    if (location < 0 || s_enabledCount >= 4) return;
    glEnableVertexAttribArray((GLuint)location);
    s_enabled[s_enabledCount++] = location;
}
} // namespace

char* GR_FF_ComposeSource(int flags, const char* prefix, const char* common, const char* body,
                          bool withLights)
{
    char lights[48] = "";
    if (withLights)
        snprintf(lights, sizeof lights, "%s%d\n", "#define MAX_VS_LIGHTS ", 1 << ((flags >> 2) & 3));
    const char* fog = (flags & 1) ? "#define USE_FOG\n" : "";
    const char* alpha = (flags & 2) ? "#define USE_ALPHATEST\n" : "";
    size_t n =
        strlen(prefix) + strlen(fog) + strlen(alpha) + strlen(lights) + strlen(common) + strlen(body) + 1;
    char* text = (char*)MemMgr_Alloc(n);
    if (!text) return nullptr;
    snprintf(text, n, "%s%s%s%s%s%s", prefix, fog, alpha, lights, common, body);
    return text;
}

void GR_FF_CreatePrograms()
{
    if (!g_GR_DeviceReady) return;
    const char* vertexBodies[kGroups] = {kVertexBodyTextured, kVertexBodyNormal, kVertexBodyColour};
    const char* fragmentBodies[kGroups] = {kFragmentBodyTextured, kFragmentBodyTextured, kFragmentBodyColour};
    for (int g = 0; g < kGroups; ++g)
        for (int v = 0; v < 4; ++v)
            if (!s_built[g][v])
                s_built[g][v] = BuildProgram(&s_programs[g][v], v, vertexBodies[g], fragmentBodies[g]);
}

void GR_FF_ForgetPrograms()
{
    for (int g = 0; g < kGroups; ++g)
        for (int v = 0; v < 4; ++v)
        {
            s_built[g][v] = false;
            s_programs[g][v] = GR_FFProgram{};
        }
}

void GR_FF_SetFogUniforms(GR_FFProgram* p)
{
    const FixedFunctionState& ff = g_FixedFunctionState;
    if (p->vsFogEnabled >= 0) glUniform1i(p->vsFogEnabled, ff.fogEnable);
    if (p->psFogEnabled >= 0) glUniform1i(p->psFogEnabled, ff.fogEnable);
    if (p->fogStart >= 0) glUniform1f(p->fogStart, ff.fogStart);
    float range = ff.fogEnd - ff.fogStart;
    if (p->rcpFogRange >= 0) glUniform1f(p->rcpFogRange, range > 0.0f ? 1.0f / range : 1.0f);
    if (p->fogColour >= 0) glUniform4fv(p->fogColour, 1, ff.fogColour);
}

GR_FFProgram* GR_FF_SelectProgram(int32_t layout)
{
    s_enabledCount = 0;
    // Vertex formats have no fixed-function program yet.
    if (layout & 0x1000000) return nullptr;
    int group = layout == 24 ? 0 : layout == 16 ? 2 : layout == 36 ? 1 : -1;
    if (group < 0) return nullptr;
    const FixedFunctionState& ff = g_FixedFunctionState;
    int v = (ff.fogEnable ? 1 : 0) + (ff.alphaTestEnable ? 2 : 0);
    if (!s_built[group][v]) return nullptr;
    GR_FFProgram* p = &s_programs[group][v];
    glUseProgram(p->program);
    int32_t w = 0, h = 0;
    GR_GetRenderSize(&w, &h);
    uint32_t stamp = ((uint32_t)w << 16 | ((uint32_t)h & 0xFFFF)) + 1;
    if (p->matrices >= 0 && p->matrixStamp != stamp && w > 0 && h > 0)
    {
        // View and world are identity; projection maps pixels (top-left origin,
        // y down) to clip space.
        float m[5][16] = {};
        for (int i = 0; i < 5; ++i)
            for (int d = 0; d < 4; ++d)
                m[i][d * 5] = 1.0f;
        float proj[16] = {2.0f / (float)w, 0,    0, 0,   0, -2.0f / (float)h, 0, 0, 0, 0, 1.0f, 0,
                          -1.0f,           1.0f, 0, 1.0f};
        memcpy(m[1], proj, sizeof proj);
        memcpy(m[4], proj, sizeof proj);
        glUniformMatrix4fv(p->matrices, 5, GL_FALSE, &m[0][0]);
        p->matrixStamp = stamp;
    }
    if (ff.fogEnable) GR_FF_SetFogUniforms(p);
    if (ff.alphaTestEnable)
    {
        if (p->alphaTestEnabled >= 0) glUniform1i(p->alphaTestEnabled, 1);
        if (p->alphaRefValue >= 0) glUniform1f(p->alphaRefValue, (float)ff.alphaTestRef / 255.0f);
    }
    // Usage bits: position 1, colour 2, texture coordinate 4, normal 8.
    int mask = layout == 16 ? 3 : layout == 24 ? 7 : 15;
    if (mask & 1) Enable(p->position);
    if (mask & 8) Enable(p->normal);
    if (mask & 2) Enable(p->colour);
    if (mask & 4) Enable(p->texCoord);
    return p;
}

void GR_FF_DisableAttributes()
{
    for (int i = 0; i < s_enabledCount; ++i)
        glDisableVertexAttribArray((GLuint)s_enabled[i]);
    s_enabledCount = 0;
}
