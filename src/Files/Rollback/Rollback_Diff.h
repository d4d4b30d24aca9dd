// Two diagnostic printers over rollback state blocks, both on the runner's
// console: the summary of one block (frame, room, size, instances with their
// positions, input bytes, generator state) and the diff of two blocks of one
// frame (every field that differs, instance by instance and member by member
// down through structs, arrays, methods and animation curves). Both read the
// blocks into detached instances; a damaged block prints what could be read and
// the reader's messages.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>
#include <string>
#include <unordered_set>

class CScriptObject;
class CInstance;

// The values already compared (by object for structs and arrays, by cell for the
// rest): shared objects are compared once, and cycles end.
struct RollbackDiffContext
{
    std::unordered_set<const void*> visited;
};

void Rollback_PrintStateSummary(const uint8_t* block, int32_t length);
void Rollback_DiffStates(RollbackDiffContext* ctx, const uint8_t* base, int32_t baseLength,
                         const uint8_t* rollback, int32_t rollbackLength);

void Rollback_DiffMemberMaps(RollbackDiffContext* ctx, int32_t index, const char* name,
                             const std::string& path, CScriptObject* base, CScriptObject* rollback);
void Rollback_DiffValues(RollbackDiffContext* ctx, int32_t index, const char* name, const std::string& path,
                         const RValue* base, const RValue* rollback);
