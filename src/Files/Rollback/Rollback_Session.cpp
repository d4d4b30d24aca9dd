// The rollback session front and its local backends (see the header).
#include "Files/Rollback/Rollback_Session.h"

#include "Files/Rollback/Rollback_Log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Runs a rollback session on one machine: a front object forwards calls to the backend started
// last, either a plain local one or a sync test. Service raises the running event, and after that
// each frame merges local input, reads the inputs back and ends the frame. The local backend just
// counts frames and clears its input. The sync test keeps states in a ring and, at the end of a
// frame, goes back and has the game simulate it again through AdvanceFrame to compare checksums.
void RaiseRunning(RollbackGameCallbacks* callbacks)
{
    RollbackEvent e;
    memset(&e, 0, sizeof e);
    e.code = ROLLBACK_EVENT_RUNNING;
    if (callbacks) callbacks->OnRollbackEvent(&e);
}

int32_t RaiseChat(RollbackGameCallbacks* callbacks, const char* text, int32_t target)
{
    RollbackEvent e;
    memset(&e, 0, sizeof e);
    e.code = ROLLBACK_EVENT_CHAT;
    e.u.chat.sender = 0;
    e.u.chat.target = target;
    // The field holds 129 zeroed bytes, so a longer text is cut at 128 characters and still ends
    // in a zero.
    if (text) strncpy(e.u.chat.text, text, ROLLBACK_CHAT_MAX);
    if (callbacks) callbacks->OnRollbackEvent(&e);
    return ROLLBACK_OK;
}

// Accepted only if the session asked for preferences and is not running yet. An empty block is
// allowed, even with a null pointer, and counts as sent; a negative size or missing data gets the
// same code as a block over 800 bytes.
int32_t RaisePreferences(RollbackGameCallbacks* callbacks, bool wanted, bool running, bool* sent,
                         const uint8_t* data, int32_t size, int32_t player)
{
    if (!wanted || running) return ROLLBACK_PREFS_NOT_ALLOWED;
    if (size > ROLLBACK_PREFS_MAX) return ROLLBACK_PREFS_TOO_LARGE;
    if (size < 0 || (size > 0 && !data)) return ROLLBACK_PREFS_TOO_LARGE;
    RollbackEvent e;
    memset(&e, 0, sizeof e);
    e.code = ROLLBACK_EVENT_PREFERENCES;
    e.u.preferences.player = player;
    e.u.preferences.size = size;
    if (size) memcpy(e.u.preferences.data, data, (size_t)size);
    *sent = true;
    // The sent flag is already set, so a RequestStart from inside this callback is accepted.
    if (callbacks) callbacks->OnRollbackEvent(&e);
    return ROLLBACK_OK;
}

// OR lets several merges in one frame add up: 0x01 and then 0x04 leave 0x05. Callers check the
// size against the destination first.
void OrInto(uint8_t* into, const uint8_t* input, int32_t size)
{
    for (int32_t i = 0; i < size; ++i) into[i] |= input[i];
}
} // namespace

// ---- local ---------------------------------------------------------------------------------

LocalRollbackBackend::LocalRollbackBackend(RollbackGameCallbacks* c, bool manual, bool prefs)
    : callbacks(c), manualStart(manual), prefsWanted(prefs)
{
}

int32_t LocalRollbackBackend::Service()
{
    // Starts unasked only when neither a manual start nor preferences were wanted; otherwise
    // RequestStart has to come first. The flag is set before the event, so the event is raised
    // once and its callback can already merge input.
    if (!running && ((!manualStart && !prefsWanted) || startRequested))
    {
        running = true;
        RaiseRunning(callbacks);
    }
    return ROLLBACK_OK;
}

int32_t LocalRollbackBackend::RegisterPlayer(const RollbackPlayerDesc* player, int32_t* handle)
{
    if (!player || player->player != 1) return ROLLBACK_PLAYER_OUT_OF_RANGE;
    if (handle) *handle = 0;
    return ROLLBACK_OK;
}

int32_t LocalRollbackBackend::MergeLocalInput(int32_t handle, const uint8_t* in, int32_t size)
{
    if (!running) return ROLLBACK_NOT_RUNNING;
    if (handle != 0 || size < 0 || size > GAMEINPUT_MAX_BYTES || (size && !in)) return ROLLBACK_PLAYER_OUT_OF_RANGE;
    OrInto(input, in, size);
    return ROLLBACK_OK;
}

int32_t LocalRollbackBackend::ReadFrameInputs(uint8_t* output, int32_t size, int32_t* flags)
{
    if (output && size > 0) memcpy(output, input, (size_t)(size < GAMEINPUT_MAX_BYTES ? size : GAMEINPUT_MAX_BYTES));
    if (flags) *flags = 0;
    return ROLLBACK_OK;
}

int32_t LocalRollbackBackend::EndFrame()
{
    ++frame;
    // Merging is an OR, so bits left here would still be set in the next frame.
    memset(input, 0, sizeof input);
    return ROLLBACK_OK;
}

int32_t LocalRollbackBackend::RequestStart()
{
    // Wanted preferences must have been sent before a start is accepted; the start itself happens
    // in the next Service.
    if (prefsWanted && !prefsSent) return ROLLBACK_PREFS_NOT_ALLOWED;
    startRequested = true;
    return ROLLBACK_OK;
}

int32_t LocalRollbackBackend::PostChat(const char* text, int32_t target)
{
    return RaiseChat(callbacks, text, target);
}

int32_t LocalRollbackBackend::SendPreferences(const uint8_t* data, int32_t size)
{
    return RaisePreferences(callbacks, prefsWanted, running, &prefsSent, data, size, 0);
}

// ---- sync test -----------------------------------------------------------------------------

SyncTestBackend::SyncTestBackend(RollbackGameCallbacks* c, int32_t n, int32_t s, bool manual, bool prefs)
    : callbacks(c), players(n < 0 ? 0 : n), inputSize(s < 0 ? 0 : (s > GAMEINPUT_MAX_BYTES ? GAMEINPUT_MAX_BYTES : s)),
      manualStart(manual), prefsWanted(prefs)
{
    RollbackSyncConfig config;
    config.callbacks = c;
    config.predictionWindow = 8;
    ring.Configure(config);
    GameInput zero;
    memset(&zero, 0, sizeof zero);
    zero.frame = -1;
    zero.second = -1;
    zero.size = inputSize;
    current.assign((size_t)players, zero);
    last.assign((size_t)players, zero);
    saved.inputs.assign((size_t)players, zero);
}

SyncTestBackend::~SyncTestBackend() = default;

int32_t SyncTestBackend::Service()
{
    if (!running && ((!manualStart && !prefsWanted) || startRequested))
    {
        running = true;
        RaiseRunning(callbacks);
    }
    return ROLLBACK_OK;
}

int32_t SyncTestBackend::RegisterPlayer(const RollbackPlayerDesc* player, int32_t* handle)
{
    if (!player || player->player < 1 || player->player > players) return ROLLBACK_PLAYER_OUT_OF_RANGE;
    if (handle) *handle = player->player - 1;
    return ROLLBACK_OK;
}

int32_t SyncTestBackend::MergeLocalInput(int32_t handle, const uint8_t* in, int32_t size)
{
    if (!running) return ROLLBACK_NOT_RUNNING;
    if (handle < 0 || handle >= players || size < 0 || size > GAMEINPUT_MAX_BYTES || (size && !in))
        return ROLLBACK_PLAYER_OUT_OF_RANGE;
    OrInto(current[(size_t)handle].bits, in, size);
    return ROLLBACK_OK;
}

// Outside a replay this takes the merged inputs and keeps them in last, which EndFrame then saves.
// In a replay it hands out those saved inputs, so both runs of the frame see the same bytes.
int32_t SyncTestBackend::ReadFrameInputs(uint8_t* output, int32_t size, int32_t* flags)
{
    if (!rollingBack)
    {
        // The state before the first simulated frame.
        if (ring.frameCount == 0) ring.StoreFrame();
        // Player 0 keeps its merged input. The random bytes are drawn before the copy to last, so
        // a replay repeats them instead of drawing new ones.
        if (randomInput && players > 1 && inputSize > 0)
            for (int32_t p = 1; p < players; ++p)
                for (int32_t i = 0; i < inputSize; ++i) current[(size_t)p].bits[i] = (uint8_t)(rand() & 0xff);
        last = current;
    }
    else
        last = saved.inputs;
    // The caller's block bounds the copy: a block smaller than the players' inputs
    // gets what fits.
    if (output)
        for (int32_t p = 0; p < players; ++p)
        {
            // Three players of 4 bytes into a 10-byte block: 4, 4, then 2 bytes.
            const int64_t at = (int64_t)p * inputSize;
            const int64_t n = std::min<int64_t>(inputSize, (int64_t)size - at);
            if (n <= 0) break;
            memcpy(output + at, last[(size_t)p].bits, (size_t)n);
        }
    if (flags) *flags = 0;
    return ROLLBACK_OK;
}

// Entered a second time during a check: the outer call saves inputs, state and checksum, restores
// lastVerified and calls AdvanceFrame, whose own EndFrame returns early through rollingBack.
// AdvanceFrame must therefore read the inputs and end the frame itself.
int32_t SyncTestBackend::EndFrame()
{
    const int32_t f0 = ring.frameCount;
    ring.StepFrame();
    for (GameInput& g : current) memset(g.bits, 0, sizeof g.bits);
    if (rollingBack) return ROLLBACK_OK;

    const int32_t f = ring.frameCount;
    RollbackSavedFrame* newest = ring.NewestFrame();
    saved.frame = f;
    saved.inputs = last;
    saved.state.assign(newest->state, newest->state + (newest->state ? newest->stateSize : 0));
    saved.checksum = newest->checksum;

    // The frame begun at the mark and the one after it are accepted without a replay: with the
    // mark at 10, those begun at 10 and 11. Later checks go back no further than the state they
    // ended in.
    if (f0 == syncMark || f0 == syncMark + 1)
    {
        lastVerified = f;
        return ROLLBACK_OK;
    }
    if (lastVerified >= f) return ROLLBACK_OK;

    ring.RestoreFrame(lastVerified);
    // Set before AdvanceFrame, so that its reads get the saved inputs and its EndFrame starts no
    // further check.
    rollingBack = true;
    if (callbacks) callbacks->AdvanceFrame();

    // One AdvanceFrame has to bring the count back to where it was; a game step that did not end
    // its frame shows up here.
    if (saved.frame != ring.frameCount)
    {
        fprintf(stderr, "Frame number %d does not match saved frame number %d\n", ring.frameCount, saved.frame);
        fflush(stderr);
        Platform_DebugBreak();
    }
    newest = ring.NewestFrame();
    if (saved.checksum != newest->checksum)
    {
        if (callbacks)
        {
            callbacks->LogGameState("state-original.log", saved.state.data(), (int32_t)saved.state.size());
            callbacks->LogGameState("state-rollback.log", newest->state, newest->stateSize);
            callbacks->DiffGameStates(saved.state.data(), (int32_t)saved.state.size(), newest->state,
                                      newest->stateSize);
        }
        fprintf(stderr, "Checksum for frame %d does not match saved (%d != %d)\n", f, (int32_t)newest->checksum,
                (int32_t)saved.checksum);
        fflush(stderr);
        Platform_DebugBreak();
    }
    // Also reached after a mismatch if the debug break returns, so the test goes on from this
    // frame and does not report the same one again.
    lastVerified = f;
    rollingBack = false;
    return ROLLBACK_OK;
}

int32_t SyncTestBackend::SetRandomInput(bool on)
{
    randomInput = on;
    return ROLLBACK_OK;
}

// The argument is ignored: on or off, the mark moves to the current frame.
int32_t SyncTestBackend::MarkSyncFrame(bool)
{
    syncMark = ring.frameCount;
    return ROLLBACK_OK;
}

int32_t SyncTestBackend::RequestStart()
{
    if (prefsWanted && !prefsSent) return ROLLBACK_PREFS_NOT_ALLOWED;
    startRequested = true;
    return ROLLBACK_OK;
}

int32_t SyncTestBackend::PostChat(const char* text, int32_t target)
{
    return RaiseChat(callbacks, text, target);
}

int32_t SyncTestBackend::SendPreferences(const uint8_t* data, int32_t size)
{
    return RaisePreferences(callbacks, prefsWanted, running, &prefsSent, data, size, 0);
}

int32_t SyncTestBackend::SendPreferencesFor(const uint8_t* data, int32_t size, int32_t player)
{
    return RaisePreferences(callbacks, prefsWanted, running, &prefsSent, data, size, player);
}

// One less than the ring's count outside a replay, and not below 0: a count of 5 gives 4, but 5
// during a replay.
int32_t SyncTestBackend::CurrentFrame()
{
    const int32_t f = ring.frameCount - (rollingBack ? 0 : 1);
    return f < 0 ? 0 : f;
}

// ---- front ---------------------------------------------------------------------------------

int32_t RollbackSession::StartLocal(RollbackGameCallbacks* callbacks, bool manualStart, bool prefsWanted)
{
    // Destroys a backend already in place, so a start must not come from inside one of that
    // backend's callbacks.
    backend = std::make_unique<LocalRollbackBackend>(callbacks, manualStart, prefsWanted);
    return ROLLBACK_OK;
}

int32_t RollbackSession::StartSyncTest(RollbackGameCallbacks* callbacks, const char*, int32_t players,
                                       int32_t inputSize, bool manualStart, bool prefsWanted)
{
    backend = std::make_unique<SyncTestBackend>(callbacks, players, inputSize, manualStart, prefsWanted);
    return ROLLBACK_OK;
}

int32_t RollbackSession::Service()
{
    if (!backend) return ROLLBACK_NO_BACKEND;
    const int32_t r = backend->Service();
    // Refreshed whatever the result was; a callback raised inside Service still sees the earlier
    // figures.
    backend->ReadStatistics(&statistics);
    return r;
}
#define FORWARD(call) return backend ? backend->call : ROLLBACK_NO_BACKEND
int32_t RollbackSession::RegisterPlayer(const RollbackPlayerDesc* p, int32_t* h) { FORWARD(RegisterPlayer(p, h)); }
int32_t RollbackSession::MergeLocalInput(int32_t h, const uint8_t* i, int32_t s) { FORWARD(MergeLocalInput(h, i, s)); }
int32_t RollbackSession::ReadFrameInputs(uint8_t* o, int32_t s, int32_t* f) { FORWARD(ReadFrameInputs(o, s, f)); }
int32_t RollbackSession::EndFrame() { FORWARD(EndFrame()); }
int32_t RollbackSession::SetInputDelay(int32_t f) { FORWARD(SetInputDelay(f)); }
int32_t RollbackSession::SetRandomInput(bool on) { FORWARD(SetRandomInput(on)); }
int32_t RollbackSession::MarkSyncFrame(bool on) { FORWARD(MarkSyncFrame(on)); }
int32_t RollbackSession::RequestStart() { FORWARD(RequestStart()); }
int32_t RollbackSession::SendPreferences(const uint8_t* d, int32_t s) { FORWARD(SendPreferences(d, s)); }
int32_t RollbackSession::SendPreferencesFor(const uint8_t* d, int32_t s, int32_t p) { FORWARD(SendPreferencesFor(d, s, p)); }
int32_t RollbackSession::SetExtraLatency(int32_t v) { FORWARD(SetExtraLatency(v)); }
#undef FORWARD
int32_t RollbackSession::CurrentFrame()
{
    // Gives -1 and not ROLLBACK_NO_BACKEND, whose value 1 would read as a frame number.
    return backend ? backend->CurrentFrame() : -1;
}
