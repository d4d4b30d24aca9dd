// Script vertex buffers: the table, the builder scripts fill vertex by vertex,
// submitting through the batch or from a frozen GPU copy, and the copies between
// byte buffers and vertex buffers.
//
// A vertex buffer handle is a ref value with type code 0x8000002 over the table
// index. The builder is checked (every element looked up in the format, every
// misuse reported) or unchecked (elements appended in call order, for speed);
// Vertex_SelectWriters switches the fifteen builtin names between the two.
//
// The format a buffer is built or drawn with is looked up by id at each use, never
// kept as a pointer across calls: a script may delete a format while a buffer
// still names it, and the lookup then reports it as invalid.
//
// Main thread only; the table has no lock.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

class VertexBuffer;
struct VertexFormat;

inline constexpr uint32_t VERTEX_BUFFER_REF_TYPE = 0x8000002u;

struct CVertexBuffer
{
    uint8_t* data;            // null once frozen
    uint32_t capacity;        // bytes allocated for data
    uint32_t writeOffset;     // next vertex (checked) or element (unchecked); finished: bytes of vertex data
    uint32_t elementInVertex; // elements written of the current vertex (unchecked)
    uint32_t elementsPerVertex;
    uint32_t writtenMask; // element bits written of the current vertex (checked); 0 between vertices
    uint32_t vertexCount;
    uint8_t frozen;
    int32_t buildingFormat;             // between vertex_begin and vertex_end, else -1
    int32_t format;                     // of the finished data, -1 until the first vertex_end
    VertexFormat* buildingFormatRecord; // set by vertex_begin; uses look the format up by id
    VertexBuffer* gpuBuffer;            // of a frozen buffer
};

extern CVertexBuffer** g_VertexBuffers;
extern int32_t g_VertexBufferCount;

// The index of a new zero-filled buffer of size bytes; -1 when memory ran out.
int32_t VB_Create(uint32_t size);
// The record, or null for an index outside the table or a free slot.
CVertexBuffer* VB_Get(int32_t index);
int32_t VB_CountLive(int32_t* highestIndex, int32_t* capacity);
// Shutdown: every GPU copy destroyed (frozen buffers then draw nothing).
void VB_ReleaseAllGPU();
// Every vertex buffer deleted and the table freed (game unload).
void VB_FreeAll();
// count < 0: every vertex from offset. texture: -1, a page index or a page entry
// the runner issued.
void VB_Submit(int32_t index, int32_t primitive, int64_t texture, int32_t offset, int32_t count);
// 0 when the data moved to a GPU buffer, -1 otherwise (the buffer stays as it was).
int32_t VB_Freeze(CVertexBuffer* vb);

// checked 1: the reporting writers (as registered); 0: the fast ones.
void Vertex_SelectWriters(bool checked);

// The three buffer builtins that read vertex buffers, then the vertex_* builtins:
// registered right after the buffer builtins, so the three end that family.
void InitVertexBufferFunctions();

void F_BufferCreateFromVertexBuffer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args);
void F_BufferCreateFromVertexBufferExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args);
void F_BufferCopyFromVertexBuffer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args);
