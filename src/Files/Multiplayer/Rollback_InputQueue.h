// The rollback library's per-player input queue: a ring of 128 input records
// and one record after it, with the markers the synchroniser moves. Here are its
// two initialisers and the queue array the synchroniser makes when it is
// configured (one queue per player).
#pragma once
#include <cstdint>

inline constexpr int32_t GAMEINPUT_MAX_BYTES = 30;
inline constexpr int32_t ROLLBACK_INPUT_RING = 128;

struct GameInput
{
    int32_t frame;  // -1 for none
    int32_t second; // -1 after a reset
    int32_t size;   // 1..30
    uint8_t bits[GAMEINPUT_MAX_BYTES];

    // A size of 1..30: frame and second -1, the size, zero bytes, then size
    // bytes of source when given. Any other size is logged as the library's
    // failed assertion and leaves the record as it was.
    static void Init(GameInput* record, const uint8_t* source, int32_t size);
};

struct RollbackInputQueue
{
    int32_t id; // the player; -1 after the constructor
    uint8_t active;
    int32_t markers[7];
    int32_t pending;
    uint8_t constructedFlag; // cleared by the constructor only
    GameInput ring[ROLLBACK_INPUT_RING];
    GameInput last;

    // Runs on raw storage, before anything else touches the queue.
    RollbackInputQueue(int32_t inputSize);
    // A constructed queue for player id with records of inputSize bytes.
    void Init(int32_t id, int32_t inputSize);

  private:
    void Reset(int32_t id, int32_t inputSize);
};

// The queues of a configured synchroniser: the previous array (if any) released,
// then one queue per player, constructed with 4-byte inputs and initialised with
// its index and inputSize in order. Null for no players. True on success.
bool RollbackInputQueue_Configure(RollbackInputQueue** queues, int32_t players, int32_t inputSize);
void RollbackInputQueue_Release(RollbackInputQueue** queues);
