// The fixed-function programs: the runner's own GLSL ES 1.00 programs that draw
// every batch for which the game has no shader of its own, one per vertex
// layout (position + colour, + texture coordinate, + normal) and per
// fog/alpha-test combination, fed with the fog and alpha-test state and the
// matrices.
//
// Depends on: OpenGL ES 2, GR_Device (render size), RenderStateManager (the
// fixed-function state), Code_Error (build failures are printed).
// Not yet: the lit variants (the lit layout draws unlit), game shaders and the
// shader manager's program table, vertex formats (no format has a program), the
// matrix stack: the world-view-projection is an orthographic projection of the
// render size with the origin at the top left, re-uploaded when that changes.
#pragma once
#include <cstdint>

struct GR_FFProgram
{
    uint32_t program = 0;
    int32_t position = -1, colour = -1, normal = -1, texCoord = -1;
    int32_t matrices = -1, vsFogEnabled = -1, psFogEnabled = -1, fogStart = -1, rcpFogRange = -1,
            fogColour = -1;
    int32_t alphaTestEnabled = -1, alphaRefValue = -1, baseTexture = -1;
    uint32_t matrixStamp = 0;
};

// Text the caller frees with MemMgr_Free: prefix, the variant's defines, common, body.
char* GR_FF_ComposeSource(int flags, const char* prefix, const char* common, const char* body,
                          bool withLights);
// Builds every missing program (device start); idempotent.
void GR_FF_CreatePrograms();
// Drops the programs without deleting them (the context went away).
void GR_FF_ForgetPrograms();
// Binds the program for the layout word, uploads its uniforms and enables its
// attribute arrays (remembered for GR_FF_DisableAttributes). Null: no program
// for this layout, nothing may be drawn.
GR_FFProgram* GR_FF_SelectProgram(int32_t layout);
void GR_FF_DisableAttributes();
void GR_FF_SetFogUniforms(GR_FFProgram* program);
