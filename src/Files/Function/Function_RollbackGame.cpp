// The game side of rollback multiplayer (see the header).
#include "Files/Function/Function_RollbackGame.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Query.h"
#include "Files/Function/Function_InfoStruct.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Function/Function_MathNumbers.h"
#include "Files/Function/Function_Rollback.h"
#include "Files/Instance/Instance.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Rollback/Rollback_Diff.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Rollback/Rollback_Log.h"
#include "Files/Rollback/Rollback_Session.h"
#include "Files/Rollback/Rollback_State.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

// Runs a rollback game, from the script builtins that configure it down to each simulated frame.
// rollback_create_game fills g_RollbackGame, makes the session and installs Rollback_FrameHook,
// which services the session, merges the local input, advances one frame and draws. The session
// calls back through GameCallbacks to save, load and compare states, to advance frames and to
// deliver events, some of which are passed on to scripts. Ending a game from a script or an event
// just raises flags; the next hook call deletes the session, so it does not disappear while its
// own code is still on the stack.
RollbackGameState g_RollbackGame;
// Owned here: rollback_create_game makes it and Rollback_ResetGameState deletes it. Null means
// that no game is live, and code that has just run game events tests it again before using it.
RollbackSession* g_RollbackSession = nullptr;

namespace
{
// The most players a local game is made with: each has its input records, an
// avatar sprite and, in the game, its player instance.
constexpr int32_t ROLLBACK_MAX_LOCAL_PLAYERS = 16;
// Deadline on the Timing_Time clock, in microseconds. The wait event sets it, the frame hook polls
// and clears it, and 0 means that no wait is active.
int64_t s_waitUntil = 0;

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* fmt, ...)
{
    // vsnprintf cuts longer messages to 1023 characters plus the terminator. The finished text is
    // then passed through "%s", so a percent sign in a chat message or a name is not read as a
    // format a second time.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    g_ConsoleOutput.Output("%s", text);
}

void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Outside a builtin nothing unwinds: the report is a warning and the frame
    // goes on (an error only when warnings are errors, shown, never thrown).
    if (g_WarningsAreErrors)
        Error_RaiseNoThrow(text);
    else
        VM_Warning("%s", text);
}

// The game's generator active for the scope; the runner's back afterwards.
struct GameRandomScope
{
    CRandomState runner;
    bool wasReadOnly;
    GameRandomScope()
    {
        // There is one active generator, so the runner's state has to be saved before the game's
        // is loaded over it. Frames that are run again after a state load must draw the same
        // random numbers, and draws made by the runner outside this scope would disturb that
        // sequence.
        Random_SaveState(&runner);
        Random_RestoreState(&g_RollbackGame.gameRandom);
        wasReadOnly = g_RandomSeedReadOnly;
        g_RandomSeedReadOnly = true;
    }
    ~GameRandomScope()
    {
        // The game's advanced state is stored first; in the other order it would be overwritten by
        // the runner's and lost. The next scope continues the sequence from this point.
        Random_SaveState(&g_RollbackGame.gameRandom);
        Random_RestoreState(&runner);
        g_RandomSeedReadOnly = wasReadOnly;
    }
};

// Managed instances read-only for the scope, with the reason the messages give.
struct ManagedReadOnly
{
    char previous[128];
    explicit ManagedReadOnly(const char* reason)
    {
        // Both copies move sizeof previous bytes, so the reason array in the guard must stay at
        // least 128 bytes long.
        memcpy(previous, g_ManagedObjectGuard.reason, sizeof previous);
        snprintf(g_ManagedObjectGuard.reason, sizeof g_ManagedObjectGuard.reason, "%s", reason);
        // A depth rather than a flag lets scopes nest: the inner reason is shown while the inner
        // scope lives, and its end brings back the outer reason with the lock still held.
        ++g_ManagedObjectGuard.depth;
    }
    ~ManagedReadOnly()
    {
        --g_ManagedObjectGuard.depth;
        memcpy(g_ManagedObjectGuard.reason, previous, sizeof previous);
    }
};

void SetEventParam(CScriptObject* obj)
{
    // The root keeps the struct alive for rollback_event_param after the function that built it
    // has returned and its temporary root is gone. Releasing the old one first means that at most
    // one event struct is held; null just drops it.
    if (g_RollbackGame.eventParam) GC_RemoveRoot(g_RollbackGame.eventParam);
    g_RollbackGame.eventParam = obj;
    if (obj) GC_AddRoot(obj);
}

bool RoomChangePending()
{
    // -1 stands for no request. Rollback_AdvanceFrame also writes it to cancel a change that could
    // not be synchronised.
    return g_PendingRoomCode != -1;
}

// Tells scripts that play begins: once per game with first_start true, and again after each room
// change made by Rollback_AdvanceFrame with it false.
void RaiseStartEvent(bool firstStart, bool lateJoin)
{
    RValue v;
    CScriptObject* param = Struct_CreateEmpty(&v);
    if (!param) return;
    GCTempRoot root(param);
    InfoFields f{param};
    f.Int("num_players", g_RollbackGame.playerCount);
    f.Int("player_id", g_RollbackGame.localPlayer);
    f.Flag("first_start", firstStart);
    f.Flag("late_join", lateJoin);
    // The id and the parameter are stored before the dispatch, because handlers read them through
    // rollback_event_id and rollback_event_param.
    g_RollbackGame.eventId = 0;
    SetEventParam(param);
    Event_DispatchAll(7, 77);
}

const char* PlayerLayerName()
{
    return g_RollbackGame.playerLayer.empty() ? "Instances" : g_RollbackGame.playerLayer.c_str();
}

void AddInfoFields(InfoFields& f, const RollbackPlayerInfo* info)
{
    // Null info still writes all four fields, with empty texts, sprite -1 and type "User", so
    // scripts can read them without testing whether they exist.
    f.Text("player_avatar_url", info ? info->avatarUrl.c_str() : "");
    f.Int("player_avatar_sprite", info ? info->avatarSprite : -1);
    f.Text("player_type", info && info->guest ? "Guest" : "User");
    f.Text("player_user_id", info ? info->userId.c_str() : "");
}

// Makes the instance of one player, gives it its player variables and then runs its first events.
// With no player object defined, nothing is made and the game is expected to create its own
// managed instances.
void CreatePlayerObject(CLayer* layer, int32_t player)
{
    RollbackGameState& g = g_RollbackGame;
    Log("Creating player object for player %d.\n", player);
    if (g.playerObject < 0)
    {
        Log("If player objects are created manually, make sure they are managed or multiplayer may not work "
            "correctly.\n");
        return;
    }
    if (!Object_Exists(g.playerObject))
    {
        Log("Could not find the provided player object: %d.\n", g.playerObject);
        return;
    }
    if (!g_CurrentRoom) return;
    CInstance* inst = g_CurrentRoom->AddInstanceOnLayer(layer, g.playerObject, 0, 0);
    if (!inst) return;
    // An unmanaged object is reported but still used, so the rest of the setup runs for it too.
    if (!(inst->m_Instflags & INSTANCE_MANAGED)) Report("Player objects must be managed when running multiplayer games.");
    // Replaces the -1 that the connected or running event put there. The disconnected event uses
    // this id to find and destroy the instance.
    g.players[player] = inst->i_id;
    GCTempRoot root(inst);
    InfoFields f{inst};
    auto it = g.playerInfos.find(player);
    const RollbackPlayerInfo* info = it == g.playerInfos.end() ? nullptr : &it->second;
    // Missing info is normal with a single player or in sync test mode, where player 1 is then
    // called "local player 1". Otherwise the gap is reported and player_name stays unset.
    if (info)
        f.Text("player_name", info->name.c_str());
    else if (g.playerCount == 1 || g.sessionMode == 1)
        f.Text("player_name", ("local player " + std::to_string(player)).c_str());
    else
        Report("Failed to get user info for player_id %d.", player);
    f.Int("player_id", player);
    f.Flag("player_local", player == g.localPlayer);
    AddInfoFields(f, info);
    // Stays undefined for a player without valid preferences, so player_prefs exists on the
    // instance in either case.
    RValue prefs = RValue_Undefined();
    auto p = g.playerPrefs.find(player);
    if (p != g.playerPrefs.end() && p->second.valid) Rollback_DecodePrefs(&p->second, &prefs);
    f.Set("player_prefs", prefs);
    // The player variables are set before both dispatches, so handlers can already read them.
    // INSTANCE_CREATED goes up between the two.
    Event_Dispatch(inst, inst, 14, 0);
    inst->m_Instflags |= INSTANCE_CREATED;
    Event_Dispatch(inst, inst, 0, 0);
}

// ---- the callbacks -------------------------------------------------------------------------

uint8_t* CopyBlock(const uint8_t* bytes, size_t n)
{
    // At least one byte is requested, so a null result means a failed allocation and not an empty
    // input. The caller owns the copy.
    auto* b = (uint8_t*)MemMgr_AllocNoClear(n ? n : 1);
    if (b && n) memcpy(b, bytes, n);
    return b;
}

void RaiseMessages(std::vector<std::string>* messages)
{
    // Save and load collect their messages in a list, and they are reported here once the state
    // work is complete. The list is emptied so that it can be used again.
    for (const std::string& m : *messages) Report("%s", m.c_str());
    messages->clear();
}

class GameCallbacks final : public RollbackGameCallbacks
{
  public:
    int32_t SaveGameState(uint8_t** block, int32_t* length, uint8_t** ids, int32_t* idsLength) override
    {
        std::vector<std::string> messages;
        // The frame number is handed over with the state; LoadGameState later takes its frame from
        // the matching load.
        Rollback_SaveState(g_RollbackGame.currentFrame, block, length, ids, idsLength, &messages);
        if (g_RollbackSession)
        {
            std::vector<CInstance*> list;
            Rollback_CollectInstances(&list);
            // Slot 12 holds the size of the saved block in bytes and slot 13 the number of
            // instances collected.
            g_RollbackSession->statistics.counters[12] = *length;
            g_RollbackSession->statistics.counters[13] = (int32_t)list.size();
        }
        RaiseMessages(&messages);
        return 1;
    }
    int32_t CompressState(const uint8_t* block, int32_t length, uint8_t** out, int32_t* outLength) override
    {
        *out = nullptr;
        *outLength = 0;
        if (!block || length <= 0) return 0;
        // compressBound gives the worst case for this length, so compress2 cannot run out of room.
        // n goes in as the capacity and comes back as the size written, and just that part is
        // copied out.
        uLongf n = compressBound((uLong)length);
        std::vector<uint8_t> tmp(n);
        if (compress2(tmp.data(), &n, block, (uLong)length, Z_DEFAULT_COMPRESSION) != Z_OK || n == 0) return 0;
        *out = CopyBlock(tmp.data(), n);
        *outLength = (int32_t)n;
        return *out ? 1 : 0;
    }
    int32_t LoadGameState(const uint8_t* block, int32_t length, const uint8_t* ids, int32_t idsLength) override
    {
        std::vector<std::string> messages;
        uint64_t frame = 0;
        int32_t room = -1;
        // When the load fails, the frame counters and the stored generator keep their values; the
        // messages are reported in either case.
        if (Rollback_LoadState(block, length, ids, idsLength, &frame, &room, &messages))
        {
            // The three frame values have to move together, since Rollback_AdvanceFrame counts on
            // from currentFrame: after loading frame 120, the next frame to finish leaves them at
            // 121.
            g_RollbackGame.currentFrame = frame;
            Run_SetSimulationFrame((int64_t)frame);
            g_InstanceRollbackFrame = (int64_t)frame;
            // The generator the block carried is the game's now.
            Random_SaveState(&g_RollbackGame.gameRandom);
        }
        RaiseMessages(&messages);
        return 1;
    }
    int32_t DecompressState(const uint8_t* block, int32_t length, uint8_t** out, int32_t* outLength) override
    {
        *out = nullptr;
        *outLength = 0;
        if (!block || length <= 0) return 0;
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return 0;
        std::vector<uint8_t> tmp;
        z.next_in = const_cast<Bytef*>(block);
        z.avail_in = (uInt)length;
        int rc = Z_OK;
        // A small stream can claim any size: the inflated state is capped.
        constexpr size_t kMax = 256u << 20;
        // Each pass adds 64 KiB, inflates into it and trims what was not used. For 100000 bytes
        // the first pass fills 65536, the second writes 34464 and leaves avail_out at 31072, so
        // the size ends at 100000. next_out is set anew in each pass because the resize can move
        // the buffer. Input that stops early makes inflate return an error once it can get no
        // further, which ends the loop.
        while (rc == Z_OK && tmp.size() < kMax)
        {
            const size_t at = tmp.size();
            tmp.resize(at + 65536);
            z.next_out = tmp.data() + at;
            z.avail_out = 65536;
            rc = inflate(&z, Z_NO_FLUSH);
            tmp.resize(at + 65536 - z.avail_out);
        }
        inflateEnd(&z);
        // Z_STREAM_END is the one code that proves a complete stream. Truncated or damaged input,
        // or a stream stopped by the cap, ends with another code and gives no block.
        if (rc != Z_STREAM_END || tmp.empty()) return 0;
        *out = CopyBlock(tmp.data(), tmp.size());
        *outLength = (int32_t)tmp.size();
        return *out ? 1 : 0;
    }
    void LogGameState(const char* fileName, const uint8_t* block, int32_t length) override
    {
        g_ConsoleOutput.Output("--------------------------\n");
        Rollback_PrintStateSummary(block, length);
        g_ConsoleOutput.Output("\n");
        std::string dump, line;
        char hex[4];
        // A byte takes three characters, which with the terminator fills hex exactly. Full rows of
        // 32 bytes go to the console and into dump at once. A block of 40 bytes prints one row in
        // the loop and leaves 8 bytes in line for the code after it.
        for (int32_t i = 0; i < length; ++i)
        {
            snprintf(hex, sizeof hex, "%02x ", block[i]);
            line += hex;
            if ((i + 1) % 32 == 0)
            {
                line += "\n";
                g_ConsoleOutput.Output("%s", line.c_str());
                dump += line;
                line.clear();
            }
        }
        dump += line + "\n";
        line += "\n--------------------------\n";
        g_ConsoleOutput.Output("%s", line.c_str());
        // The dump also goes to its file in the save area, for comparing afterwards.
        if (fileName && *fileName && !strchr(fileName, '/'))
            LoadSave_WriteFile(fileName, dump.data(), (int32_t)dump.size());
    }
    void DiffGameStates(const uint8_t* base, int32_t baseLength, const uint8_t* rollback,
                        int32_t rollbackLength) override
    {
        RollbackDiffContext ctx;
        Rollback_DiffStates(&ctx, base, baseLength, rollback, rollbackLength);
    }
    uint8_t* AllocStateBuffer(int32_t size) override
    {
        auto* b = (uint8_t*)MemMgr_Alloc(size > 0 ? (size_t)size : 1);
        if (!b) Report("Memory allocation failed: Attempting to allocate %llu bytes", (unsigned long long)size);
        return b;
    }
    void FreeStateBuffer(uint8_t* block) override
    {
        if (block) Rollback_FreeBlock(block);
    }
    // Frames that the session asks for go through the same function as the live frame, so both
    // read their inputs from the session and change the state in the same way.
    void AdvanceFrame() override { Rollback_AdvanceFrame(); }
    int32_t OnRollbackEvent(const RollbackEvent* event) override;
    int32_t ArePlayersReady() override { return Rollback_ArePlayersReady(); }
};
GameCallbacks s_callbacks;

void SetStatus(int32_t player, const char* status)
{
    // A lookup with find, because operator[] would create an empty info record for a player who
    // has none.
    auto it = g_RollbackGame.playerInfos.find(player);
    if (it != g_RollbackGame.playerInfos.end()) it->second.status = status;
}

// Turns a session event into state changes, a log line and, unless raise is cleared, a script
// event that carries the struct built here. Running, wait and player joined are handled internally
// and raise nothing. The events that stop the game still reach scripts, because Rollback_StopGame
// just sets flags.
int32_t GameCallbacks::OnRollbackEvent(const RollbackEvent* e)
{
    RollbackGameState& g = g_RollbackGame;
    RValue pv;
    CScriptObject* param = Struct_CreateEmpty(&pv);
    if (!param) return 1;
    GCTempRoot root(param);
    InfoFields f{param};
    bool raise = true;
    switch (e->code)
    {
    case ROLLBACK_EVENT_CONNECTED:
        Log("Connected to player %d.\n", e->u.connected.player);
        // -1 reserves the seat of a player who has no instance yet. Rollback_CreatePlayerObjects
        // goes by the keys of this map, so the entry must exist before it runs.
        g.players[e->u.connected.player] = -1;
        f.Int("player_id", e->u.connected.player);
        break;
    case ROLLBACK_EVENT_SYNCHRONIZING:
        // Logged for the first step alone: a total of 5 prints 20%, and a total of 0 prints 0%
        // instead of dividing by it. Scripts still get the event for each step.
        if (e->u.synchronizing.count == 1)
            Log("Synchronizing with player %d, progress: %d%%\n", e->u.synchronizing.player,
                e->u.synchronizing.total ? 100 / e->u.synchronizing.total : 0);
        f.Int("player_id", e->u.synchronizing.player);
        f.Int("count", e->u.synchronizing.count);
        f.Int("total", e->u.synchronizing.total);
        break;
    case ROLLBACK_EVENT_SYNCHRONIZED:
        Log("Synchronized with player %d.\n", e->u.synchronized.player);
        f.Int("player_id", e->u.synchronized.player);
        break;
    case ROLLBACK_EVENT_RUNNING:
    {
        Log("Game is running! You are player %u.\n", (unsigned)g.localPlayer);
        raise = false;
        // In sync test mode all players are local, so each gets an entry: a playerCount of 3 gives
        // the keys 0, 1 and 2.
        if (!g.lateJoin) g.players[g.localPlayer] = -1;
        if (g.sessionMode == 1)
            for (int32_t n = 0; n < g.playerCount; ++n) g.players[n] = -1;
        // In mode 2 the blocks are sized when the seat is assigned, as the player count comes with
        // that event.
        if (g.sessionMode == 0 || g.sessionMode == 1) RollbackInput_SizeBlocks(g.playerCount);
        g.running = 1;
        Run_SetSimulationFrame((int64_t)g.currentFrame);
        if (!g.lateJoin)
        {
            // The game's generator is the active one inside the service.
            Random_SetSeedHigh(0);
            // Updates already ran while the game waited to start, so instances may have animated
            // by differing amounts. Setting the image index back gives the first simulated frame a
            // known image.
            std::vector<CInstance*> list;
            Rollback_CollectInstances(&list);
            for (CInstance* inst : list) inst->i_imageindex = 0;
        }
        break;
    }
    case ROLLBACK_EVENT_DISCONNECTED:
    {
        const int32_t p = e->u.disconnected.player;
        Log("Disconnected from player %u.\n", (unsigned)p);
        auto it = g.players.find(p);
        if (it != g.players.end())
        {
            // A negative id means that no instance was made. The lookup can also fail for an
            // instance that is already gone, and then just the seat entry is removed.
            if (it->second >= 0)
                if (CInstance* inst = VM_FindInstanceById(it->second)) Instance_Destroy(inst);
            g.players.erase(p);
        }
        SetStatus(p, "DISCONNECTED");
        f.Int("player_id", p);
        break;
    }
    case ROLLBACK_EVENT_WAIT:
    {
        raise = false;
        // The wait comes in frames and becomes microseconds: 3 frames at 60 frames per second give
        // 3 * 1000000 / 60 = 50000.
        const double fps = g_GameTimer.GetFPS();
        // A frame rate of 0 would divide by zero: no wait.
        if (fps > 0) s_waitUntil = Timing_Time() + (int64_t)((double)e->u.wait.frames * 1000000.0 / fps);
        break;
    }
    case ROLLBACK_EVENT_INTERRUPTED:
        Log("Connection to player %u interrupted, timeout: %d\n", (unsigned)e->u.interrupted.player,
            e->u.interrupted.timeout);
        SetStatus(e->u.interrupted.player, "INTERRUPTED");
        f.Int("player_id", e->u.interrupted.player);
        f.Int("timeout", e->u.interrupted.timeout);
        break;
    case ROLLBACK_EVENT_RESUMED:
        Log("Connection to player %u resumed.\n", (unsigned)e->u.resumed.player);
        SetStatus(e->u.resumed.player, "RESUMED");
        f.Int("player_id", e->u.resumed.player);
        break;
    case ROLLBACK_EVENT_GAME_FULL:
        Log("Game is full!\n");
        Rollback_StopGame();
        break;
    case ROLLBACK_EVENT_SEAT_ASSIGNED:
        Log("Server says you are player %d of total %d players.\n", e->u.seat.player, e->u.seat.players);
        // Puts the game at a defined start: high seed 0 and frame 0, or the frame given for a late
        // join. A startFrame of 300 sets lateJoin and currentFrame to 300, while a negative one
        // means an ordinary start.
        Random_SetSeedHigh(0);
        g.currentFrame = 0;
        if (e->u.seat.startFrame >= 0)
        {
            g.lateJoin = 1;
            g.currentFrame = (uint64_t)e->u.seat.startFrame;
        }
        g.localPlayer = e->u.seat.player;
        // Sizes the records: a count outside the supported players is not taken.
        g.playerCount = e->u.seat.players >= 1 && e->u.seat.players <= 4 ? e->u.seat.players : g.playerCount;
        g.seatAssigned = 1;
        if (g_RollbackSession)
        {
            // The delay, the latency and the player's own preferences may have been set before
            // there was a seat. They were kept in the game state until now, and this is where they
            // reach the session.
            g_RollbackSession->SetInputDelay(g.inputDelay);
            g_RollbackSession->SetExtraLatency(g.extraLatency);
            if (g.ownPrefsWanted && g.ownPrefs.valid)
                g_RollbackSession->SendPreferences(g.ownPrefs.data, g.ownPrefs.size);
        }
        RollbackInput_SizeBlocks(g.playerCount);
        f.Int("player_id", e->u.seat.player);
        f.Int("num_players", e->u.seat.players);
        break;
    case ROLLBACK_EVENT_CLIENT_VERSION:
        Log("Client version unsupported\n");
        Rollback_StopGame();
        break;
    case ROLLBACK_EVENT_PROTOCOL_VERSION:
    {
        // The event's text array need not end in a zero, so the copy is one byte larger and is
        // terminated here before it is printed.
        char text[sizeof e->u.protocol.text + 1];
        memcpy(text, e->u.protocol.text, sizeof e->u.protocol.text);
        text[sizeof e->u.protocol.text] = 0;
        Log("Unsupported protocol version. Error: %s\n", text);
        Rollback_StopGame();
        break;
    }
    case ROLLBACK_EVENT_GAME_ENDED:
    {
        char text[sizeof e->u.ended.text + 1];
        memcpy(text, e->u.ended.text, sizeof e->u.ended.text);
        text[sizeof e->u.ended.text] = 0;
        Log("The game has ended. Error: %s\n", text);
        // The protection of managed instances ends at once, and they return to the collision trees
        // before scripts see the event. The session itself stays until the next hook call.
        g_ManagedObjectGuard.rollbackActive = false;
        Run_SetRollbackActive(0);
        Collision_IncludeManaged();
        Rollback_StopGame();
        break;
    }
    case ROLLBACK_EVENT_CHAT:
    {
        char text[ROLLBACK_CHAT_MAX + 1];
        memcpy(text, e->u.chat.text, ROLLBACK_CHAT_MAX);
        text[ROLLBACK_CHAT_MAX] = 0;
        // Target -1 addresses all players; other values name one player.
        if (e->u.chat.target == -1)
            Log("Received chat message from player %d to everyone: \"%s\".\n", e->u.chat.sender, text);
        else
            Log("Received chat message from player %d to %d: \"%s\".\n", e->u.chat.sender, e->u.chat.target, text);
        f.Text("message", text);
        f.Int("from", e->u.chat.sender);
        f.Int("to", e->u.chat.target);
        break;
    }
    case ROLLBACK_EVENT_PREFERENCES:
    {
        const int32_t p = e->u.preferences.player;
        Log("Preferences set for player %d.\n", p);
        RollbackPlayerPrefs prefs;
        const int32_t size = e->u.preferences.size;
        // The limit keeps the copy inside the record. With a size outside it nothing is stored, so
        // preferences received earlier for this player stay in place.
        if (size >= 0 && size <= ROLLBACK_PREFS_MAX)
        {
            prefs.size = size;
            prefs.valid = 1;
            memcpy(prefs.data, e->u.preferences.data, (size_t)size);
            g.playerPrefs[p] = prefs;
        }
        RValue decoded = RValue_Undefined();
        if (prefs.valid) Rollback_DecodePrefs(&prefs, &decoded);
        f.Set("preferences", decoded);
        f.Int("player_id", p);
        break;
    }
    case ROLLBACK_EVENT_LATENCY:
        Log("Latency too high, not allowed to join game.\n");
        Rollback_StopGame();
        break;
    case ROLLBACK_EVENT_PLAYER_JOINED:
    {
        Log("Player %d joined the game.\n", e->u.joined.player);
        raise = false;
        // The player gets no placeholder in the players map first: CreatePlayerObject adds the
        // entry together with the instance id.
        CLayer* layer = g_CurrentRoom ? Layer_FindByName(g_CurrentRoom, PlayerLayerName()) : nullptr;
        if (layer)
            CreatePlayerObject(layer, e->u.joined.player);
        else
            Report("Could not get the layer to create players. You should pass layer name to the "
                   "rollback_define_player function or create Instances layer.");
        break;
    }
    default: break;
    }
    if (raise)
    {
        // Scripts see the session's event code unchanged as rollback_event_id. The parameter gets
        // its lasting root before the temporary one ends with this function.
        g.eventId = (uint64_t)e->code;
        SetEventParam(param);
        Event_DispatchAll(7, 78);
    }
    return 1;
}
} // namespace

// ---- the manager ---------------------------------------------------------------------------

RollbackGameCallbacks* Rollback_GetCallbacks()
{
    return &s_callbacks;
}

void Rollback_ShowMessage(const char*) {}

CScriptObject* Struct_CreateEmpty(RValue* out)
{
    return InfoStruct_New(out);
}

void Rollback_StopGame()
{
    // Just raises flags, because the caller may be a session callback or a script inside a
    // simulated frame. Rollback_AdvanceFrame tests stopped after its update and leaves the frame
    // uncounted, and the next Rollback_FrameHook call does the real teardown.
    g_RollbackGame.stopped = 1;
    g_RollbackGame.running = 0;
}

// Ends the game but keeps its configuration. The fields copied into fresh survive, such as input
// delay, player object, layer and the start options; the others return to their defaults, so
// players, seat and the own preferences have to be set up again.
void Rollback_ResetGameState()
{
    RollbackGameState& g = g_RollbackGame;
    if (g_RollbackSession || g.created) RollbackLog_Printf("Resetting the game state\n");
    delete g_RollbackSession;
    g_RollbackSession = nullptr;
    // Has to come before the state is replaced: the assignment would overwrite the pointer and
    // leave its garbage collector root behind.
    SetEventParam(nullptr);
    RollbackGameState fresh;
    fresh.inputDelay = g.inputDelay;
    fresh.extraLatency = g.extraLatency;
    fresh.playerObject = g.playerObject;
    fresh.playerLayer = g.playerLayer;
    fresh.displayEvents = g.displayEvents;
    fresh.randomInput = g.randomInput;
    fresh.manualStart = g.manualStart;
    fresh.lateJoinAllowed = g.lateJoinAllowed;
    fresh.gameRandom = g.gameRandom;
    g = fresh;
    s_waitUntil = 0;
    Run_SetFrameHook(nullptr);
    g_InstanceDeferManagedDestroy = false;
    Run_SetSimulationFrame(-1);
    g_InstanceRollbackFrame = 0;
    g_InstanceConfirmedFrame = 0;
}

void Rollback_CreatePlayerObjects()
{
    RollbackGameState& g = g_RollbackGame;
    Log("Creating %d player objects in room.\n", (int32_t)g.players.size());
    CLayer* layer = g_CurrentRoom ? Layer_FindByName(g_CurrentRoom, PlayerLayerName()) : nullptr;
    if (!layer)
    {
        Report("Could not get the layer to create players. You should pass layer name to the "
               "rollback_define_player function or create Instances layer.");
        return;
    }
    // The numbers are copied first because CreatePlayerObject writes to the map and runs game
    // events, which can add or remove players while a loop over the map is still going.
    std::vector<int32_t> numbers;
    for (const auto& [n, id] : g.players) numbers.push_back(n);
    for (int32_t n : numbers) CreatePlayerObject(layer, n);
}

namespace
{
// Declared ahead because CheckValue and CheckMembers call each other.
void CheckMembers(CScriptObject* walked, CScriptObject* obj, const std::unordered_set<int32_t>& ids,
                  std::unordered_set<const void*>* visited, int depth);

// Follows a value through nested structs and arrays and logs handles to instances that are not in
// ids. The visited set ends cycles and keeps shared containers from being walked twice, and the
// depth limit bounds the recursion. Other instances are not entered. The values themselves are not
// changed here.
void CheckValue(CScriptObject* walked, const char* name, const RValue* v, const std::unordered_set<int32_t>& ids,
                std::unordered_set<const void*>* visited, int depth)
{
    if (depth > ROLLBACK_MAX_DEPTH) return;
    // With ids holding 100001 and 100002, a handle to 100005 is logged under the name of the
    // variable that leads to it.
    if (v->kind == RVK_Ref && Ref_Code(*v) == 0x4000001 && !ids.count(Ref_Index(*v)))
        Log("Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
            "creating the object in a different room. This reference will be replaced with 'undefined' in "
            "Rollback state.\n",
            name);
    else if (v->kind == RVK_Struct && v->pObj && v->pObj != walked && v->pObj->m_objectKind != OBJK_Instance &&
             visited->insert(v->pObj).second)
        CheckMembers(walked, v->pObj, ids, visited, depth + 1);
    else if (v->kind == RVK_Array && v->pArr && visited->insert(v->pArr).second)
        for (int32_t i = 0; i < v->pArr->length; ++i)
            CheckValue(walked, name, &v->pArr->items[i], ids, visited, depth + 1);
}

void CheckMembers(CScriptObject* walked, CScriptObject* obj, const std::unordered_set<int32_t>& ids,
                  std::unordered_set<const void*>* visited, int depth)
{
    obj->ForEachMember([&](int32_t id, RValue* v) { CheckValue(walked, Variable_GetName(id), v, ids, visited, depth); });
}
} // namespace

void Rollback_CheckPersistentReferences()
{
    // Persistent instances outlive a room change and can carry handles to instances that did not,
    // so they are the ones walked, against the ids of all collected instances. visited is shared
    // by the walks: a struct reachable from two instances is examined once, under the first.
    std::vector<CInstance*> list;
    Rollback_CollectInstances(&list);
    std::unordered_set<int32_t> ids;
    for (CInstance* i : list) ids.insert(i->i_id);
    std::unordered_set<const void*> visited;
    for (CInstance* i : list)
        if ((i->m_Instflags & INSTANCE_PERSISTENT)) CheckMembers(i, i, ids, &visited, 0);
}

// Answers 1 when there is nothing to wait for: the game runs already, or no player is connected.
// Otherwise each player needs an info record and an avatar sprite larger than 1 x 1; an avatar of
// exactly that size counts as not ready, while the 64 x 64 placeholder passes.
int32_t Rollback_ArePlayersReady()
{
    RollbackGameState& g = g_RollbackGame;
    if (g.running || g.players.empty()) return 1;
    if (g.playerInfos.empty()) return 0;
    for (const auto& [n, id] : g.players)
    {
        auto it = g.playerInfos.find(n);
        if (it == g.playerInfos.end()) return 0;
        CSprite* s = Sprite_Get(it->second.avatarSprite);
        if (!s || (s->m_width <= 1 && s->m_height <= 1)) return 0;
    }
    return 1;
}

// Simulates one frame and returns 1 when it is complete or 0 when it was cut short. The order is
// fixed: inputs, update, agreement on a room change, frame counters, the room change itself, and
// EndFrame. The session hears of EndFrame just for frames that got through all of it.
int32_t Rollback_AdvanceFrame()
{
    RollbackGameState& g = g_RollbackGame;
    if (!g_RollbackSession) return 0;
    // The session writes the inputs of the frame straight into the combined block, so the block
    // must already be sized for the player count. The split has to follow before the update, which
    // may read the inputs.
    ByteBlock* combined = RollbackInput_CurrentCombined();
    int32_t flags = 0;
    if (g_RollbackSession->ReadFrameInputs(ByteBlock_Data(combined), ByteBlock_Size(combined), &flags) != 0)
        return 0;
    RollbackInput_SplitFrame();
    Run_UpdateForRollback();
    // The update runs game code, which can leave the game. The frame is then neither counted nor
    // ended.
    if (g.stopped || !g_RollbackSession) return 0;
    if (RoomChangePending())
    {
        // A room change goes ahead once the session has accepted this frame as a synchronised one.
        // If it refuses, the request is dropped and currentFrame does not move, so the same frame
        // runs again and game code can ask again.
        if (g_RollbackSession->MarkSyncFrame(true) != 0)
        {
            RollbackLog_Printf("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                               (long)g.currentFrame, g_PendingRoomCode);
            g_PendingRoomCode = -1;
            return 0;
        }
        RollbackLog_Printf("Success sync_on_frame: %ld, change room to %d.\n", (long)g.currentFrame,
                           g_PendingRoomCode);
    }
    // The counters move before the room switch, so the events of the new room already run under
    // the new frame number. Finishing frame 120 makes it 121 here.
    ++g.currentFrame;
    Run_SetSimulationFrame((int64_t)g.currentFrame);
    g_InstanceRollbackFrame = (int64_t)g.currentFrame;
    g_InstanceConfirmedFrame = g_RollbackSession->CurrentFrame();
    if (RoomChangePending())
    {
        // When the switch goes through, references are checked first, then the player objects are
        // made, and the start event comes last so that its handlers find the players in the new
        // room.
        if (Run_RoomSwitchForRollback()) return 0;
        Rollback_CheckPersistentReferences();
        Rollback_CreatePlayerObjects();
        RaiseStartEvent(false, false);
    }
    // The room code and the start event have run since the last test, so the pointer is tested
    // again before use.
    if (!g_RollbackSession) return 0;
    g_RollbackSession->EndFrame();
    return 1;
}

// Handles one live frame. Until the game runs this is an ordinary update with managed instances
// locked. Afterwards it sends the start event once, creates the pending players, hands the local
// input to the session and advances.
void Rollback_RunFrame()
{
    RollbackGameState& g = g_RollbackGame;
    Run_InputForRollback();
    if (!g.running)
    {
        // Nothing is simulated by the session yet, so a change to a managed instance at this stage
        // would not be part of the shared game.
        ManagedReadOnly guard("Managed object can't be changed before the game has started");
        Run_UpdateForRollback();
        return;
    }
    if (!g.startEventSent)
    {
        // Marked before the event, so the early return below cannot cause a second start event. If
        // a handler asks for a room change, this call ends here and playersPending keeps its value
        // for the next one.
        g.startEventSent = 1;
        RaiseStartEvent(true, g.lateJoin);
        if (RoomChangePending()) return;
    }
    if (g.playersPending)
    {
        g.playersPending = 0;
        Rollback_CheckPersistentReferences();
        // A late joiner skips this and makes no player objects of its own at this point.
        if (!g.lateJoin) Rollback_CreatePlayerObjects();
    }
    if (g.localPlayer >= 0 && g_RollbackSession)
    {
        // A nonzero result means that the session did not take the input. The frame is then not
        // simulated and a later call samples afresh.
        ByteBlock* local = RollbackInput_Sample();
        if (g_RollbackSession->MergeLocalInput(g.localPlayer, ByteBlock_Data(local), ByteBlock_Size(local)) != 0)
            return;
    }
    Rollback_AdvanceFrame();
}

// One runner frame of a rollback game: teardown if the game was stopped, then service, simulation,
// drawing and collection.
void Rollback_FrameHook(void*)
{
    RollbackGameState& g = g_RollbackGame;
    // The session is deleted here, where none of its functions is running. The return matters,
    // because the reset has just removed both the session and this hook.
    if (g.stopped)
    {
        Rollback_ResetGameState();
        RollbackInput_ClearMock();
        return;
    }
    if (!g_RollbackSession) return;
    Run_FrameBeginForRollback();
    bool run = true;
    {
        // The service can load a state and run frames again, so it needs the game's generator as
        // much as the live frame does. The inner block ends before the drawing, which therefore
        // draws its random numbers from the runner's generator.
        GameRandomScope game;
        g_RollbackSession->Service();
        // The session is serviced during a wait too; just the simulation and the drawing pause.
        // The deadline is cleared in the first call that finds it passed, and that call already
        // runs a frame.
        if (s_waitUntil)
        {
            if (Timing_Time() < s_waitUntil)
                run = false;
            else
                s_waitUntil = 0;
        }
        if (run) Rollback_RunFrame();
    }
    if (run)
    {
        ManagedReadOnly guard("Managed object can't be changed during the draw event");
        Run_DrawForRollback();
    }
    // Collection happens during a wait as well, with the game's generator active again and without
    // the draw guard.
    GameRandomScope game;
    Run_CollectForRollback();
}

// ---- player information and preferences ---------------------------------------------------

namespace
{
// A filled circle of radius 32 in the current drawing colour, centred in 64 x 64.
int32_t MakeAvatarPlaceholder()
{
    const int32_t index = Sprite_AddEmpty(nullptr);
    CSprite* s = Sprite_Get(index);
    if (!s) return index;
    const uint32_t c = GR_GetDrawColour();
    // The buffer starts as zeros, so pixels that the loop skips keep alpha 0 and stay transparent.
    std::vector<uint8_t> px(64 * 64 * 4, 0);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
        {
            // The distance is measured from the centre of the pixel. The corner pixel 0, 0 lies
            // 31.5 away on both axes, and 1984.5 exceeds 1024, so it is skipped. The pixel at x 0,
            // y 32 gives 992.5 and is filled.
            const float dx = (float)x + 0.5f - 32.0f, dy = (float)y + 0.5f - 32.0f;
            if (dx * dx + dy * dy > 32.0f * 32.0f) continue;
            uint8_t* p = &px[(size_t)(y * 64 + x) * 4];
            // The low byte of the colour goes into the first channel: 0x0000ff becomes 255, 0, 0
            // with alpha 255.
            p[0] = (uint8_t)(c & 0xff);
            p[1] = (uint8_t)((c >> 8) & 0xff);
            p[2] = (uint8_t)((c >> 16) & 0xff);
            p[3] = 255;
        }
    s->LoadFromPixels(px.data(), 64, 64, 1, 0, false, false, 0, 0, false);
    return index;
}
} // namespace

void Rollback_AddPlayerInfo(int32_t player, bool guest)
{
    RollbackPlayerInfo& info = g_RollbackGame.playerInfos[player];
    info.name = "player " + std::to_string(player);
    info.avatarUrl.clear();
    // The 64 x 64 placeholder is large enough for Rollback_ArePlayersReady, so a local game does
    // not wait for an avatar.
    info.avatarSprite = MakeAvatarPlaceholder();
    info.status = "JOINED";
    info.guest = guest ? 1 : 0;
    info.userId.clear();
}

bool Rollback_EncodePrefs(const RValue* value, RollbackPlayerPrefs* out)
{
    std::vector<uint8_t> bytes;
    std::vector<std::string> messages;
    Rollback_WriteStandaloneValue(value, &bytes, &messages);
    for (const std::string& m : messages) g_ConsoleOutput.Output("%s\n", m.c_str());
    // The record holds 800 bytes: a longer encoding is refused, the old one kept.
    if (bytes.size() > (size_t)ROLLBACK_PREFS_MAX) return false;
    RollbackPlayerPrefs p;
    p.valid = 1;
    p.size = (int32_t)bytes.size();
    if (!bytes.empty()) memcpy(p.data, bytes.data(), bytes.size());
    *out = p;
    return true;
}

void Rollback_DecodePrefs(const RollbackPlayerPrefs* prefs, RValue* out)
{
    *out = RValue_Undefined();
    // A missing, invalid or badly sized record decodes to undefined. The size is tested here
    // because it tells the reader how many bytes of data it may use.
    if (!prefs || !prefs->valid || prefs->size < 0 || prefs->size > ROLLBACK_PREFS_MAX) return;
    std::vector<std::string> messages;
    Rollback_ReadStandaloneValue(prefs->data, prefs->size, out, &messages);
    for (const std::string& m : messages) g_ConsoleOutput.Output("%s\n", m.c_str());
}

// ---- builtins ------------------------------------------------------------------------------

namespace
{
// The macro contains a return, so it fits just functions that return void. The name has to be a
// string literal, since it is joined to the message at compile time.
#define ROLLBACK_BEFORE(name)                                                                                          \
    if (g_RollbackGame.created)                                                                                        \
    {                                                                                                                  \
        VM_Error(name " must be called before rollback_create_game and rollback_join_game.");                        \
        return;                                                                                                        \
    }

RValue Bool(bool b)
{
    RValue v = RValue_Real(b ? 1 : 0);
    v.kind = RVK_Bool;
    return v;
}

void SetResult(RValue& result, const RValue& v)
{
    // Some builtins set the result twice, first to a fallback and then to the real value. A
    // counted value has to be released before it is overwritten, or its reference would be lost.
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = v;
}

void F_use_manual_start(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    ROLLBACK_BEFORE("rollback_use_manual_start");
    g_RollbackGame.manualStart = 1;
}

void F_use_late_join(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    ROLLBACK_BEFORE("rollback_use_late_join");
    g_RollbackGame.lateJoinAllowed = 1;
}

void F_chat(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (g_RollbackGame.sessionMode == 2 && !g_RollbackGame.seatAssigned)
    {
        VM_Error("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                 "rollback_game_info event.");
        return;
    }
    if (argc >= 1) (void)VXGS(args, 0);
    if (argc >= 2) (void)VXGI32(args, 1);
}

void F_use_player_prefs(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ROLLBACK_BEFORE("rollback_use_player_prefs");
    // Set even when the encoding below fails, so rollback_set_player_prefs can still supply a
    // smaller value later.
    g_RollbackGame.ownPrefsWanted = 1;
    if (argc >= 1 && !Rollback_EncodePrefs(&args[0], &g_RollbackGame.ownPrefs))
        VM_Error("rollback_use_player_prefs failed to set the preferences.");
}

void F_set_player_prefs(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RollbackGameState& g = g_RollbackGame;
    if (!g.ownPrefsWanted)
    {
        VM_Error("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
        return;
    }
    if (g.running)
    {
        VM_Error("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    RollbackPlayerPrefs prefs;
    if (argc < 1 || !Rollback_EncodePrefs(&args[0], &prefs))
    {
        VM_Error("rollback_set_player_prefs failed to set the preferences.");
        return;
    }
    // A local session takes preferences at once, a mode 2 session just after its seat is assigned.
    // Until then they stay in ownPrefs, from where creating the game or the seat event sends them.
    const bool send = g_RollbackSession && (g.sessionMode != 2 || g.seatAssigned);
    if (!send)
    {
        g.ownPrefs = prefs;
        return;
    }
    if (g_RollbackSession->SendPreferences(prefs.data, prefs.size) != 0)
        VM_Error("rollback_set_player_prefs failed to set the preferences.");
}

void F_get_player_prefs(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RollbackGameState& g = g_RollbackGame;
    if (!g.ownPrefsWanted)
    {
        VM_Error("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
        return;
    }
    const int32_t player = argc >= 1 ? VXGI32(args, 0) : g.localPlayer;
    RValue out = RValue_Undefined();
    // Before the seat is assigned, the player's own preferences have not been sent and exist in
    // ownPrefs alone. In the other cases the map filled by the preferences event answers, and a
    // player without an entry gives undefined.
    if (g.sessionMode == 2 && !g.seatAssigned && player == g.localPlayer && g.ownPrefs.valid)
        Rollback_DecodePrefs(&g.ownPrefs, &out);
    else
    {
        auto it = g.playerPrefs.find(player);
        if (it != g.playerPrefs.end() && it->second.valid) Rollback_DecodePrefs(&it->second, &out);
    }
    SetResult(result, out);
}

void F_define_player(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t object = argc >= 1 ? VXGI32(args, 0) : -1;
    // Once a game exists, naming the same object again is accepted, so code that runs a second
    // time raises no error. A different object is refused.
    if (g_RollbackGame.created && object != g_RollbackGame.playerObject)
    {
        VM_Error("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    if (argc >= 2 && args[1].kind == RVK_String) g_RollbackGame.playerLayer = VXGS(args, 1);
    g_RollbackGame.playerObject = object;
}

// The definition a value names: a struct (instances too), or the first instance of
// an object or an instance by number or handle.
bool ResolveDefinition(const RValue* v, RValue* out)
{
    if (v->kind == RVK_Struct)
    {
        if (!v->pObj) return false;
        *out = *v;
        return true;
    }
    const bool number = v->kind == RVK_Number || v->kind == RVK_Int32 || v->kind == RVK_Int64 || v->kind == RVK_Bool;
    const bool handle = v->kind == RVK_Ref && (Ref_Code(*v) == 0x1000000 || Ref_Code(*v) == 0x4000001);
    if (!number && !handle) return false;
    // A number or handle without an instance gives false, and the define builtins then leave the
    // inputs as they are.
    CInstance* inst = Instance_FindFirstOfObjectQuiet((int32_t)RValue_ToInt64(v));
    if (!inst) return false;
    *out = Struct_Value(inst);
    return true;
}

void F_define_input(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ROLLBACK_BEFORE("rollback_define_input");
    RValue def;
    if (argc >= 1 && ResolveDefinition(&args[0], &def)) RollbackInput_Define(&def);
}

void F_define_mock_input(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ROLLBACK_BEFORE("rollback_define_mock_input");
    RValue def;
    if (argc < 2 || !ResolveDefinition(&args[1], &def)) return;
    const double p = args[0].kind == RVK_Number ? args[0].val : RValue_ToReal(&args[0]);
    // p == p is false for NaN, and the range test keeps the cast defined. 2.9 becomes player 2;
    // NaN and 1e12 become player 0.
    RollbackInput_DefineMock(p == p && p > -2147483648.0 && p < 2147483648.0 ? (int32_t)p : 0, &def);
}

void F_define_input_frame_delay(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t frames = argc >= 1 ? VXGI32(args, 0) : 0;
    // Stored as well as applied: the value survives a reset and is sent again when a seat is
    // assigned.
    g_RollbackGame.inputDelay = frames;
    if (g_RollbackSession) g_RollbackSession->SetInputDelay(frames);
}

void F_define_extra_network_latency(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t value = argc >= 1 ? VXGI32(args, 0) : 0;
    g_RollbackGame.extraLatency = value;
    if (g_RollbackSession) g_RollbackSession->SetExtraLatency(value);
}

// Puts the runner into rollback mode: managed instances are guarded and leave the ordinary
// collision trees, the seed is locked, and created closes the builtins that must come before the
// game. rollback_leave_game undoes the guard, the runner flag and the collision change.
void SetCreatedFlags()
{
    g_ManagedObjectGuard.rollbackActive = true;
    Run_SetRollbackActive(1);
    Collision_ExcludeManaged();
    g_RollbackGame.created = 1;
    g_RandomSeedReadOnly = true;
}

void F_create_game(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RollbackGameState& g = g_RollbackGame;
    // A second game over a live one would leak the session and its hook.
    if (g_RollbackSession) return;
    const int32_t count = argc >= 1 ? VXGI32(args, 0) : 1;
    // A count outside 1 to 4 is reported once the game is made with it: the
    // report may throw, and the game goes on. The per-player records grow with
    // the count, so beyond ROLLBACK_MAX_LOCAL_PLAYERS (or below 1) none is made.
    const bool outOfRange = count < 1 || count > 4;
    // Tested before any flag is set. A count of 0 or 17 ends here with the error, while 5 makes
    // the game and has its report follow later.
    if (count < 1 || count > ROLLBACK_MAX_LOCAL_PLAYERS)
    {
        VM_Error("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", count);
        return;
    }
    auto reportRange = [&]
    {
        if (outOfRange)
            VM_Error("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", count);
    };
    SetCreatedFlags();
    // A leave without a game left the stop behind: the new game must not meet it.
    g.stopped = 0;
    if (self && self->m_objectKind == OBJK_Instance &&
        !(static_cast<CInstance*>(self)->m_Instflags & INSTANCE_MANAGED))
        g_ConsoleOutput.Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    if (const char* api = Parameter_GetValue("api_env"); api && *api)
    {
        // defaultApi is a plain pointer, so the text needs storage that outlives this call. c_str
        // is taken after the assignment, which can move the string's buffer.
        static std::string s_api;
        s_api = api;
        g_RollbackHosts.defaultApi = s_api.c_str();
    }
    if (const char* fe = Parameter_GetValue("frontend_env"); fe && *fe)
    {
        static std::string s_front;
        s_front = fe;
        g_RollbackHosts.defaultGameServer = s_front.c_str();
    }
    g.playerCount = count;
    // No second argument, or a true one, selects the sync test, mode 1. With false, one player
    // gives mode 0, the single player game, and two or more give mode 2, the network game.
    g.sessionMode = (argc < 2 || VXGB(args, 1)) ? 1 : (count == 1 ? 0 : 2);
    if (argc >= 3) (void)VXGS(args, 2);
    RollbackInput_DefineDefault();
    if (g.sessionMode == 2)
    {
        reportRange();
        VM_Error("Multiplayer rollback is only supported in the zephyrweb target.");
        return;
    }
    g_RollbackSession = RollbackSession::Create();
    const bool prefsValid = g.ownPrefs.valid;
    if (g.sessionMode == 0)
    {
        g_ConsoleOutput.Output("Starting in single player mode.\n");
        if (g.displayEvents) Rollback_ShowMessage("Starting in single player mode.");
        g_RollbackSession->StartLocal(&s_callbacks, g.manualStart, g.ownPrefsWanted);
        Run_SetFrameHook(Rollback_FrameHook);
        g.localPlayer = 0;
        Rollback_AddPlayerInfo(0, false);
        RollbackPlayerDesc desc{0, 1};
        int32_t handle = -1;
        g_RollbackSession->RegisterPlayer(&desc, &handle);
        if (prefsValid && g_RollbackSession->SendPreferences(g.ownPrefs.data, g.ownPrefs.size) != 0)
            VM_Error("rollback_create_game failed to set the default player preferences.");
        return;
    }
    g_ConsoleOutput.Output("Starting in local synctest mode, all events will fire twice.\n");
    if (g.displayEvents) Rollback_ShowMessage("Starting in local synctest mode, all events will fire twice.");
    // The session needs the size of one input record up front, which is why
    // RollbackInput_DefineDefault runs before this point.
    g_RollbackSession->StartSyncTest(&s_callbacks, "", count, RollbackInput_GetSize(), g.manualStart,
                                     g.ownPrefsWanted);
    g_RollbackSession->SetRandomInput(g.randomInput);
    Run_SetFrameHook(Rollback_FrameHook);
    // Rollback_ResetGameState switches this off again when the game ends.
    g_InstanceDeferManagedDestroy = true;
    g.localPlayer = 0;
    bool prefsFailed = false;
    for (int32_t n = 0; n < count; ++n)
    {
        Rollback_AddPlayerInfo(n, n != 0);
        // Numbers in the descriptor start at 1 while the info records start at 0: for n = 2 the
        // descriptor is 1, 3.
        RollbackPlayerDesc desc{n == 0 ? 0 : 1, n + 1};
        int32_t handle = -1;
        g_RollbackSession->RegisterPlayer(&desc, &handle);
        if (prefsValid && g_RollbackSession->SendPreferencesFor(g.ownPrefs.data, g.ownPrefs.size, n) != 0)
            prefsFailed = true;
    }
    // Both reports wait until the loop is done. An error can leave this function, and raised
    // inside the loop it would keep the remaining players from being registered.
    reportRange();
    if (prefsFailed) VM_Error("rollback_create_game failed to set the default player preferences.");
}

void F_join_game(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetResult(result, Bool(false));
    SetCreatedFlags();
    g_ConsoleOutput.Output("Warning: You can only join multiplayer games in the zephyrweb target.\n");
}

void F_start_game(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Has no effect without a session or once the game is running, so repeated calls are harmless
    // to the state.
    if (g_RollbackSession && !g_RollbackGame.running) g_RollbackSession->RequestStart();
}

void F_leave_game(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // The guard and the collision change are undone at once, so the rest of the calling event
    // meets managed instances as ordinary ones. The session stays until the next hook call.
    g_ManagedObjectGuard.rollbackActive = false;
    Run_SetRollbackActive(0);
    Collision_IncludeManaged();
    Rollback_StopGame();
}

// The player an input or info call means: its argument, else the caller's
// "player_id" (0 with the message when it has none).
int32_t CallerPlayer(CScriptObject* self, int32_t argc, RValue* args, const char* builtin)
{
    if (argc >= 1) return VXGI32(args, 0);
    RValue* id = self ? self->FindMemberByName("player_id") : nullptr;
    if (!id)
    {
        VM_Error("Could not find player_id on this instance, you need to pass it in to %s().", builtin);
        return 0;
    }
    const double d = id->kind == RVK_Number ? id->val : RValue_ToReal(id);
    return d == d && d > -2147483648.0 && d < 2147483648.0 ? (int32_t)d : 0;
}

void F_get_input(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // The fallback is set before the check, so the result is defined even if the error below
    // leaves the function.
    SetResult(result, Struct_Value(nullptr));
    if (!g_RollbackGame.running)
    {
        VM_Error("Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    const int32_t player = CallerPlayer(self, argc, args, "rollback_get_input");
    RValue out = RValue_Undefined();
    RollbackInput_Decode(player, g_RollbackGame.sessionMode == 1, &out);
    SetResult(result, out);
}

void F_get_info(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    SetResult(result, Struct_Value(nullptr));
    if (!g_RollbackGame.running)
    {
        VM_Error("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    const int32_t n = CallerPlayer(self, argc, args, "rollback_get_info");
    RValue out;
    CScriptObject* info = Struct_CreateEmpty(&out);
    if (!info) return;
    GCTempRoot root(info);
    // The result now refers to the struct, so the fields added below appear in it. A player number
    // out of range returns the struct empty.
    SetResult(result, out);
    RollbackGameState& g = g_RollbackGame;
    // Player numbers start at 0: a playerCount of 2 accepts 0 and 1.
    if (n < 0 || n >= g.playerCount)
    {
        VM_Error("Info player_id %d is out of range.", n);
        return;
    }
    InfoFields f{info};
    auto it = g.playerInfos.find(n);
    if (it != g.playerInfos.end())
    {
        f.Text("player_name", it->second.name.c_str());
        AddInfoFields(f, &it->second);
    }
    else if (g.playerCount == 1 || g.sessionMode == 1)
        f.Text("player_name", ("local player " + std::to_string(n)).c_str());
    else
        VM_Error("Failed to get user info for player_id %d.", n);
}

void F_use_random_input(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const bool on = argc >= 1 ? VXGB(args, 0) : false;
    g_RollbackGame.randomInput = on ? 1 : 0;
    if (g_RollbackSession) g_RollbackSession->SetRandomInput(on);
}

void F_display_events(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Without an argument the messages are turned on, whereas rollback_use_random_input without
    // one turns its option off.
    g_RollbackGame.displayEvents = argc >= 1 ? (VXGB(args, 0) ? 1 : 0) : 1;
}

void F_sync_on_frame(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    bool ok = false;
    // MarkSyncFrame answers 0 on success, which becomes true for scripts. Without a session the
    // result is false.
    if (g_RollbackSession) ok = g_RollbackSession->MarkSyncFrame(false) == 0;
    SetResult(result, Bool(ok));
}
#undef ROLLBACK_BEFORE
} // namespace

// Several of these builtins test argc themselves and fall back to a default, so a missing argument
// is handled in the function and not here.
void InitMultiplayerFunctions()
{
    Function_Add("rollback_use_manual_start", F_use_manual_start, 0, false);
    Function_Add("rollback_use_late_join", F_use_late_join, 0, false);
    Function_Add("rollback_chat", F_chat, 2, false);
    Function_Add("rollback_use_player_prefs", F_use_player_prefs, 1, false);
    Function_Add("rollback_set_player_prefs", F_set_player_prefs, 1, false);
    Function_Add("rollback_get_player_prefs", F_get_player_prefs, 1, false);
    Function_Add("rollback_define_player", F_define_player, 1, false);
    Function_Add("rollback_define_input", F_define_input, 1, false);
    Function_Add("rollback_define_mock_input", F_define_mock_input, 1, false);
    Function_Add("rollback_define_input_frame_delay", F_define_input_frame_delay, 1, false);
    Function_Add("rollback_define_extra_network_latency", F_define_extra_network_latency, 1, false);
    Function_Add("rollback_create_game", F_create_game, 1, false);
    Function_Add("rollback_join_game", F_join_game, 1, false);
    Function_Add("rollback_start_game", F_start_game, 1, false);
    Function_Add("rollback_leave_game", F_leave_game, 1, false);
    Function_Add("rollback_get_input", F_get_input, 1, false);
    Function_Add("rollback_get_info", F_get_info, 1, false);
    Function_Add("rollback_use_random_input", F_use_random_input, 1, false);
    Function_Add("rollback_display_events", F_display_events, 1, false);
    Function_Add("rollback_sync_on_frame", F_sync_on_frame, 1, false);
}

void Rollback_EndRunner()
{
    // The reset must come before the state is wiped: it deletes the session and releases the root
    // of the event struct, whose pointer the wipe would lose.
    Rollback_ResetGameState();
    // A relaunch starts with none of this game's settings either.
    g_RollbackGame = RollbackGameState{};
    // The world is going away: managed instances join the trees of the next run
    // without a rebuild now.
    g_CollisionRebuildExcludeMask &= ~INSTANCE_MANAGED;
    g_ManagedObjectGuard = ManagedObjectGuard{};
    Run_SetRollbackActive(0);
    // Lifts the seed lock set by SetCreatedFlags, which the reset above leaves in place.
    g_RandomSeedReadOnly = false;
    RollbackInput_InitStatics();
}
