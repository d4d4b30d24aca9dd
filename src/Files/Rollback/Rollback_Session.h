// The rollback session front and its two local backends. The front owns one
// backend and forwards each operation to it (1 without one; CurrentFrame -1).
//
// LocalRollbackBackend: one player, no prediction: the frame's input is handed
// back unchanged and frames are counted.
// SyncTestBackend: several players on one device; every frame is saved in the
// ring, the previous frame loaded again and simulated a second time with the
// same inputs, and the two results compared by checksum. Players other than the
// first get C library rand bytes when random input is on.
//
// Safety: MergeLocalInput refuses a handle outside the players and input beyond
// one 30-byte record (3, nothing written); ReadFrameInputs copies no more than
// the caller's block holds.
#pragma once
#include "Files/Multiplayer/Rollback_InputQueue.h"
#include "Files/Rollback/Rollback_Interfaces.h"
#include "Files/Rollback/Rollback_Sync.h"

#include <cstdint>
#include <memory>
#include <vector>

struct RollbackSessionStats
{
    int32_t counters[16] = {};
};
struct RollbackStatistics : RollbackSessionStats
{
};

class LocalRollbackBackend : public RollbackBackend
{
  public:
    LocalRollbackBackend(RollbackGameCallbacks* callbacks, bool manualStart, bool prefsWanted);
    int32_t Service() override;
    int32_t RegisterPlayer(const RollbackPlayerDesc* player, int32_t* handle) override;
    int32_t MergeLocalInput(int32_t handle, const uint8_t* input, int32_t size) override;
    int32_t ReadFrameInputs(uint8_t* output, int32_t size, int32_t* disconnectFlags) override;
    int32_t EndFrame() override;
    int32_t SetInputDelay(int32_t) override { return ROLLBACK_UNSUPPORTED; }
    int32_t SetRandomInput(bool) override { return ROLLBACK_UNSUPPORTED; }
    int32_t MarkSyncFrame(bool) override { return ROLLBACK_OK; }
    int32_t RequestStart() override;
    int32_t PostChat(const char* text, int32_t target) override;
    int32_t SendPreferences(const uint8_t* data, int32_t size) override;
    int32_t SendPreferencesFor(const uint8_t*, int32_t, int32_t) override { return ROLLBACK_UNSUPPORTED; }
    int32_t SetExtraLatency(int32_t) override { return ROLLBACK_UNSUPPORTED; }
    int32_t CurrentFrame() override { return frame; }
    void ReadStatistics(RollbackStatistics*) override {}

    RollbackGameCallbacks* callbacks;
    bool running = false;
    int32_t frame = -1;
    uint8_t input[GAMEINPUT_MAX_BYTES] = {};
    bool manualStart;
    bool prefsWanted;
    bool prefsSent = false;
    bool startRequested = false;
};

class SyncTestBackend : public RollbackBackend
{
  public:
    SyncTestBackend(RollbackGameCallbacks* callbacks, int32_t players, int32_t inputSize, bool manualStart,
                    bool prefsWanted);
    ~SyncTestBackend() override;
    int32_t Service() override;
    int32_t RegisterPlayer(const RollbackPlayerDesc* player, int32_t* handle) override;
    int32_t MergeLocalInput(int32_t handle, const uint8_t* input, int32_t size) override;
    int32_t ReadFrameInputs(uint8_t* output, int32_t size, int32_t* disconnectFlags) override;
    int32_t EndFrame() override;
    int32_t SetInputDelay(int32_t) override { return ROLLBACK_UNSUPPORTED; }
    int32_t SetRandomInput(bool on) override;
    int32_t MarkSyncFrame(bool) override;
    int32_t RequestStart() override;
    int32_t PostChat(const char* text, int32_t target) override;
    int32_t SendPreferences(const uint8_t* data, int32_t size) override;
    int32_t SendPreferencesFor(const uint8_t* data, int32_t size, int32_t player) override;
    int32_t SetExtraLatency(int32_t) override { return ROLLBACK_UNSUPPORTED; }
    int32_t CurrentFrame() override;
    void ReadStatistics(RollbackStatistics*) override {}

    RollbackGameCallbacks* callbacks;
    RollbackSync ring;
    int32_t players;
    int32_t inputSize;
    int32_t lastVerified = 0;
    int32_t syncMark = -1;
    bool rollingBack = false;
    bool running = false;
    bool randomInput = true;
    bool manualStart;
    bool prefsWanted;
    bool startRequested = false;
    bool prefsSent = false;
    std::vector<GameInput> current, last;
    struct Saved
    {
        int32_t frame = 0;
        uint32_t checksum = 0;
        std::vector<uint8_t> state;
        std::vector<GameInput> inputs;
    } saved;
};

class RollbackSession
{
  public:
    static RollbackSession* Create() { return new RollbackSession(); }
    int32_t StartLocal(RollbackGameCallbacks* callbacks, bool manualStart, bool prefsWanted);
    int32_t StartSyncTest(RollbackGameCallbacks* callbacks, const char* game, int32_t players, int32_t inputSize,
                          bool manualStart, bool prefsWanted);

    int32_t Service();
    int32_t RegisterPlayer(const RollbackPlayerDesc* player, int32_t* handle);
    int32_t MergeLocalInput(int32_t handle, const uint8_t* input, int32_t size);
    int32_t ReadFrameInputs(uint8_t* output, int32_t size, int32_t* disconnectFlags);
    int32_t EndFrame();
    int32_t SetInputDelay(int32_t frames);
    int32_t SetRandomInput(bool on);
    int32_t MarkSyncFrame(bool on);
    int32_t RequestStart();
    int32_t SendPreferences(const uint8_t* data, int32_t size);
    int32_t SendPreferencesFor(const uint8_t* data, int32_t size, int32_t player);
    int32_t SetExtraLatency(int32_t value);
    int32_t CurrentFrame();

    std::unique_ptr<RollbackBackend> backend;
    RollbackStatistics statistics;
};
