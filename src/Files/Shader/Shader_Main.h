// The game's shaders: the SHDR chunk read into a table of CShader records, each
// compiled into a program of the program table, and the shader a draw uses.
//
// A selection goes pending (Shader_SetPending, Shader_Set), becomes current at
// Shader_Apply (which binds its program, points the batcher's texture stage at
// its lf_BaseTexture sampler, uploads lf_Matrices and the light uniforms) and its
// program is bound for the batcher's use at the next flush. Script uniform
// handles are indices into the current program's uniform table, never GL
// locations.
//
// Every record offset, text offset, attribute count and blob extent is checked
// against the archive before it is used; source pairs 2 to 4, the type word and
// the blobs are kept and never used.
#pragma once
#include <cstdint>

// The built-in handles, in the order a CShader keeps them.
enum ShaderBuiltin : int32_t
{
    SHADER_BASE_TEXTURE = 0, // a texture stage; the others are uniform-table indices
    SHADER_MATRICES,
    SHADER_LIGHTS_DIRECTION,
    SHADER_LIGHTS_POSRANGE,
    SHADER_LIGHTS_COLOUR,
    SHADER_AMBIENT_COLOUR,
    SHADER_LIGHTING_ENABLED,
    SHADER_VS_FOG_ENABLED,
    SHADER_PS_FOG_ENABLED,
    SHADER_FOG_START,
    SHADER_RCP_FOG_RANGE,
    SHADER_FOG_COLOUR,
    SHADER_ALPHA_TEST_ENABLED,
    SHADER_ALPHA_REF_VALUE,
    SHADER_BUILTIN_COUNT
};

struct CShader
{
    int32_t id = -1;
    const char* name = nullptr; // in the archive
    int32_t type = 0;
    const char* vertex[4] = {}; // source pairs, in the archive; pair 1 is compiled
    const char* fragment[4] = {};
    const uint8_t* blob[4] = {};
    uint32_t blobSize[4] = {};
    char* errorText = nullptr; // owned; null while the shader is good
    uint8_t fragmentFailed = 0;
    int32_t attributeCount = 0;
    const char** attributeNames = nullptr; // owned array of archive texts
    int32_t programIndex = -1;
    int32_t handles[SHADER_BUILTIN_COUNT] = {};
};

struct ShaderState
{
    int32_t count = 0;
    CShader** table = nullptr;
    CShader* current = nullptr;
    CShader* pending = nullptr;
    uint8_t dirty = 0;
};
extern ShaderState g_Shaders;

// ---- the table -----------------------------------------------------------------------
// Replaces the table with the chunk's records; false (table empty) for a malformed chunk.
bool Shader_LoadChunk(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* archive, uint32_t archiveSize);
void Shader_FreeAll();
CShader* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
int32_t Shader_FindByName(const char* name);
const char* Shader_GetName(int32_t index);
// Appends the index of every non-empty slot; returns how many were appended.
int32_t Shader_GetIds(int32_t* out, int32_t capacity);
int32_t Shader_Load(CShader* shader);
int32_t Shader_Prepare(CShader* shader);

// ---- selection -------------------------------------------------------------------------
void Shader_SetPending(CShader* shader);
void Shader_Apply();
void Shader_Set(int32_t index);
void Shader_SelectProgram(CShader* shader);
int32_t Shader_GetUniformIndex(CShader* shader, const char* name);
int32_t Shader_GetSamplerStage(CShader* shader, const char* name);
void Shader_SetLightUniforms();

// ---- uniforms of the current shader (1 when a uniform was reached) ------------------------
// Up to four numbers, the first n used (integers truncated).
int32_t Shader_SetUniformI(int32_t handle, int32_t n, const double* values);
int32_t Shader_SetUniformF(int32_t handle, int32_t n, const double* values);
// A trailing partial element reads past n: callers leave four zeros after the values.
int32_t Shader_SetUniformIArray(int32_t handle, int32_t n, const int32_t* values);
int32_t Shader_SetUniformFArray(int32_t handle, int32_t n, const float* values);
int32_t Shader_SetUniformMatrix(int32_t handle, int32_t count, const float* matrices);

// The shader builtins, in their fixed order.
void InitShaderFunctions();
