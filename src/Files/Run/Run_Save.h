// Saved games: game_save and game_save_buffer write the whole running game at
// once; game_load and game_load_buffer only queue a buffer, which the next frame
// loads before input and update, so no pass runs with half-replaced state.
//
// The stream (typed values at the buffer's position, its alignment before each;
// s32 unless said): 854; the game id; the current room index; the pending room
// code; the transition kind; score; show score; show score set; the score
// caption (string); lives; show lives; the lives caption; health (f64); show
// health; the health caption; the cursor sprite; the draw counter; draw enabled;
// the global variables (Variable_Global_Save); the cameras
// (CCameraManager::Serialise); the room-state slot count; the instance id
// counter; the tile id counter; per slot 1 and the room (CRoom::WriteToSave) or
// 0; the virtual keys (VirtualKeys_WriteState); then, only when some room holds
// one, the particle-system, sequence and text elements that the room record has
// no place for (Room_WriteExtraElements), and, only when some room has a physics
// world, the worlds (Physics_WriteSave): a reader of the rest stops before them.
//
// A load reads the whole stream into staging first: the marker, the game id
// (which must be the running game's), every count and index against the bytes
// really there and against the running game (room indices, camera slots, the
// current room's slot), the globals, cameras, rooms with their layers and
// instances, the virtual keys and the physics worlds (each body's instance found
// in its room); a file must end where the saved game ends (a
// buffer may hold older bytes after a shorter save). Only a stream that reads
// whole is committed,
// in one step at the end; anything else is refused with a message and the game
// goes on unchanged. A load runs no Create, Room Start or Game Start event: the
// only events are the Clean Up events of the room states it replaces (those of
// kept rooms other than the current one, whose instances go without events).
//
// The queued load holds a buffer index whose user count it raised, so a
// buffer_delete before the load is refused rather than leaving it dangling; a
// file load's buffer is its own and is freed after the load.
//
// Options: none. Main thread only, inside script calls or at the start of a frame.
#pragma once
#include <cstdint>

class IBuffer;

// The buffer index queued for the next frame's load (its user count raised), -1
// when nothing is queued; the temporary buffer game_load made for a file, -1
// when none.
extern int32_t g_QueuedLoadBuffer;
extern int32_t g_QueuedLoadBufferIndex;

// game_save_buffer: false when there is no such buffer.
bool Game_SaveToBuffer(int32_t bufferIndex);
// game_save: the stream in a grow buffer of 131,072 bytes, written as the whole
// file in the save area; false when the name does not resolve or the write fails.
bool Game_SaveToFile(const char* name);
// The stream written at the buffer's position.
void Game_WriteStream(IBuffer* buffer);
// game_load_buffer and game_load: queue (see the header).
bool Game_LoadFromBuffer(int32_t bufferIndex);
void Game_LoadFromFile(const char* name);
// The start of a frame: loads what is queued; false when nothing was queued or
// the load was refused.
bool Game_LoadQueued();
// Reads a stream from the buffer's start and commits it when it reads whole;
// false (with the message printed) when refused, the game unchanged.
// fromFile: restore every global (a buffer load drops struct values).
bool Game_LoadStream(IBuffer* buffer, bool fromFile);
// Lets go of a queued load without loading it (shutdown).
void Game_ForgetQueuedLoad();
