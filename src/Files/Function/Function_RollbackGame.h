// The game side of rollback multiplayer: the one game-state record, the callbacks
// the backends talk to, the frame hook that replaces the runner's update and draw
// while a game exists, the handling of backend events (script event 78), the
// player objects, and the twenty rollback builtins (InitMultiplayerFunctions).
//
// The game's random generator is kept apart from the runner's: it is swapped in
// around every update and swapped out for the draw (RAII, so an error in an
// update leaves neither generator swapped).
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Variable.h"

#include <cstdint>
#include <map>
#include <string>

class RollbackSession;
class RollbackGameCallbacks;

struct RollbackPlayerInfo
{
    std::string name, avatarUrl;
    int32_t avatarSprite = -1;
    std::string status;
    uint8_t guest = 0;
    std::string userId;
};

struct RollbackPlayerPrefs
{
    int32_t size = 0;
    uint8_t valid = 0;
    uint8_t data[800] = {};
};

struct RollbackGameState
{
    uint8_t playersPending = 1;
    uint8_t startEventSent = 0;
    uint8_t created = 0;
    uint8_t stopped = 0;
    uint8_t seatAssigned = 0;
    uint8_t running = 0;
    uint8_t lateJoin = 0;
    int32_t playerCount = 0;
    std::map<int32_t, int32_t> players;
    std::map<int32_t, RollbackPlayerInfo> playerInfos;
    int32_t localPlayer = -1;
    // kept across a reset
    int32_t inputDelay = 0;
    int32_t extraLatency = 0;
    int32_t playerObject = -1;
    std::string playerLayer;
    int32_t sessionMode = 3;
    uint8_t displayEvents = 1;
    uint8_t randomInput = 1;
    uint8_t manualStart = 0;
    uint8_t lateJoinAllowed = 0;
    // not kept
    uint8_t ownPrefsWanted = 0;
    RollbackPlayerPrefs ownPrefs;
    std::map<int32_t, RollbackPlayerPrefs> playerPrefs;
    uint64_t currentFrame = 0;
    uint64_t eventId = 0;
    CScriptObject* eventParam = nullptr; // rooted while held
    CRandomState gameRandom{};
};
extern RollbackGameState g_RollbackGame;
extern RollbackSession* g_RollbackSession;


RollbackGameCallbacks* Rollback_GetCallbacks();
void Rollback_FrameHook(void* context);
void Rollback_RunFrame();
int32_t Rollback_AdvanceFrame();
void Rollback_StopGame();
void Rollback_ResetGameState();
void Rollback_ShowMessage(const char* text);
void Rollback_CreatePlayerObjects();
void Rollback_CheckPersistentReferences();
int32_t Rollback_ArePlayersReady();
void Rollback_AddPlayerInfo(int32_t player, bool guest);
bool Rollback_EncodePrefs(const RValue* value, RollbackPlayerPrefs* out);
void Rollback_DecodePrefs(const RollbackPlayerPrefs* prefs, RValue* out);
CScriptObject* Struct_CreateEmpty(RValue* out);

void InitMultiplayerFunctions();
// The end of a run: the game reset and every setting back to its start value.
void Rollback_EndRunner();
