// The vertex batch: GR_Batch_Flush draws what is batched, then sends the dirty
// render states (so batched vertices keep the states they were added under).
//
// Depends on: RenderStateManager.
// Not yet: the batcher itself (vertex block, reservations, draw calls); the
// flush only applies the dirty states and counts itself.
#pragma once
#include <cstdint>

void GR_Batch_Flush();
void GR_Batch_Reset();
// Flushes since start (for tests and the frame statistics).
uint64_t GR_Batch_FlushCount();
