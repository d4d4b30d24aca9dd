// The fixed-function programs: the runner's own GLSL ES 1.00 programs that draw
// every batch for which the game has no shader of its own, 28 of them, each
// built through the program table the first time a batch needs it:
//   0 + v   position, colour, texture coordinate
//   4 + v   position, normal, colour, texture coordinate, unlit
//   8 + v   position, colour
//   12 + v + 4L  position, normal, colour, texture coordinate, lit, for at most
//           1, 2, 4 or 8 lights of each kind (L = 0..3)
// with v = fog (1) + alpha test (2). They are fed with the fog, alpha-test and
// light state and the current matrices (re-uploaded only when the matrix change
// counter moved since the program's last upload).
//
// Selection also decides the vertex attributes: for the plain layouts (16, 24
// and 36 bytes) their fixed offsets, for a vertex format its elements (for a
// game shader with an attribute table, by usage and usage index).
#pragma once
#include <cstdint>

struct ShaderProgram;

constexpr int GR_FF_PROGRAM_COUNT = 28;
// The text programs: signed-distance-field glyphs plain (0), with effects (1)
// and as a drop shadow (2); textured layouts only, without fog or alpha test
// variants.
constexpr int GR_FF_TEXT_PROGRAM_COUNT = 3;

// Text the caller frees with MemMgr_Free: prefix, the variant's defines, common, body.
char* GR_FF_ComposeSource(int flags, const char* prefix, const char* common, const char* body,
                          bool withLights);
// Builds program n unless it was built (or failed) already; its program-table
// index, -1 when it cannot be built (no device, a failed build). Selection calls
// it; a context rebuild restores the programs built so far with the table.
int32_t GR_FF_BuildProgram(int n);
// Builds text program n (see GR_FF_TEXT_PROGRAM_COUNT) once; its program-table
// index, -1 when it cannot be built.
int32_t GR_FF_BuildTextProgram(int n);
// Textured batches draw with text program n until it is set to -1 (the caller
// flushes the batch around the change); a game shader still wins.
void GR_FF_SetTextProgram(int n);
// The program-table index of the text program in use, -1 for none.
int32_t GR_FF_TextProgram();
// Every entry back to not built (device release).
void GR_FF_ForgetPrograms();
// The program-table index of fixed-function program n (-1: not built).
int32_t GR_FF_ProgramIndex(int n);
// Binds the program for the layout word (a game shader in use wins), uploads its
// uniforms and enables its attribute arrays. Null: nothing may be drawn.
ShaderProgram* GR_FF_SelectProgram(int32_t layout);
// The fixed-function program number the last selection used (-1: a game shader or none).
int32_t GR_FF_LastSelected();
// Points the enabled attributes at the vertices (base: client memory, or an
// offset into the bound buffer object).
void GR_FF_SetAttributePointers(const void* base, int32_t stride);
void GR_FF_DisableAttributes();
void GR_FF_SetFogUniforms(ShaderProgram* program);
void GR_FF_SetLightUniforms(ShaderProgram* program, int32_t limit);
