// The program table (see the header).
//
// Index: [SECTION] state, [SECTION] compile and link, [SECTION] tables,
// [SECTION] program switch, [SECTION] uniforms, [SECTION] context loss.
#include "Files/Graphics/ShaderManager.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <GLES2/gl2.h>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

// =============================================================================
// [SECTION] state
// =============================================================================

namespace
{
// Compiles vertex and fragment text into GL programs, keeps them in a growing table addressed by
// index, and switches between them lazily. CreateProgram builds through NewProgram, CompileShader
// and BuildProgram, which also looks up attribute and uniform locations and assigns texture stages
// to samplers. A switch is only noted by SetPendingProgram and carried out by ApplyPending, and
// s_boundGL mirrors GL's current program to skip repeated binds. Each program keeps its source
// text, so after ReleaseGL drops the GL objects, RestorePrograms can rebuild them under the same
// indices.
ShaderProgram** s_programs = nullptr;
int32_t s_count = 0;
// s_current and s_pending are table indices with -1 for none, while s_boundGL is a GL program name
// with 0 for none. They can disagree: building a program unbinds GL's program without touching
// s_current.
int32_t s_current = -1;
int32_t s_pending = -1;
uint8_t s_dirty = 0;
uint32_t s_boundGL = 0;

const char kDerivatives[] = "#extension GL_OES_standard_derivatives : enable\n";

// Returns a copy the caller must release with MemMgr_Free, or null when the text is null or memory
// runs out.
char* Copy(const char* text)
{
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* out = (char*)MemMgr_Alloc(n + 1);
    if (out) memcpy(out, text, n + 1);
    return out;
}

void StoreError(char** errorOut, const char* text)
{
    if (!errorOut) return;
    g_ConsoleOutput.Output("Copying error %s\n", text);
    // The old message is released first, so *errorOut must be initialised and be something
    // MemMgr_Free accepts, and text must not point into it.
    MemMgr_Free(*errorOut);
    *errorOut = Copy(text);
}

char* InfoLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL's length includes the terminator, so 0 or 1 means no text was announced. A 1024 byte
    // buffer is used then, in case the driver has a message but reports no length.
    if (length <= 1) length = 1024;
    char* log = (char*)MemMgr_Alloc((size_t)length + 1);
    if (!log) return nullptr;
    if (program)
        glGetProgramInfoLog(object, length, nullptr, log);
    else
        glGetShaderInfoLog(object, length, nullptr, log);
    return log;
}
} // namespace

// =============================================================================
// [SECTION] compile and link
// =============================================================================

char* ShaderManager_PrepareFragmentSource(const char* text)
{
    // Returns a new string in each successful case, even when nothing is inserted, so the caller
    // can free the result without knowing which path was taken.
    if (!text) return nullptr;
    GR_DeviceReady(); // the extensions are the device's
    bool es = true; // this device is always OpenGL ES
    if (!es || !g_GLCaps.standardDerivatives) return Copy(text);
    size_t n = strlen(text), ext = sizeof kDerivatives - 1;
    // A #version line must stay the first thing the compiler sees.
    size_t at = 0, p = 0;
    while (p < n && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n'))
        ++p;
    if (strncmp(text + p, "#version", 8) == 0)
    {
        const char* eol = strchr(text + p, '\n');
        // With "#version 100\n" at the start, the newline is at 12 and at becomes 13, so the
        // extension line goes in right after it. Without a newline the whole text counts as the
        // version line. Leading white space is skipped for the test but still copied.
        at = eol ? (size_t)(eol - text) + 1 : n;
    }
    // The two extra bytes are for a newline that may be added after #version and for the
    // terminator.
    char* out = (char*)MemMgr_Alloc(n + ext + 2);
    if (!out) return nullptr;
    memcpy(out, text, at);
    size_t w = at;
    if (at > 0 && text[at - 1] != '\n') out[w++] = '\n'; // a #version with no newline after it
    memcpy(out + w, kDerivatives, ext);
    // The + 1 copies the terminator along with the rest of the text.
    memcpy(out + w + ext, text + at, n - at + 1);
    return out;
}

// Returns the GL shader name, or 0 on failure with no shader object left behind. The compiler's
// message goes to errorOut; when the source is null or cannot be copied, the result is 0 and
// errorOut stays as it was.
uint32_t ShaderManager_CompileShader(uint32_t kind, const char* text, char** errorOut)
{
    GLuint shader = glCreateShader(kind);
    if (!shader)
    {
        StoreError(errorOut, "Could not create GL shader object\n");
        return 0;
    }
    char* compiled = kind == GL_FRAGMENT_SHADER ? ShaderManager_PrepareFragmentSource(text) : Copy(text);
    if (!compiled)
    {
        glDeleteShader(shader);
        return 0;
    }
    const char* source = compiled;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok)
    {
        // glShaderSource makes GL's own copy, so the text can go as soon as it has been compiled.
        MemMgr_Free(compiled);
        return shader;
    }
    char* log = InfoLog(shader, false);
    const char* shown = log ? log : "";
    g_ConsoleOutput.Output("Error compiling shader:\n%s\n", shown);
    // Prints the prepared text, not the caller's, so that line numbers in the log match it even
    // when the extension line has been inserted.
    g_ConsoleOutput.Output("\n%s\n", compiled);
    StoreError(errorOut, shown);
    MemMgr_Free(log);
    MemMgr_Free(compiled);
    glDeleteShader(shader);
    return 0;
}

namespace
{
// Sorts an attribute by name alone: 1 position, 2 colour, 3 normal, 4 texture coordinate and
// everything unrecognised. in_Colour7 gives 2, while in_Colour07 and in_Colour17 fail the digit
// test and give 4.
int32_t UsageOfName(const char* name)
{
    if (!strcmp(name, "in_Position")) return 1;
    if (!strcmp(name, "in_Normal")) return 3;
    if (!strcmp(name, "in_TextureCoord")) return 4;
    for (const char* stem : {"in_Colour", "in_Color"})
    {
        size_t n = strlen(stem);
        if (strncmp(name, stem, n) != 0) continue;
        const char* digits = name + n;
        if (!*digits) return 2;
        // in_Colour0 .. in_Colour16, digits only, no leading zero beyond "0" itself.
        size_t d = strlen(digits);
        bool numeric = d <= 2 && strspn(digits, "0123456789") == d && !(d == 2 && digits[0] == '0');
        if (numeric && atoi(digits) <= 16) return 2;
    }
    return 4;
}

// Records location, usage and usage index for the caller's attribute names, in the caller's order.
// It needs a linked program and a count above 0, both of which BuildProgram sees to.
void BindAttributes(ShaderProgram* p, int32_t count, const char* const* names)
{
    MemMgr_Free(p->attributeLocations);
    MemMgr_Free(p->attributeUsages);
    MemMgr_Free(p->attributeUsageIndices);
    p->attributeCount = 0;
    p->attributeLocations = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)count);
    p->attributeUsages = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)count);
    p->attributeUsageIndices = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)count);
    // attributeCount is still 0 at this point, so after a failed allocation readers see an empty
    // table. Whatever was allocated stays in p and is released by DestroyProgram.
    if (!p->attributeLocations || !p->attributeUsages || !p->attributeUsageIndices) return;
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = names[i] ? names[i] : "";
        p->attributeLocations[i] = glGetAttribLocation(p->program, name);
        int32_t usage = UsageOfName(name), index = 0;
        // The index counts earlier attributes of the same usage, which tells several of a kind
        // apart. in_Position, in_TextureCoord and in_Extra get usages 1, 4, 4 and indices 0, 0, 1.
        // Names the program lacks have location -1 but still count.
        for (int32_t j = 0; j < i; ++j)
            if (p->attributeUsages[j] == usage) ++index;
        p->attributeUsages[i] = usage;
        p->attributeUsageIndices[i] = index;
    }
    p->attributeCount = count;
}

// components is the number of rows and columns is above 1 just for matrices, so their product is
// the size of one element: 1 * 4 for a vec4, 3 * 3 = 9 for a mat3. An unlisted type is taken as
// four components.
void ShapeOf(uint32_t type, int32_t* components, int32_t* columns)
{
    *columns = 1;
    switch (type)
    {
    case GL_FLOAT:
    case GL_INT:
    case GL_BOOL: *components = 1; break;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: *components = 2; break;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: *components = 3; break;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_BOOL_VEC4: *components = 4; break;
    case GL_FLOAT_MAT2: *components = *columns = 2; break;
    case GL_FLOAT_MAT3: *components = *columns = 3; break;
    case GL_FLOAT_MAT4: *components = *columns = 4; break;
    default: *components = 4; break;
    }
}

// Names are separate allocations, so they go before the arrays that point to them. The counts are
// reset as well, which allows a second call on the same program.
void FreeTables(ShaderProgram* p)
{
    for (int32_t i = 0; i < p->samplerCount; ++i)
        MemMgr_Free(p->samplers[i].name);
    MemMgr_Free(p->samplers);
    p->samplers = nullptr;
    p->samplerCount = 0;
    for (int32_t i = 0; i < p->uniformCount; ++i)
        MemMgr_Free(p->uniforms[i].name);
    MemMgr_Free(p->uniforms);
    p->uniforms = nullptr;
    p->uniformCount = 0;
}

// Goes over the active uniforms twice, first to size the two tables and then to fill them. Cube
// samplers go into neither table. The program has to be bound first, because glUniform1i writes to
// the program in use.
void ReadUniforms(ShaderProgram* p)
{
    ShaderManager_UseProgram(p->program);
    GLint U = 0;
    glGetProgramiv(p->program, GL_ACTIVE_UNIFORMS, &U);
    char name[128];
    GLint size = 0;
    GLenum type = 0;
    int32_t S = 0, M = 0, base = -1;
    for (GLint i = 0; i < U; ++i)
    {
        glGetActiveUniform(p->program, (GLuint)i, sizeof name, nullptr, &size, &type, name);
        if (type == GL_SAMPLER_2D) ++S;
        if (type != GL_SAMPLER_2D && type != GL_SAMPLER_CUBE) ++M;
        if (!strcmp(name, "lf_BaseTexture")) base = i;
    }
    FreeTables(p);
    p->samplers = S ? (ShaderSampler*)MemMgr_Alloc(sizeof(ShaderSampler) * (size_t)S) : nullptr;
    p->uniforms = M ? (ShaderUniform*)MemMgr_Alloc(sizeof(ShaderUniform) * (size_t)M) : nullptr;
    // If either table cannot be allocated, both are dropped and the counts set to 0. The s < S and
    // u < M tests below then keep the second pass from writing anything.
    if ((S && !p->samplers) || (M && !p->uniforms))
    {
        MemMgr_Free(p->samplers);
        MemMgr_Free(p->uniforms);
        p->samplers = nullptr;
        p->uniforms = nullptr;
        S = M = 0;
    }
    // Gives each slot harmless values before the second pass, with location -1 meaning no uniform.
    for (int32_t i = 0; i < S; ++i)
        p->samplers[i] = {nullptr, -1, 0};
    for (int32_t i = 0; i < M; ++i)
        p->uniforms[i] = {nullptr, -1, GL_FLOAT_VEC4, 4, 1, 4, 1};
    // lf_BaseTexture gets stage 0 wherever GL lists it, and the others take the next free stages
    // in order. For u_Noise, lf_BaseTexture, u_Mask the stages are 1, 0, 2; without a base texture
    // they would count from 0.
    int32_t nextStage = base >= 0 ? 1 : 0, s = 0, u = 0;
    for (GLint i = 0; i < U; ++i)
    {
        glGetActiveUniform(p->program, (GLuint)i, sizeof name, nullptr, &size, &type, name);
        GLint location = glGetUniformLocation(p->program, name);
        if (type == GL_SAMPLER_2D && s < S)
        {
            int32_t stage = i == base ? 0 : nextStage++;
            p->samplers[s] = {Copy(name), location, stage};
            // The stage is a uniform of the program, so it is stored in the program and lasts
            // until the next link. That is why a rebuild has to come through here again.
            glUniform1i(location, stage);
            ++s;
        }
        else if (type != GL_SAMPLER_2D && type != GL_SAMPLER_CUBE && u < M)
        {
            ShaderUniform& e = p->uniforms[u++];
            e.name = Copy(name);
            e.location = location;
            e.type = type;
            ShapeOf(type, &e.components, &e.columns);
            e.floatsPerElement = e.components * e.columns;
            e.arraySize = size;
        }
    }
    p->samplerCount = S;
    p->uniformCount = M;
    // Leaves GL with no program in use and the mirror at 0, so the next ShaderManager_UseProgram
    // with a real program issues its glUseProgram.
    if (s_boundGL)
    {
        glUseProgram(0);
        s_boundGL = 0;
    }
}

// Returns 1 on success. On failure it returns 0 and leaves in p whatever GL objects were made, for
// the caller to delete. fragmentFailed becomes 1 only when the fragment shader does not compile, 0
// for the other failures, and is not written on success.
int BuildProgram(ShaderProgram* p, char** errorOut, int32_t* fragmentFailed, int32_t attributeCount,
                 const char* const* attributeNames)
{
    p->vertexShader = ShaderManager_CompileShader(GL_VERTEX_SHADER, p->vertexSource, errorOut);
    if (!p->vertexShader)
    {
        // CompileShader reports failure as 0, but the clean-up code tests for SHADER_NO_GL, so the
        // field is put back to that marker.
        p->vertexShader = SHADER_NO_GL;
        if (fragmentFailed) *fragmentFailed = 0;
        return 0;
    }
    p->fragmentShader = ShaderManager_CompileShader(GL_FRAGMENT_SHADER, p->fragmentSource, errorOut);
    if (!p->fragmentShader)
    {
        p->fragmentShader = SHADER_NO_GL;
        if (fragmentFailed) *fragmentFailed = 1;
        return 0;
    }
    p->program = glCreateProgram();
    if (!p->program)
    {
        p->program = SHADER_NO_GL;
        StoreError(errorOut, "Could not create GL program object\n");
        if (fragmentFailed) *fragmentFailed = 0;
        return 0;
    }
    glAttachShader(p->program, p->vertexShader);
    glAttachShader(p->program, p->fragmentShader);
    glLinkProgram(p->program);
    GLint ok = 0;
    glGetProgramiv(p->program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        char* log = InfoLog(p->program, true);
        const char* shown = log ? log : "";
        g_ConsoleOutput.Output("Error linking program:\n%s\n", shown);
        StoreError(errorOut, shown);
        MemMgr_Free(log);
        if (fragmentFailed) *fragmentFailed = 0;
        return 0;
    }
    GLuint g = p->program;
    // Locations are fixed by the link, so they can only be asked for now. A name the shaders do
    // not use gives -1, which the ShaderManager_SetUniform functions skip.
    p->inPosition = glGetAttribLocation(g, "in_Position");
    p->inNormal = glGetAttribLocation(g, "in_Normal");
    p->inTextureCoord = glGetAttribLocation(g, "in_TextureCoord");
    p->inColour = glGetAttribLocation(g, "in_Colour");
    p->lf_Matrices = glGetUniformLocation(g, "lf_Matrices");
    p->lf_BaseTexture = glGetUniformLocation(g, "lf_BaseTexture");
    p->lf_LightingEnabled = glGetUniformLocation(g, "lf_LightingEnabled");
    p->lf_VS_FogEnabled = glGetUniformLocation(g, "lf_VS_FogEnabled");
    p->lf_FogStart = glGetUniformLocation(g, "lf_FogStart");
    p->lf_RcpFogRange = glGetUniformLocation(g, "lf_RcpFogRange");
    p->lf_PS_FogEnabled = glGetUniformLocation(g, "lf_PS_FogEnabled");
    p->lf_FogColour = glGetUniformLocation(g, "lf_FogColour");
    p->lf_AlphaTestEnabled = glGetUniformLocation(g, "lf_AlphaTestEnabled");
    p->lf_AlphaRefValue = glGetUniformLocation(g, "lf_AlphaRefValue");
    p->lightAmbient = glGetUniformLocation(g, "u_LightEnv.ambientcol");
    p->lightDirDirection = glGetUniformLocation(g, "u_LightEnv.m_dirLights_dir");
    p->lightDirColour = glGetUniformLocation(g, "u_LightEnv.m_dirLights_diffusecol");
    p->lightPointPosRange = glGetUniformLocation(g, "u_LightEnv.m_pointLights_posrange");
    p->lightPointColour = glGetUniformLocation(g, "u_LightEnv.m_pointLights_diffusecol");
    ReadUniforms(p);
    // Without names the attribute table is left as it is; RestorePrograms relies on this.
    if (attributeNames && attributeCount > 0) BindAttributes(p, attributeCount, attributeNames);
    return 1;
}
} // namespace

ShaderProgram* ShaderManager_NewProgram(const char* vertexText, const char* fragmentText, char** errorOut,
                                        int32_t* fragmentFailed, int32_t attributeCount,
                                        const char* const* attributeNames)
{
    // Missing or empty text returns null without touching errorOut or fragmentFailed.
    if (!vertexText || !*vertexText || !fragmentText || !*fragmentText) return nullptr;
    ShaderProgram* p = (ShaderProgram*)MemMgr_Alloc(sizeof(ShaderProgram));
    if (!p) return nullptr;
    // These markers must be in place before the first failure can reach DestroyProgram, which
    // deletes any GL name that is not SHADER_NO_GL. Table pointers and counts are not set here but
    // are read by FreeTables, so the block has to arrive zeroed from MemMgr_Alloc.
    p->vertexShader = p->fragmentShader = p->program = SHADER_NO_GL;
    p->inPosition = p->inNormal = p->inTextureCoord = p->inColour = -1;
    p->matrixStamp = -1;
    // The program owns these copies for its whole life; they are what RestorePrograms compiles
    // from once the GL objects are gone.
    p->vertexSource = Copy(vertexText);
    p->fragmentSource = Copy(fragmentText);
    if (!p->vertexSource || !p->fragmentSource ||
        !BuildProgram(p, errorOut, fragmentFailed, attributeCount, attributeNames))
    {
        ShaderManager_DestroyProgram(p);
        return nullptr;
    }
    return p;
}

int32_t ShaderManager_CreateProgram(const char* vertexText, const char* fragmentText, char** errorOut,
                                    int32_t* fragmentFailed, int32_t attributeCount,
                                    const char* const* attributeNames)
{
    if (fragmentFailed) *fragmentFailed = 0;
    ShaderProgram* p = ShaderManager_NewProgram(vertexText, fragmentText, errorOut, fragmentFailed,
                                                attributeCount, attributeNames);
    if (!p) return -1;
    ShaderProgram** grown =
        (ShaderProgram**)MemMgr_ReAlloc(s_programs, sizeof(ShaderProgram*) * (size_t)(s_count + 1));
    // s_programs is replaced only after the resize succeeded, so on failure the existing table
    // stays valid and just the new program is destroyed.
    if (!grown)
    {
        ShaderManager_DestroyProgram(p);
        return -1;
    }
    s_programs = grown;
    s_programs[s_count] = p;
    // Returns the slot just filled, then counts it. Slots are not removed one by one, so an index
    // stays valid until ShaderManager_FreeAll.
    return s_count++;
}

ShaderProgram* ShaderManager_GetProgram(int32_t index)
{
    return index >= 0 && index < s_count ? s_programs[index] : nullptr;
}

int32_t ShaderManager_ProgramCount()
{
    return s_count;
}

// Does not touch s_programs. A program that is in the table must not be destroyed alone, or its
// slot would keep a dangling pointer.
void ShaderManager_DestroyProgram(ShaderProgram* p)
{
    if (!p) return;
    if (p->program != SHADER_NO_GL)
    {
        // GL may give the freed name to a later program. With the old name still in the mirror,
        // UseProgram would take that new program as already bound and skip the call.
        if (s_boundGL == p->program) s_boundGL = 0;
        glDeleteProgram(p->program);
    }
    if (p->vertexShader != SHADER_NO_GL) glDeleteShader(p->vertexShader);
    if (p->fragmentShader != SHADER_NO_GL) glDeleteShader(p->fragmentShader);
    MemMgr_Free(p->vertexSource);
    MemMgr_Free(p->fragmentSource);
    FreeTables(p);
    MemMgr_Free(p->attributeLocations);
    MemMgr_Free(p->attributeUsages);
    MemMgr_Free(p->attributeUsageIndices);
    MemMgr_Free(p);
}

// =============================================================================
// [SECTION] program switch
// =============================================================================

void ShaderManager_SetPendingProgram(int32_t index)
{
    if (index == s_pending) return;
    // Compared with the applied program, not the previous request. With 2 current, asking for 5
    // sets the flag, and asking for 2 again clears it without a GL call.
    s_dirty = index != s_current;
    s_pending = index;
}

void ShaderManager_ApplyPending()
{
    // The switch happens here rather than at the request, so several requests in a row cost at
    // most one glUseProgram.
    if (!s_dirty) return;
    ShaderProgram* p = ShaderManager_GetProgram(s_pending);
    if (p)
    {
        s_current = s_pending;
        ShaderManager_UseProgram(p->program);
    }
    else
        s_current = -1;
    s_dirty = 0;
}

bool ShaderManager_ChangePending()
{
    return s_dirty != 0;
}

// Gives the program last applied, which is not the requested one while ShaderManager_ChangePending
// is true.
int32_t ShaderManager_CurrentProgram()
{
    return s_current;
}

void ShaderManager_UseProgram(uint32_t glProgram)
{
    // The mirror is right only as long as binds go through here or reset s_boundGL themselves, as
    // ReadUniforms and ReleaseGL do.
    if (glProgram == s_boundGL) return;
    glUseProgram(glProgram);
    s_boundGL = glProgram;
}

// =============================================================================
// [SECTION] uniforms
// =============================================================================

void ShaderManager_SetUniformF(int32_t location, int32_t components, int32_t count, const float* v)
{
    // Writes to the program in use, so the location must belong to that one. count is in array
    // elements, not floats: components 3 and count 2 read six floats from v.
    if (location == -1 || !v) return;
    switch (components)
    {
    case 1: glUniform1fv(location, count, v); break;
    case 2: glUniform2fv(location, count, v); break;
    case 3: glUniform3fv(location, count, v); break;
    case 4: glUniform4fv(location, count, v); break;
    default: break;
    }
}

void ShaderManager_SetUniformI(int32_t location, int32_t components, int32_t count, const int32_t* v)
{
    if (location == -1 || !v) return;
    // Vertices already batched must be drawn with the old value, so they go out before the uniform
    // changes. The test above comes first, so a uniform the program lacks does not break up the
    // batch.
    GR_Batch_Flush();
    switch (components)
    {
    case 1: glUniform1iv(location, count, v); break;
    case 2: glUniform2iv(location, count, v); break;
    case 3: glUniform3iv(location, count, v); break;
    case 4: glUniform4iv(location, count, v); break;
    default: break;
    }
}

void ShaderManager_SetUniformMatrix(int32_t location, int32_t columns, int32_t count, const float* v)
{
    if (location == -1 || !v) return;
    GR_Batch_Flush();
    switch (columns)
    {
    // OpenGL ES 2 accepts only GL_FALSE for the transpose argument, so v must already be in column
    // order. One element is columns * columns floats, 16 for a 4 by 4 matrix.
    case 2: glUniformMatrix2fv(location, count, GL_FALSE, v); break;
    case 3: glUniformMatrix3fv(location, count, GL_FALSE, v); break;
    case 4: glUniformMatrix4fv(location, count, GL_FALSE, v); break;
    default: break;
    }
}

// =============================================================================
// [SECTION] context loss
// =============================================================================

void ShaderManager_ReleaseGL()
{
    // Unbinding comes first because GL merely marks a program for deletion while it is in use.
    if (s_boundGL)
    {
        glUseProgram(0);
        s_boundGL = 0;
    }
    for (int32_t i = 0; i < s_count; ++i)
    {
        ShaderProgram* p = s_programs[i];
        if (p->program != SHADER_NO_GL) glDeleteProgram(p->program);
        if (p->vertexShader != SHADER_NO_GL) glDeleteShader(p->vertexShader);
        if (p->fragmentShader != SHADER_NO_GL) glDeleteShader(p->fragmentShader);
        // The markers tell RestorePrograms which programs to rebuild. The table, sources and
        // s_current are kept, so indices held elsewhere remain usable.
        p->program = p->vertexShader = p->fragmentShader = SHADER_NO_GL;
    }
}

void ShaderManager_RestorePrograms()
{
    for (int32_t i = 0; i < s_count; ++i)
    {
        ShaderProgram* p = s_programs[i];
        // A program that still has its GL object is left alone, so only the released ones are
        // built again.
        if (p->program != SHADER_NO_GL) continue;
        // The attribute table from the first build stays.
        int32_t flag = 0;
        // The rebuild also replaces the sampler and uniform tables and looks up new locations, so
        // pointers or locations taken earlier must not be used afterwards.
        if (!BuildProgram(p, nullptr, &flag, 0, nullptr))
        {
            // A failed rebuild drops its GL objects but keeps the slot, as removing it would shift
            // the indices of later programs. The sources are still there, so another call tries
            // again.
            if (p->program != SHADER_NO_GL) glDeleteProgram(p->program);
            if (p->vertexShader != SHADER_NO_GL) glDeleteShader(p->vertexShader);
            if (p->fragmentShader != SHADER_NO_GL) glDeleteShader(p->fragmentShader);
            p->program = p->vertexShader = p->fragmentShader = SHADER_NO_GL;
        }
        // A newly linked program starts with all its uniforms at zero, so the stamp goes back to
        // the -1 it had in NewProgram.
        p->matrixStamp = -1;
    }
    // This has to follow the loop, because ReadUniforms unbinds after each build.
    ShaderProgram* current = ShaderManager_GetProgram(s_current);
    if (current && current->program != SHADER_NO_GL)
        ShaderManager_UseProgram(current->program);
    else
        s_current = -1;
    // Pending is made equal to current, so a switch requested but not applied before this point is
    // dropped.
    s_pending = s_current;
    s_dirty = 0;
}

void ShaderManager_FreeAll()
{
    for (int32_t i = 0; i < s_count; ++i)
        ShaderManager_DestroyProgram(s_programs[i]);
    MemMgr_Free(s_programs);
    s_programs = nullptr;
    s_count = 0;
    // All indices given out earlier end here, and new programs count from 0 again.
    s_current = s_pending = -1;
    s_dirty = 0;
    s_boundGL = 0;
}
