// RollbackSync: the rollback library's memory of past frames. It counts frames,
// saves the whole game state after each one into a ring of 22 entries (frame f in
// entry f mod 22) with its size and checksum, and loads any frame still in the
// ring back into the game. The blocks are opaque here: SaveGameState makes them,
// LoadGameState reads them, FreeStateBuffer frees them.
//
// Restoring a frame that is not (or no longer) in the ring, or an entry without a
// state, is the library's fatal assertion: the process ends with status 1.
#pragma once
#include "Files/Multiplayer/Rollback_InputQueue.h"
#include "Files/Rollback/Rollback_Interfaces.h"

#include <cstdint>

inline constexpr int32_t ROLLBACK_SYNC_FRAMES = 22;

struct RollbackSavedFrame
{
    uint8_t* state = nullptr;
    int32_t stateSize = 0;
    uint8_t* ids = nullptr;
    int32_t idsSize = 0;
    int32_t frame = 0;
    int32_t reserved = 0;
    uint32_t checksum = 0;
};

struct RollbackSyncConfig
{
    RollbackGameCallbacks* callbacks = nullptr;
    int32_t predictionWindow = 0;
    int32_t players = 0;
    int32_t inputSize = 0;
};

// The checksum of a state: two 16-bit running sums over signed little-endian
// words, folded every 360 words; an odd last byte is added unsigned.
uint32_t RollbackSync_Checksum(const uint8_t* bytes, int32_t size);

class RollbackSync
{
  public:
    RollbackSync();
    ~RollbackSync();
    RollbackSync(const RollbackSync&) = delete;
    RollbackSync& operator=(const RollbackSync&) = delete;

    bool Configure(const RollbackSyncConfig& config);
    bool BuildQueues();
    void StoreFrame();
    void StepFrame();
    void RestoreFrame(int32_t frame);
    RollbackSavedFrame* NewestFrame();

    RollbackGameCallbacks* callbacks = nullptr;
    RollbackSavedFrame frames[ROLLBACK_SYNC_FRAMES];
    int32_t lastSavedFrame = -1;
    RollbackSyncConfig config;
    bool flag = false;
    int32_t reservedA = -1, reservedFrameValue = 0, reservedB = -1, reservedC = -1;
    int32_t frameCount = 0;
    int32_t maxPredictionFrames = 0;
    int32_t counterA = 0, counterB = 0;
    RollbackInputQueue* queues = nullptr;
    void* unused = nullptr;
};
