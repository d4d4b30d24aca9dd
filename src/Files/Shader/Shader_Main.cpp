// The shader table and the current shader (see the header).
//
// Index: [SECTION] the table, [SECTION] compiling, [SECTION] selection,
// [SECTION] lookups, [SECTION] uniforms.
#include "Files/Shader/Shader_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Lights.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/ShaderManager.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <GLES2/gl2.h>
#include <cstring>
#include <new>

// Builds the table of shaders from the archive, compiles them and carries the selected one and its
// uniform values to the GL program. Shader_LoadChunk reads the records, and Shader_Prepare
// compiles each through Shader_Load and keeps its built-in handles. Selection then moves through
// g_Shaders: pending is what was asked for, current is what Shader_Apply last put in force, and
// dirty says that the two differ. The uniform setters reach only the current shader's program, so
// a new selection must be applied before its values are uploaded. Names, sources and blobs point
// into the archive, which must outlive the table.
ShaderState g_Shaders;

namespace
{
// The order must match ShaderBuiltin, since Shader_Prepare stores the handle of name k in
// handles[k]. Entry 0 is looked up as a sampler, the rest as uniforms.
const char* const kBuiltinNames[SHADER_BUILTIN_COUNT] = {
    "lf_BaseTexture",   "lf_Matrices",        "lf_Lights_Direction", "lf_Lights_PosRange", "lf_Lights_Colour",
    "lf_AmbientColour", "lf_LightingEnabled", "lf_VS_FogEnabled",    "lf_PS_FogEnabled",   "lf_FogStart",
    "lf_RcpFogRange",   "lf_FogColour",       "lf_AlphaTestEnabled", "lf_AlphaRefValue"};

// The copy, its ending NUL included, belongs to the caller and is released with MemMgr_Free; null
// when the allocation fails.
char* Copy(const char* text)
{
    const size_t n = strlen(text);
    char* out = (char*)MemMgr_Alloc(n + 1);
    if (out) memcpy(out, text, n + 1);
    return out;
}

// The shader was built by placement new in MemMgr memory, so its destructor is run by hand before
// the block is freed. Of the texts only errorText is owned; attributeNames is an owned array whose
// entries lie in the archive.
void FreeShader(CShader* s)
{
    if (!s) return;
    MemMgr_Free(s->errorText);
    MemMgr_Free((void*)s->attributeNames);
    s->~CShader();
    MemMgr_Free(s);
}

// A text offset of a record: 0 is none; anything else must name a NUL-ended text
// inside the archive, else the record is malformed.
bool TextAt(const uint8_t* archive, uint32_t archiveSize, uint32_t offset, const char** out)
{
    *out = nullptr;
    // No text counts as success with a null result, so a caller must still test the pointer before
    // reading it.
    if (offset == 0) return true;
    *out = Words_Text(archive, archiveSize, offset);
    return *out != nullptr;
}

// One record at its absolute offset; null for a record that does not fit.
CShader* ReadRecord(const uint8_t* archive, uint32_t archiveSize, uint32_t at, int32_t id)
{
    // The fixed part is 44 bytes: name at 0, type word at 4, four vertex and fragment offset pairs
    // from 8 to 39, attribute count at 40. The attribute name offsets follow at 44.
    if (!Words_Fits(archiveSize, at, 44)) return nullptr;
    const uint8_t* r = archive + at;
    const uint32_t attributes = Words_ReadU32(r + 40);
    // Dividing the room left, instead of multiplying the count, keeps a huge count from wrapping
    // past the check. The subtraction cannot go below zero because the 44 bytes were just found to
    // fit.
    if (attributes > (archiveSize - at - 44) / 4) return nullptr;
    auto* s = new (MemMgr_Alloc(sizeof(CShader))) CShader();
    if (!s) return nullptr;
    bool ok = TextAt(archive, archiveSize, Words_ReadU32(r), &s->name);
    const uint32_t type = Words_ReadU32(r + 4);
    // The low 31 bits are the type; the top bit is a flag, tested below, that a blob section
    // follows the attribute offsets.
    s->type = (int32_t)(type & 0x7FFFFFFFu);
    for (int k = 0; k < 4; ++k)
    {
        // Once ok is false the remaining reads are skipped, and the one exit at the end frees the
        // record. Pair k starts at 8 + 8k, so pair 1 has its vertex offset at 16 and its fragment
        // offset at 20.
        ok = ok && TextAt(archive, archiveSize, Words_ReadU32(r + 8 + 8 * k), &s->vertex[k]);
        ok = ok && TextAt(archive, archiveSize, Words_ReadU32(r + 12 + 8 * k), &s->fragment[k]);
    }
    s->attributeCount = (int32_t)attributes;
    if (ok && attributes > 0)
    {
        s->attributeNames = (const char**)MemMgr_Alloc(sizeof(char*) * attributes);
        ok = s->attributeNames != nullptr;
        for (uint32_t k = 0; ok && k < attributes; ++k)
            ok = TextAt(archive, archiveSize, Words_ReadU32(r + 44 + 4 * k), &s->attributeNames[k]);
    }
    if (ok && (type & 0x80000000u))
    {
        // The section starts right after the attribute offsets: a record at 1000 with 3 attributes
        // has it at 1000 + 44 + 12 = 1056. Its first word must be at least 1 for the four offset
        // and size pairs, 32 bytes, to be read.
        const uint32_t ext = at + 44 + 4 * attributes;
        ok = Words_Fits(archiveSize, ext, 4);
        if (ok && Words_ReadI32(archive + ext) >= 1)
        {
            ok = Words_Fits(archiveSize, ext + 4, 32);
            for (int k = 0; ok && k < 4; ++k)
            {
                const uint32_t offset = Words_ReadU32(archive + ext + 4 + 8 * k);
                const uint32_t size = Words_ReadU32(archive + ext + 8 + 8 * k);
                // An offset of 0 means no blob: the slot keeps its null pointer and size 0.
                if (offset == 0) continue;
                ok = Words_Fits(archiveSize, offset, size);
                s->blob[k] = archive + offset;
                s->blobSize[k] = size;
            }
        }
    }
    if (!ok)
    {
        FreeShader(s);
        return nullptr;
    }
    s->id = id;
    return s;
}

// Resolves a script handle against the current shader's program, not the pending one. Null, with
// the location untouched, covers a negative handle from a failed lookup, no shader, no program and
// an index past the table; the setters then return 0 and upload nothing.
ShaderUniform* Uniform(int32_t handle, int32_t* location)
{
    if (handle < 0 || !GR_ShadersSupported()) return nullptr;
    CShader* s = g_Shaders.current;
    ShaderProgram* p = s ? ShaderManager_GetProgram(s->programIndex) : nullptr;
    if (!p || !p->uniforms || handle >= p->uniformCount) return nullptr;
    *location = p->uniforms[handle].location;
    return &p->uniforms[handle];
}
} // namespace

// =============================================================================
// [SECTION] the table
// =============================================================================

void Shader_FreeAll()
{
    for (int32_t i = 0; i < g_Shaders.count; ++i)
        FreeShader(g_Shaders.table[i]);
    MemMgr_Free(g_Shaders.table);
    // Clears current and pending along with the table, as both point at shaders just freed.
    // Selecting no program then replaces the program index those shaders may have left pending.
    g_Shaders = ShaderState{};
    Shader_SelectProgram(nullptr);
}

bool Shader_LoadChunk(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* archive, uint32_t archiveSize)
{
    Shader_FreeAll();
    // An empty chunk is a valid game without shaders; 1 to 3 bytes cannot hold the count and are
    // malformed.
    if (chunkSize < 4) return chunkSize == 0;
    const uint32_t n = Words_ReadU32(chunk);
    // The count must be covered by the offsets that follow it: a 20-byte chunk has room for (20 -
    // 4) / 4 = 4.
    if (n > (chunkSize - 4) / 4) return false;
    if (n == 0) return true;
    g_Shaders.table = (CShader**)MemMgr_Alloc(sizeof(CShader*) * n);
    if (!g_Shaders.table) return false;
    // Shader_FreeAll walks the whole table when a later record is malformed, so slots not yet read
    // must be null.
    memset(g_Shaders.table, 0, sizeof(CShader*) * n);
    g_Shaders.count = (int32_t)n;
    // A headless start leaves the device for its first need; the programs are
    // compiled now, so the game's shaders are that need.
    GR_DeviceReady();
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 4 + 4 * i);
        // A zero offset leaves an empty slot, which keeps the indices of the shaders after it in
        // place.
        if (at == 0) continue;
        CShader* s = ReadRecord(archive, archiveSize, at, (int32_t)i);
        if (!s)
        {
            // One malformed record discards the whole table, unlike a failed compile, which keeps
            // the shader with an error text.
            Shader_FreeAll();
            return false;
        }
        g_Shaders.table[i] = s;
        // A shader can fail without a log, for example with an empty source. It is given a text
        // here because shader_is_compiled tests nothing else.
        if (!Shader_Prepare(s) && !s->errorText)
        {
            g_ConsoleOutput.Output(
                "Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                s->name ? s->name : "");
            s->errorText = Copy("Invalid shader");
        }
    }
    return true;
}

// Null means either an index outside the table or an empty slot, so callers need one test for
// both.
CShader* Shader_Get(int32_t index)
{
    return index >= 0 && index < g_Shaders.count ? g_Shaders.table[index] : nullptr;
}

bool Shader_Exists(int32_t index)
{
    return Shader_Get(index) != nullptr;
}

// The comparison is case-sensitive, and the first of several shaders with the same name wins.
int32_t Shader_FindByName(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < g_Shaders.count; ++i)
        if (CShader* s = g_Shaders.table[i]; s && s->name && strcmp(s->name, name) == 0) return i;
    return -1;
}

const char* Shader_GetName(int32_t index)
{
    CShader* s = Shader_Get(index);
    return s && s->name ? s->name : "<undefined>";
}

// Stops at capacity without saying whether more shaders follow; a capacity of g_Shaders.count is
// enough for the full list.
int32_t Shader_GetIds(int32_t* out, int32_t capacity)
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_Shaders.count && n < capacity; ++i)
        if (g_Shaders.table[i]) out[n++] = i;
    return n;
}

// =============================================================================
// [SECTION] compiling
// =============================================================================

int32_t Shader_Load(CShader* s)
{
    if (!s) return 0;
    // Only the value 0 is logged; a value other than 0 and 1 also stops the load, but silently.
    if (g_GR_ShadersSupported == 0)
    {
        g_ConsoleOutput.Output("NOGL2!!! Shader_Load\n");
        return 0;
    }
    if (g_GR_ShadersSupported != 1) return 0;
    // A missing or empty pair gets no program and no log: the table reader says so.
    if (!s->vertex[0] || !*s->vertex[0] || !s->fragment[0] || !*s->fragment[0])
    {
        s->programIndex = -1;
        return 0;
    }
    int32_t fragmentFailed = 0;
    // The old text goes first, so a shader can be loaded again without leaking its last log.
    // ShaderManager_CreateProgram gets the field's address and can leave a new text there, which
    // the shader then owns.
    MemMgr_Free(s->errorText);
    s->errorText = nullptr;
    const int32_t index = ShaderManager_CreateProgram(s->vertex[0], s->fragment[0], &s->errorText,
                                                      &fragmentFailed, s->attributeCount, s->attributeNames);
    s->fragmentFailed = (uint8_t)(fragmentFailed != 0);
    s->programIndex = index;
    return index != -1 ? 1 : 0;
}

// Handles can be looked up only once the program exists, so a failed load returns before them. A
// built-in the shader does not use gets -1, which the uniform setters ignore.
int32_t Shader_Prepare(CShader* s)
{
    if (!Shader_Load(s)) return 0;
    s->handles[SHADER_BASE_TEXTURE] = Shader_GetSamplerStage(s, kBuiltinNames[0]);
    for (int k = 1; k < SHADER_BUILTIN_COUNT; ++k)
        s->handles[k] = Shader_GetUniformIndex(s, kBuiltinNames[k]);
    return 1;
}

// =============================================================================
// [SECTION] selection
// =============================================================================

void Shader_SetPending(CShader* shader)
{
    if (shader == g_Shaders.pending) return;
    // Compares with the current shader, not the previous pending one: with A current, choosing B
    // sets dirty and choosing A again clears it, so no needless apply follows.
    g_Shaders.dirty = shader != g_Shaders.current;
    g_Shaders.pending = shader;
}

// Only notes the program's index, -1 for none; ShaderManager_ApplyPending does the binding.
void Shader_SelectProgram(CShader* shader)
{
    ShaderManager_SetPendingProgram(shader ? shader->programIndex : -1);
}

void Shader_Apply()
{
    // The batched vertices were queued for the old shader and must be drawn before the current one
    // changes.
    GR_Batch_Flush();
    g_Shaders.dirty = 0;
    // Must precede the uploads below: Uniform resolves their handles through current.
    g_Shaders.current = g_Shaders.pending;
    CShader* s = g_Shaders.current;
    Shader_SelectProgram(s);
    ShaderProgram* p = s ? ShaderManager_GetProgram(s->programIndex) : nullptr;
    if (!s)
    {
        // Without a shader there are no uniforms to fill, so batches go back to texture stage 0.
        g_GR_BatchTextureStage = 0;
        return;
    }
    // Uploads go to the bound program: bind it now rather than at the next flush.
    ShaderManager_ApplyPending();
    g_GR_BatchTextureStage = s->handles[SHADER_BASE_TEXTURE];
    // A shader that failed to compile can still be selected, but it has no program to receive the
    // uploads.
    if (!p) return;
    // Five matrices go up in one call, read as a consecutive run from matrix 0. The stamp then
    // records which matrix change count this program has received.
    Shader_SetUniformMatrix(s->handles[SHADER_MATRICES], 5, GR_GetMatrixPtr(0)->m);
    p->matrixStamp = g_GR_MatrixChangeCount;
    Shader_SetLightUniforms();
}

// Accepts -1 or a table index. Any other number raises the error and leaves the selection alone;
// an empty slot also leaves it alone, but without an error.
void Shader_Set(int32_t index)
{
    if (index == -1)
    {
        if (g_Shaders.pending)
        {
            g_Shaders.pending = nullptr;
            g_Shaders.dirty = g_Shaders.current != nullptr;
        }
    }
    else if (index < -1 || index >= g_Shaders.count)
    {
        VM_Error("Illegal shader handle");
        return;
    }
    else if (CShader* s = g_Shaders.table[index])
        Shader_SetPending(s);
    if (g_Shaders.dirty) Shader_Apply();
}

// Fills the light uniforms of the current shader, so Shader_Apply calls it after current is set
// and the program is bound. Each array holds 8 lights of 4 floats, 32 in all.
void Shader_SetLightUniforms()
{
    CShader* s = g_Shaders.current;
    if (!s) return;
    const GR_LightState& L = g_GR_Lights;
    float block[32];
    // The light state keeps the ambient colour's bytes already divided by 255.
    Shader_SetUniformFArray(s->handles[SHADER_AMBIENT_COLOUR], 4, L.ambient);
    for (int i = 0; i < 8; ++i)
    {
        const float enabled = (L.enabledMask >> i) & 1 ? 1.0f : 0.0f;
        for (int k = 0; k < 3; ++k)
            block[4 * i + k] = L.position[i][k];
        // A light that is off keeps its xyz but gets a fourth value of 0. With mask 5, lights 0
        // and 2 are on, and light 1 has block[7] cleared.
        block[4 * i + 3] = L.position[i][3] * enabled;
    }
    Shader_SetUniformFArray(s->handles[SHADER_LIGHTS_DIRECTION], 32, block);
    Shader_SetUniformFArray(s->handles[SHADER_LIGHTS_COLOUR], 32, &L.colour[0][0]);
    // Refills the same block for the second array: xyz are unchanged, and the fourth value is now
    // the range, again 0 for a light that is off.
    for (int i = 0; i < 8; ++i)
    {
        const float enabled = (L.enabledMask >> i) & 1 ? 1.0f : 0.0f;
        for (int k = 0; k < 3; ++k)
            block[4 * i + k] = L.position[i][k];
        block[4 * i + 3] = L.range[i] * enabled;
    }
    Shader_SetUniformFArray(s->handles[SHADER_LIGHTS_POSRANGE], 32, block);
    const double lighting = g_States.GetRenderState(RS_Lighting) ? 1 : 0;
    Shader_SetUniformI(s->handles[SHADER_LIGHTING_ENABLED], 1, &lighting);
}

// =============================================================================
// [SECTION] lookups
// =============================================================================

int32_t Shader_GetUniformIndex(CShader* s, const char* name)
{
    if (!s || !name || !GR_ShadersSupported()) return -1;
    ShaderProgram* p = ShaderManager_GetProgram(s->programIndex);
    if (!p || !p->uniforms) return -1;
    // GL resolves the name, and the location is then searched in the uniform table to get the
    // handle: location 7 held by entry 2 gives 2. A location the table does not list gives -1.
    const GLint location = glGetUniformLocation(p->program, name);
    if (location == -1) return -1;
    for (int32_t i = 0; i < p->uniformCount; ++i)
        if (p->uniforms[i].location == location) return i;
    return -1;
}

int32_t Shader_GetSamplerStage(CShader* s, const char* name)
{
    if (!s || !name) return -1;
    ShaderProgram* p = ShaderManager_GetProgram(s->programIndex);
    if (!p || !p->samplers) return -1;
    // Compares names in the program's own sampler table, without asking GL, and returns the stage
    // stored there rather than the table index.
    for (int32_t i = 0; i < p->samplerCount; ++i)
        if (p->samplers[i].name && strcmp(p->samplers[i].name, name) == 0) return p->samplers[i].stage;
    return -1;
}

// =============================================================================
// [SECTION] uniforms
// =============================================================================

int32_t Shader_SetUniformI(int32_t handle, int32_t n, const double* v)
{
    int32_t location = -1;
    ShaderUniform* u = Uniform(handle, &location);
    if (!u) return 0;
    const int32_t c = u->components < n ? u->components : n;
    // A uniform that exists but gets no upload, because n is 0 or it has more than 4 components,
    // still counts as reached. The limit keeps the copy within values.
    if (c < 1 || u->components > 4) return 1;
    int32_t values[4] = {};
    for (int32_t k = 0; k < c; ++k)
        values[k] = (int32_t)v[k];
    // GL refuses an upload narrower than the uniform: the missing values go as 0.
    ShaderManager_SetUniformI(location, u->components, 1, values);
    return 1;
}

int32_t Shader_SetUniformF(int32_t handle, int32_t n, const double* v)
{
    int32_t location = -1;
    ShaderUniform* u = Uniform(handle, &location);
    if (!u) return 0;
    const int32_t c = u->components < n ? u->components : n;
    if (c < 1 || u->components > 4) return 1;
    float values[4] = {};
    for (int32_t k = 0; k < c; ++k)
        values[k] = (float)v[k];
    // GL refuses an upload narrower than the uniform: the missing values go as 0.
    ShaderManager_SetUniformF(location, u->components, 1, values);
    return 1;
}

namespace
{
// Whole elements, plus a trailing partial one (whose missing values the caller's
// zeros fill) while the values do not cover the whole uniform.
int32_t Elements(const ShaderUniform* u, int32_t n)
{
    if (u->components < 1) return 0;
    int32_t e = n / u->components;
    // For 3 components, 5 values give 1 whole element. An array of 2 needs 6 values, so a second,
    // partial element is added; for a single uniform the 5 already cover it and the count stays 1.
    if ((int64_t)n < (int64_t)u->columns * u->components * u->arraySize && n % u->components != 0) ++e;
    return e;
}
} // namespace

int32_t Shader_SetUniformFArray(int32_t handle, int32_t n, const float* v)
{
    int32_t location = -1;
    ShaderUniform* u = Uniform(handle, &location);
    if (!u || !v) return 0;
    // More than one column means a matrix. Only whole ones are sent, so 20 values for a 16-float
    // matrix upload 1, and fewer than 16 upload none.
    if (u->columns > 1)
    {
        const int32_t e = u->floatsPerElement > 0 ? n / u->floatsPerElement : 0;
        if (e >= 1) ShaderManager_SetUniformMatrix(location, u->columns, e, v);
        return 1;
    }
    const int32_t e = Elements(u, n);
    if (e >= 1) ShaderManager_SetUniformF(location, u->components, e, v);
    return 1;
}

int32_t Shader_SetUniformIArray(int32_t handle, int32_t n, const int32_t* v)
{
    int32_t location = -1;
    ShaderUniform* u = Uniform(handle, &location);
    if (!u || !v) return 0;
    if (u->columns > 1)
    {
        const int32_t e = u->floatsPerElement > 0 ? n / u->floatsPerElement : 0;
        if (e < 1) return 1;
        const int64_t count = (int64_t)e * u->floatsPerElement;
        // GL takes matrix uniforms only as floats, so the integers are converted first. The count
        // is rounded down to whole matrices and so does not pass n.
        float* scratch = (float*)MemMgr_Alloc(sizeof(float) * (size_t)count);
        if (!scratch) return 0;
        for (int64_t k = 0; k < count; ++k)
            scratch[k] = (float)v[k];
        ShaderManager_SetUniformMatrix(location, u->columns, e, scratch);
        MemMgr_Free(scratch);
        return 1;
    }
    const int32_t e = Elements(u, n);
    if (e >= 1) ShaderManager_SetUniformI(location, u->components, e, v);
    return 1;
}

int32_t Shader_SetUniformMatrix(int32_t handle, int32_t count, const float* m)
{
    int32_t location = -1;
    ShaderUniform* u = Uniform(handle, &location);
    if (!u || !m) return 0;
    // Only uniforms with 4 components are uploaded; others are skipped, yet the call still returns
    // 1.
    if (u->components == 4) ShaderManager_SetUniformMatrix(location, 4, count, m);
    return 1;
}
