// The buffer table: one process-wide array of IBuffer pointers indexed by the
// scripts' buffer handles, and the buffer_* builtins registered by
// InitBufferFunctions (but the three that read vertex buffers, which come with the
// vertex buffers in the graphics, and the asynchronous save and load, which come
// with the asynchronous request list in Files/IO/IO_BufferFiles).
//
// A slot is free (null), reserved (the marker 1, while its creator constructs the
// buffer) or live. Reserving and publishing happen under "Buffer_Alloc", and the
// marker never reads as a buffer: Buffer_Get gives null for it, so two creators
// can never take one slot and no reader dereferences a reservation. The table
// grows to 32 slots, then doubles; it never shrinks.
//
// A script handle is a ref value with type code 0x8000001 over the index; plain
// numbers are accepted as handles too. Every index from a script is looked up in
// the table before use: a number is never taken for an address.
//
// The surface builtins move a surface's pixels in the surface's own format.
#pragma once
#include "Files/Buffer/IBuffer.h"

#include <cstdint>

inline constexpr uint32_t BUFFER_REF_TYPE = 0x8000001u;

extern IBuffer** g_Buffers;
extern int32_t g_BufferCount;

// The index of a new buffer, or -1 (unknown kind: reported; slot released).
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignmentRequest);
// A buffer over a block (kind 3: a copy of it), used size = length; -1 on failure.
int32_t Buffer_CreateFromMemory(void* block, int32_t length, bool owns, int32_t kind,
                                int32_t alignmentRequest);
// Publishes an already built buffer in the first free slot; its index, or -1
// (the buffer is then deleted).
int32_t Buffer_Publish(IBuffer* buffer);
// The live buffer of the index, or null (outside the table, free, or reserved).
IBuffer* Buffer_Get(int32_t index);
void Buffer_Free(int32_t index);
int32_t Buffer_Write(int32_t index, int32_t type, const RValue* value);
int32_t Buffer_WriteBytes(int32_t index, const void* source, int32_t count);
int32_t Buffer_CountLive(int32_t* highestIndex, int32_t* capacity);
void Buffer_FreeAll();

// ---- pending asynchronous loads ----

// A pending request's hold on a buffer (buffer_delete refuses while one is held):
// raised (false when the index names no live buffer) and lowered again. Lowering
// a count that cannot be lowered prints one of three console messages; a count
// already at 0 is lowered anyway, after "Decrementing buffer ref count to less
// than zero".
// Every thread changes and reads the count under "Buffer_Alloc" only.
bool Buffer_AddUser(int32_t index);
void Buffer_ReleaseUser(int32_t index);
// Buffer_ReleaseUser for a buffer that may be gone: false, and no message, then.
bool Buffer_DropUser(int32_t index);

// Creates the mutexes and registers the buffer builtins.
void InitBufferFunctions();
void InitBufferSurfaceFunctions();
