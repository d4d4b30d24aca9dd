// The shapes the rollback library and the game side talk through: the event
// record, the result codes, the backend's operations (in their slot order) and the
// game callbacks. Every call is synchronous, on the main thread; a backend calls
// OnRollbackEvent and AdvanceFrame from inside Service and EndFrame.
//
// Blocks a callback hands out are byte arrays that the receiver frees through
// FreeStateBuffer.
#pragma once
#include <cstdint>

inline constexpr int32_t ROLLBACK_PREFS_MAX = 800;
inline constexpr int32_t ROLLBACK_CHAT_MAX = 128;

enum RollbackEventCode : int32_t
{
    ROLLBACK_EVENT_CONNECTED = 1000,
    ROLLBACK_EVENT_SYNCHRONIZING = 1001,
    ROLLBACK_EVENT_SYNCHRONIZED = 1002,
    ROLLBACK_EVENT_RUNNING = 1003,
    ROLLBACK_EVENT_DISCONNECTED = 1004,
    ROLLBACK_EVENT_WAIT = 1005,
    ROLLBACK_EVENT_INTERRUPTED = 1006,
    ROLLBACK_EVENT_RESUMED = 1007,
    ROLLBACK_EVENT_GAME_FULL = 1008,
    ROLLBACK_EVENT_SEAT_ASSIGNED = 1009,
    ROLLBACK_EVENT_CLIENT_VERSION = 1010,
    ROLLBACK_EVENT_PROTOCOL_VERSION = 1011,
    ROLLBACK_EVENT_GAME_ENDED = 1012,
    ROLLBACK_EVENT_CHAT = 1013,
    ROLLBACK_EVENT_PREFERENCES = 1014,
    ROLLBACK_EVENT_LATENCY = 1015,
    ROLLBACK_EVENT_PLAYER_JOINED = 1016,
};

// An i32 code and a payload by code; the preferences payload (player, size and
// 800 bytes) is the largest member: 808 bytes.
struct RollbackEvent
{
    int32_t code;
    union
    {
        struct
        {
            int32_t player;
        } connected, synchronized, disconnected, resumed, joined;
        struct
        {
            int32_t player, count, total;
        } synchronizing;
        struct
        {
            int32_t frames;
        } wait;
        struct
        {
            int32_t player, timeout;
        } interrupted;
        struct
        {
            int32_t player, players, startFrame;
        } seat;
        struct
        {
            uint8_t flag;
            char text[807];
        } protocol;
        struct
        {
            char text[808];
        } ended;
        struct
        {
            int32_t sender, target;
            char text[ROLLBACK_CHAT_MAX + 1];
        } chat;
        struct
        {
            int32_t player, size;
            uint8_t data[ROLLBACK_PREFS_MAX];
        } preferences;
    } u;
};
static_assert(sizeof(RollbackEvent::u) == 808, "the preferences payload is the largest member");

enum RollbackResult : int32_t
{
    ROLLBACK_OK = 0,
    ROLLBACK_NO_BACKEND = 1,
    ROLLBACK_PLAYER_OUT_OF_RANGE = 3,
    ROLLBACK_UNSUPPORTED = 5,
    ROLLBACK_NOT_RUNNING = 6,
    ROLLBACK_PREFS_NOT_ALLOWED = 11,
    ROLLBACK_PREFS_TOO_LARGE = 14,
};

struct RollbackPlayerDesc
{
    int32_t kind;   // 0 local, 1 remote
    int32_t player; // counted from 1
};

struct RollbackStatistics;

class RollbackBackend
{
  public:
    virtual ~RollbackBackend() = default;
    virtual int32_t Service() = 0;
    virtual int32_t RegisterPlayer(const RollbackPlayerDesc* player, int32_t* handle) = 0;
    virtual int32_t MergeLocalInput(int32_t handle, const uint8_t* input, int32_t size) = 0;
    virtual int32_t ReadFrameInputs(uint8_t* output, int32_t size, int32_t* disconnectFlags) = 0;
    virtual int32_t EndFrame() = 0;
    // Two operations every backend here answers with 0.
    virtual int32_t Reserved0A() { return ROLLBACK_OK; }
    virtual int32_t Reserved0B() { return ROLLBACK_OK; }
    virtual int32_t SetInputDelay(int32_t frames) = 0;
    // Three operations every backend here answers with 5.
    virtual int32_t Reserved5A() { return ROLLBACK_UNSUPPORTED; }
    virtual int32_t Reserved5B() { return ROLLBACK_UNSUPPORTED; }
    virtual int32_t Reserved5C() { return ROLLBACK_UNSUPPORTED; }
    virtual int32_t SetRandomInput(bool on) = 0;
    virtual int32_t MarkSyncFrame(bool on) = 0;
    virtual int32_t RequestStart() = 0;
    virtual int32_t PostChat(const char* text, int32_t target) = 0;
    virtual int32_t SendPreferences(const uint8_t* data, int32_t size) = 0;
    virtual int32_t SendPreferencesFor(const uint8_t* data, int32_t size, int32_t player) = 0;
    // One operation every backend here answers with 5.
    virtual int32_t Reserved5D() { return ROLLBACK_UNSUPPORTED; }
    virtual int32_t SetExtraLatency(int32_t value) = 0;
    virtual int32_t CurrentFrame() = 0;
    virtual void ReadStatistics(RollbackStatistics* statistics) = 0;
};

class RollbackGameCallbacks
{
  public:
    virtual ~RollbackGameCallbacks() = default;
    // The state of the current frame and its instance id list; 1.
    virtual int32_t SaveGameState(uint8_t** block, int32_t* length, uint8_t** ids, int32_t* idsLength) = 0;
    virtual int32_t CompressState(const uint8_t* block, int32_t length, uint8_t** out,
                                  int32_t* outLength) = 0;
    // ids may be null (no id list); extra is not read here.
    virtual int32_t LoadGameState(const uint8_t* block, int32_t length, const uint8_t* ids,
                                  int32_t idsLength) = 0;
    virtual int32_t DecompressState(const uint8_t* block, int32_t length, uint8_t** out,
                                    int32_t* outLength) = 0;
    virtual void LogGameState(const char* fileName, const uint8_t* block, int32_t length) = 0;
    virtual void DiffGameStates(const uint8_t* base, int32_t baseLength, const uint8_t* rollback,
                                int32_t rollbackLength) = 0;
    virtual uint8_t* AllocStateBuffer(int32_t size) = 0;
    virtual void FreeStateBuffer(uint8_t* block) = 0;
    virtual void AdvanceFrame() = 0;
    virtual int32_t OnRollbackEvent(const RollbackEvent* event) = 0;
    virtual int32_t ArePlayersReady() = 0;
};
