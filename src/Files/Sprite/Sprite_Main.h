// The sprite table: every sprite of the running game by index, and the name map.
//
// Indices are what scripts, objects, instances and layers store to name a sprite.
// Slots stay in place: deleting a sprite empties its slot and never shifts the
// others, and the slot count never shrinks while the game runs (a failed add
// takes back the slot it had just appended before anyone saw it). The table owns the
// sprites and their name texts. The name map compares the name text on a hash
// match, so two names whose hashes collide never find each other's sprite.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

class CSprite;
struct TextureLoadRequest;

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
// The slot Sprite_AddEmpty just appended taken back (a load that failed): false,
// and nothing changes, unless index is the last slot.
bool Sprite_DropLast(int32_t index);
// The texture-load manager's finishing step of a sprite_add_ext image request
// whose pixels are decoded: the sprite's frames, on one page. False: no frames.
bool Sprite_FinishLoadRequest(TextureLoadRequest* request);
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
// The sprites' own sequences go (un-rooted, or deleted without the collector):
// before the collector's teardown, which would otherwise free them under the sprites.
void Sprite_ReleaseSequences();

// Reads the SPRT chunk into the table. archive/archiveSize: the whole archive;
// false (with a message in the runner's error text) for a malformed chunk.
bool Sprite_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize);
// The message of the last refused chunk.
const char* Sprite_LoadError();

// ---- sprites added at run time (Sprite_Add) ----
// Names: "http://" and "https://" download, "data:" is decoded at once, anything
// else is a file of the save area, then of the bundle. Downloads and sprite_add_ext
// loads report through async event 60 with "filename", "id", "http_status" and
// "status" (ASYNC_EVENT_SPRITE, Files/IO/Async_Event.h); a failed synchronous
// load takes its slot back.
// The new index, or -1. collisionKind: 0 box, 1 precise.
int32_t Sprite_Add(const char* name, int32_t frames, int32_t collisionKind, bool transparent, bool smooth,
                   int32_t xOrigin, int32_t yOrigin);
// The new index (decoded in the background), or -1 with event status -3 (missing)
// or -4 (unreadable). Later statuses: 0 done, -2 the sprite was deleted first,
// -4 no data arrived, -5 not an image, -6 no frames could be made.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch);
// New frames for an existing slot; false when the file is missing or does not load.
// A download answers true and completes through event 60.
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, int32_t collisionKind, bool transparent,
                    bool smooth, int32_t xOrigin, int32_t yOrigin);
// A copy in a new slot, or -1.
int32_t Sprite_Duplicate(int32_t index);
// The slot's sprite becomes a 64 x 64 disc in the draw colour (a stand-in image
// while a real one is missing); -1 when no surface could be drawn into.
int32_t Sprite_MakePlaceholder(int32_t index);
// destination becomes a copy of source; false when either slot is empty.
bool Sprite_Assign(int32_t destination, int32_t source);
// Every instance of the current room whose collision sprite is index recomputes its box.
void Sprite_MarkInstancesForBBoxUpdate(int32_t index);
