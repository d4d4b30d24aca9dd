// Rollback input: the game declares once which inputs matter (a struct of labels
// to key codes); that becomes a definition with a fixed bit layout. Each frame the
// local devices are sampled into a small bit block, the blocks of all players go
// through the session, and one player's block is decoded back into a struct of
// named values with "_pressed" and "_released" against the previous frame.
//
// Bit layout: the entries in key-code order take consecutive bit ranges from bit
// 0; bit i is bit (i & 7) of byte i >> 3; within a range the value is stored most
// significant bit first. Widths: controller axes (32785..32788) 9 bits, analogue
// buttons (32775, 32776) 8, mouse room x/y (40960, 40961) 32, mouse window x/y
// (40962, 40963) 14, everything else 1.
//
// One player's input must fit the 30 bytes of a GameInput record: a definition
// that needs more is refused and the old one kept.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr int32_t ROLLBACK_KEY_MOUSE_ROOM_X = 40960;
inline constexpr int32_t ROLLBACK_KEY_MOUSE_ROOM_Y = 40961;
inline constexpr int32_t ROLLBACK_KEY_MOUSE_WINDOW_X = 40962;
inline constexpr int32_t ROLLBACK_KEY_MOUSE_WINDOW_Y = 40963;
inline constexpr int32_t ROLLBACK_KEY_WHEEL_UP = 40964;
inline constexpr int32_t ROLLBACK_KEY_WHEEL_DOWN = 40965;
inline constexpr int32_t ROLLBACK_MAX_INPUT_BYTES = 30;

struct RollbackInputEntry
{
    std::string name;
    int32_t code = 0;
};

// An owned byte block (zero-filled whenever its size changes).
struct ByteBlock
{
    std::unique_ptr<uint8_t[]> data;
    int32_t size = 0;
};
void ByteBlock_Resize(ByteBlock* block, int32_t size);
inline uint8_t* ByteBlock_Data(ByteBlock* block)
{
    return block->data.get();
}
inline int32_t ByteBlock_Size(const ByteBlock* block)
{
    return block->size;
}

struct RollbackInputState
{
    std::vector<RollbackInputEntry> definition;                         // sorted by key code
    int32_t inputSize = 0;                                              // bytes of one player's frame input
    std::unordered_map<int32_t, std::vector<RollbackInputEntry>> mocks; // in definition order
    ByteBlock local;
    std::vector<ByteBlock> current, previous;    // one per player
    ByteBlock previousCombined, currentCombined; // players x input size
    int32_t blockPlayers = 0;
    int32_t axisWidth = 9, analogueWidth = 8, windowMouseWidth = 14;
};
extern RollbackInputState g_RollbackInput;

void RollbackInput_InitStatics();
// The bits a key code takes.
int32_t RollbackInput_Width(int32_t code);
bool RollbackInput_CompareKeycode(const RollbackInputEntry& a, const RollbackInputEntry& b);
// Replaces the definition from a struct value (reports through VM_Error after the
// new definition is in place; an empty one or one over 30 bytes keeps the old).
void RollbackInput_Define(const RValue* definition);
void RollbackInput_DefineMock(int32_t player, const RValue* definition);
void RollbackInput_DefineDefault();
int32_t RollbackInput_GetSize();
void RollbackInput_SizeBlocks(int32_t players);
ByteBlock* RollbackInput_Sample();
ByteBlock* RollbackInput_CurrentCombined();
ByteBlock* RollbackInput_PreviousCombined();
void RollbackInput_SplitFrame();
// The decoded struct of one player into *out (what it held is released).
void RollbackInput_Decode(int32_t player, bool syncTest, RValue* out);
void RollbackInput_ClearMock();

// Bit helpers of the layout (bounded by the block's size).
void RollbackInput_WriteBits(uint8_t* block, int32_t size, int32_t at, int32_t width, uint32_t value);
uint32_t RollbackInput_ReadBits(const uint8_t* block, int32_t size, int32_t at, int32_t width);
// The encodings, saturating (a value out of range or NaN takes the nearer end).
uint32_t RollbackInput_EncodeAxis(float value);
uint32_t RollbackInput_EncodeButton(float value);
