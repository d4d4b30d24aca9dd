// The sprite table: every sprite of the running game by index, and the name map.
//
// Indices are what scripts, objects, instances and layers store to name a sprite.
// Slots stay in place: deleting a sprite empties its slot and never shifts the
// others, and the slot count never shrinks while the game runs. The table owns the
// sprites and their name texts. The name map compares the name text on a hash
// match, so two names whose hashes collide never find each other's sprite.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

class CSprite;

// Null for an index out of range or an empty slot.
CSprite* Sprite_Get(int32_t index);
bool Sprite_IsValid(int32_t index);
// The slot's name, or "<undefined>".
const char* Sprite_GetName(int32_t index);
// The slot holding a sprite of that name, or -1.
int32_t Sprite_Find(const char* name);
// Appends a slot with a new empty sprite; no name: "__newsprite" and the index.
int32_t Sprite_AddEmpty(const char* name);
// False for an index out of range or an empty slot.
bool Sprite_Delete(int32_t index);
void Sprite_InitTextures();
void Sprite_GetIds(std::vector<int32_t>* out);
int32_t Sprite_CountLive();
int32_t Sprite_SlotCount();
// The slots themselves (Sprite_SlotCount of them, null for an empty slot), for
// argument checks that name an empty slot.
CSprite* const* Sprite_Slots();
int32_t Sprite_ArchiveCount();
// The table emptied before the archive's chunks are read.
void Sprite_ResetTable();
void Sprite_FreeAll();

// Reads the SPRT chunk into the table. archive/archiveSize: the whole archive;
// false (with a message in the runner's error text) for a malformed chunk.
bool Sprite_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize);
// The message of the last refused chunk.
const char* Sprite_LoadError();
