// The program table: every linked OpenGL ES program of the runner, the game's
// shaders and the fixed-function programs alike. A build compiles both stages,
// links, and records the samplers (each given a texture stage: lf_BaseTexture
// stage 0, the others from 1 up, or from 0 when there is no lf_BaseTexture),
// the uniforms (components and columns by GL type, so scripts upload by table
// index), the vertex attributes by usage and usage index, and the locations of
// the built-in attributes and uniforms the fixed-function path feeds.
//
// The program switch is lazy: a pending index that the next batch flush applies
// (ShaderManager_ApplyPending); glUseProgram is skipped when the program is
// already bound. Integer and matrix uploads flush the batch first so their
// values land in the program just selected.
//
// Decision: on an OpenGL ES device that reports GL_OES_standard_derivatives a
// fragment shader gets "#extension GL_OES_standard_derivatives : enable" put in
// front of it, except that a shader that starts with a #version line gets the
// extension line after that line (a #version anywhere but first fails to compile).
#pragma once
#include <cstdint>

struct ShaderSampler
{
    char* name; // owned
    int32_t location;
    int32_t stage;
};

struct ShaderUniform
{
    char* name; // owned, as GL reports it
    int32_t location;
    uint32_t type;
    int32_t components, columns, floatsPerElement, arraySize;
};

constexpr uint32_t SHADER_NO_GL = 0xFFFFFFFFu;

struct ShaderProgram
{
    uint32_t vertexShader, fragmentShader, program; // SHADER_NO_GL once released
    char* vertexSource;                             // owned
    char* fragmentSource;                           // owned
    ShaderSampler* samplers;
    int32_t samplerCount;
    int32_t inPosition, inNormal, inTextureCoord, inColour;
    int32_t attributeCount;
    int32_t* attributeLocations;
    int32_t* attributeUsages; // 1 position, 2 colour, 3 normal, 4 texture coordinate
    int32_t* attributeUsageIndices;
    int32_t lf_Matrices, lf_BaseTexture, lf_LightingEnabled, lf_VS_FogEnabled, lf_FogStart, lf_RcpFogRange,
        lf_PS_FogEnabled, lf_FogColour, lf_AlphaTestEnabled, lf_AlphaRefValue;
    int32_t lightAmbient, lightDirDirection, lightDirColour, lightPointPosRange, lightPointColour;
    ShaderUniform* uniforms;
    int32_t uniformCount;
    int32_t matrixStamp;
};

// The new program's index or -1. errorOut (may be null) receives an owned copy of
// the failure text (MemMgr_Free it); fragmentFailed is 1 when the fragment stage failed.
int32_t ShaderManager_CreateProgram(const char* vertexText, const char* fragmentText, char** errorOut,
                                    int32_t* fragmentFailed, int32_t attributeCount,
                                    const char* const* attributeNames);
ShaderProgram* ShaderManager_NewProgram(const char* vertexText, const char* fragmentText, char** errorOut,
                                        int32_t* fragmentFailed, int32_t attributeCount,
                                        const char* const* attributeNames);
ShaderProgram* ShaderManager_GetProgram(int32_t index);
int32_t ShaderManager_ProgramCount();
void ShaderManager_SetPendingProgram(int32_t index);
void ShaderManager_ApplyPending();
// A program change waits for the next flush (the batch must not take more vertices).
bool ShaderManager_ChangePending();
// The program in use (-1: the fixed-function path draws).
int32_t ShaderManager_CurrentProgram();
void ShaderManager_UseProgram(uint32_t glProgram);
uint32_t ShaderManager_CompileShader(uint32_t kind, const char* text, char** errorOut);
// The text compiled for a fragment shader (owned; for tests and the compiler).
char* ShaderManager_PrepareFragmentSource(const char* text);
void ShaderManager_DestroyProgram(ShaderProgram* program);
void ShaderManager_SetUniformF(int32_t location, int32_t components, int32_t count, const float* values);
void ShaderManager_SetUniformI(int32_t location, int32_t components, int32_t count, const int32_t* values);
void ShaderManager_SetUniformMatrix(int32_t location, int32_t columns, int32_t count, const float* values);
void ShaderManager_ReleaseGL();
void ShaderManager_RestorePrograms();
void ShaderManager_FreeAll();
