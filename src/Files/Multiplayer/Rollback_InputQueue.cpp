// The rollback input queue (see the header).
#include "Files/Multiplayer/Rollback_InputQueue.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>
#include <unistd.h>

void GameInput::Init(GameInput* record, const uint8_t* source, int32_t size)
{
    // The library asserts on a bad size and ends the program; a record the
    // runner cannot fill is refused instead, so one bad caller stops nothing.
    const char* failed = size == 0 ? "new_size"
                         : size < 0 || size > GAMEINPUT_MAX_BYTES
                             ? "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS"
                             : nullptr;
    if (failed)
    {
        g_ConsoleOutput.Output("Assertion: %s @ %s:%d (pid:%d)\n", failed, "multiplayer/lib/game_input",
                               __LINE__, (int)getpid());
        return;
    }
    record->frame = -1;
    record->second = -1;
    record->size = size;
    memset(record->bits, 0, sizeof record->bits);
    if (source) memcpy(record->bits, source, (size_t)size);
}

RollbackInputQueue::RollbackInputQueue(int32_t inputSize)
{
    constructedFlag = 0;
    Reset(-1, inputSize);
}

void RollbackInputQueue::Init(int32_t playerId, int32_t inputSize)
{
    Reset(playerId, inputSize);
}

void RollbackInputQueue::Reset(int32_t playerId, int32_t inputSize)
{
    id = playerId;
    active = 1;
    for (int32_t& m : markers)
        m = -1;
    pending = 0;
    GameInput::Init(&last, nullptr, inputSize);
    memset(ring, 0, sizeof ring);
    for (GameInput& record : ring)
        GameInput::Init(&record, nullptr, inputSize);
}

bool RollbackInputQueue_Configure(RollbackInputQueue** queues, int32_t players, int32_t inputSize)
{
    RollbackInputQueue_Release(queues);
    if (players <= 0) return true;
    auto* array = (RollbackInputQueue*)MemMgr_AllocNoClear(sizeof(RollbackInputQueue) * (size_t)players);
    if (!array) return false;
    for (int32_t i = 0; i < players; ++i)
        new (&array[i]) RollbackInputQueue(4);
    for (int32_t i = 0; i < players; ++i)
        array[i].Init(i, inputSize);
    *queues = array;
    return true;
}

void RollbackInputQueue_Release(RollbackInputQueue** queues)
{
    // A queue owns nothing beyond its place in the array.
    MemMgr_Free(*queues);
    *queues = nullptr;
}
