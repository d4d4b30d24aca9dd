// The ds_* builtins: the script face of the six data structures.
//
// InitDSFunctions registers the 137 builtins of this family in their fixed
// order (registry indices are visible to scripts). Every builtin checks its
// handle arguments first (a ref of the kind's code, or a plain number naming a
// live slot; ds_list_destroy and ds_map_destroy test the range only) and does
// nothing more when a check fails. Every ds_map builtin, ds_list_create,
// ds_list_clear and ds_exists hold "DsMutex" for their whole run (RAII, so an
// error that unwinds releases it).
//
// ds_map_secure_save, ds_map_secure_load and their buffer forms report that they are
// not available (maps have no JSON form); ds_grid_to_mp_grid converts into a
// motion-planning grid (MotionGrid_FromDsGrid).
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

void InitDSFunctions();
// Binds "ds_grid_set" and "ds_grid_get" to the bounds-tested routines (true,
// the registration default) or to the unchecked ones; the runtime-checking
// switch (lfl_release_mode) calls it.
void DsGrid_SelectAccessors(bool boundsTests);

// Add key -> value to a map through the ds_map_add builtin, so that a bad
// index gets that builtin's messages (an int becomes a number; a value is
// copied with its reference).
void DsMap_AddIntViaScript(int32_t index, const char* key, int32_t value);
void DsMap_AddStringViaScript(int32_t index, const char* key, const char* value);
void DsMap_AddValueViaScript(int32_t index, const char* key, const RValue* value);
