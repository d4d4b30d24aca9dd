// Game controllers: one CGamepad record per slot. Slot 0 is the key-mapped arcade
// controller (8 buttons, 2 axes, fed by its reader through Gamepad_ArcadeState;
// it is never reported connected), slots 1..4 the
// platform's controllers, read once a frame (Gamepad_Update, from the live input
// update) through the host's controller interface (g_GamepadHostOps: SDL's game
// controllers in --window runs; without it no controller is ever listed).
//
// A slot changes from disconnected to connected when a listed controller first
// takes it, and back when the controller is no longer listed; each change posts
// one "gamepad discovered" or "gamepad lost" system event with its "pad_index".
//
// Codes: below 0x8000 a raw index; bit 0x1000 on a button query reads an axis as
// a button (0x2000 its negative half); bit 0x8000 on an axis query inverts it and
// 0x1000 reads a button as an axis. Script constants 0x8001.. map through
// Gamepad_MapButtonCode and Gamepad_MapAxisCode by the slot's controller kind.
//
// Mapping strings are in SDL's game-controller format (GUID, name, element:value
// items); the mapping list is read from "gamecontrollerdb.txt" (save area first,
// then the bundle) when the gamepad builtins are registered, and each mapping of
// the list is also handed to the host, which lets SDL use it.
#pragma once
#include <cstdint>

inline constexpr int32_t GAMEPAD_STAGING_BUTTONS = 26;
inline constexpr int32_t GAMEPAD_STAGING_AXES = 4;
inline constexpr int32_t GAMEPAD_ELEMENTS = 40;

// One controller as the host reads it this frame, in the staging layout.
struct GamepadReading
{
    int64_t id = 0;   // the host's identity of the controller
    int32_t kind = 0; // 0 unrecognised, 1 standard profile, 2 extended
    char description[512] = {};
    float buttons[GAMEPAD_STAGING_BUTTONS] = {};
    float axes[GAMEPAD_STAGING_AXES] = {};
};

// The host's controllers.
struct GamepadHostOps
{
    int32_t (*count)() = nullptr;                                  // controllers listed now
    bool (*read)(int32_t position, GamepadReading* out) = nullptr; // false: skip this position
    void (*addMapping)(const char* mapping) = nullptr;             // an SDL mapping string
};
extern GamepadHostOps g_GamepadHostOps;

struct GamepadElement
{
    int32_t kind = 0; // 0 unmapped, 1 axis, 2 button, 3 hat
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0; // bit 0 positive half, bit 1 negative half, bit 2 inverted
};

struct GamepadMapping
{
    GamepadMapping* next = nullptr;
    char* guid = nullptr; // owned
    char* name = nullptr; // owned
    int32_t platform = 0;
    int32_t fromList = 0;
    GamepadElement elements[GAMEPAD_ELEMENTS];
    ~GamepadMapping();
};

class CGamepad
{
  public:
    CGamepad(int32_t buttons, int32_t axes);
    ~CGamepad();
    CGamepad(const CGamepad&) = delete;
    CGamepad& operator=(const CGamepad&) = delete;

    void Resize(int32_t buttons, int32_t axes);
    void Reset();
    void Update(const float* buttons, const float* axes);
    void SetConnected(bool state);
    void SetDescription(const char* text);
    int32_t ButtonCount() const { return connected ? buttonCount : 0; }
    int32_t AxisCount() const { return connected ? axisCount : 0; }
    int32_t HatCount() const { return connected ? hatCount : 0; }
    bool ButtonIsDown(int32_t code) const;
    bool ButtonWasPressed(int32_t code) const;
    bool ButtonWasReleased(int32_t code) const;
    float ButtonValue(int32_t code) const;
    float AxisValue(int32_t code) const;
    // Controllers here have no hats.
    int32_t HatValue(int32_t) const { return 0; }
    void SetVibration(float left, float right);
    // Attaches a parsed mapping (the old one is freed unless it is from the list).
    void SetMapping(GamepadMapping* mapping);

    bool connected = false;
    int64_t controller = 0; // the host's id of the controller in the slot (0 none)
    bool hasController = false;
    int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
    float* previousButtons = nullptr;
    float* currentButtons = nullptr;
    float* currentAxes = nullptr;
    float* previousAxes = nullptr;
    GamepadMapping* mapping = nullptr;
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0.0f;
    float vibration[2] = {};
    char description[512] = {};
    int32_t kind = 0; // the controller kind of slots 1..4

  private:
    // The current or previous value of a button code (an axis half with 0x1000).
    float Value(int32_t code, bool previous) const;
};

void Gamepad_Init();
void Gamepad_Quit();
void Gamepad_SetCount(int32_t count);
int32_t Gamepad_GetCount();
CGamepad* Gamepad_Get(int32_t slot); // null outside the table
void Gamepad_Update();
// A restarted game hears of the controllers already connected: "gamepad
// discovered" again for each connected slot.
void Gamepad_RepostConnected();
bool Gamepad_IsSupported();
int32_t Gamepad_MapButtonCode(int32_t device, int32_t code);
int32_t Gamepad_MapAxisCode(int32_t device, int32_t code);

// ---- mapping strings ---------------------------------------------------------------------
// A new mapping, or null when the text has no GUID and name.
GamepadMapping* GamepadMapping_Parse(const char* text);
// The text form (a new MemoryManager block).
char* GamepadMapping_ToText(const GamepadMapping* mapping);
// Parses a mapping file's lines into the list; the number added.
int32_t GamepadMapping_AddFile(const char* text);
GamepadMapping* GamepadMapping_List();
void GamepadMapping_FreeList();

// The arcade controller's reader: the state bit of one button or stick direction
// went down or up. Buttons: 0x20 button 0, 0x80 1, 0x10 2, 0x40 3, 0x100 4,
// 0x200 5, 0x400 6, 0x800 7 (1 down, 0 up); the stick: 0x2 right and 0x8 left on
// axis 0, 0x1 up and 0x4 down on axis 1 (+1 and -1 while held). Slot 0 takes the
// values at the next Gamepad_Update.
void Gamepad_ArcadeState(int32_t state, bool down);
