// Rollback input definitions, sampling, the blocks and decoding (see the header).
#include "Files/Rollback/Rollback_Input.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_Input.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

// Turns live keyboard, mouse and controller state into small bit-packed blocks and back into
// script structs. A definition, kept sorted by code, fixes the bit layout; sampling writes the
// entries in that order and decoding reads them with the same running offset, so both depend on
// the same list and widths. Blocks of several players lie end to end in the combined buffers and
// are split into per-player current and previous blocks before decoding. All of it shares this one
// state object, so the definition has to be set before the blocks are sized, and the blocks sized
// before frames are split.
RollbackInputState g_RollbackInput;

namespace
{
// The four controller codes that give a signed position. They also lie inside the IsPad range, so
// callers must test for them before treating a pad code as a plain button.
bool IsAxis(int32_t code)
{
    return code >= 32785 && code <= 32788;
}
// The two controller buttons read as a pressure value and not as one held bit. Like the axes, they
// are a subset of the IsPad range.
bool IsAnalogue(int32_t code)
{
    return code == 32775 || code == 32776;
}
bool IsPad(int32_t code)
{
    return code >= 32769 && code <= 32788;
}

// The first connected controller: the one every controller code reads.
CGamepad* FirstPad()
{
    for (int32_t i = 0; i < Gamepad_GetCount(); ++i)
        if (CGamepad* p = Gamepad_Get(i); p && p->connected) return p;
    return nullptr;
}
// Must search in the same order as FirstPad, so that the slot used for mapping codes belongs to
// the controller being read. It returns -1 exactly when FirstPad finds none, and callers use the
// slot only after checking the pad.
int32_t FirstPadSlot()
{
    for (int32_t i = 0; i < Gamepad_GetCount(); ++i)
        if (CGamepad* p = Gamepad_Get(i); p && p->connected) return i;
    return -1;
}

// Converts the raw mouse position to room coordinates and returns one of the two. The result is
// signed, as a room position can be negative.
int32_t RoomMouse(bool y)
{
    int32_t rx = 0, ry = 0;
    GR_Window_ToRoom(y ? 0 : IO_GetRawMouseX(0), y ? IO_GetRawMouseY(0) : 0, &rx, &ry, true);
    return y ? ry : rx;
}

// Visits the codes of one member (a real, or the reals of an array); true for
// each code, false once for a member that is neither.
template <class F> void ForEachCode(const RValue& v, F&& code, bool* bad)
{
    const uint32_t k = RValue_Kind(v);
    if (k == RVK_Number || k == RVK_Int32 || k == RVK_Int64 || k == RVK_Bool)
    {
        // RValue_ToReal takes a pointer to a mutable value, so it is given a copy and the
        // definition itself stays const.
        RValue c = v;
        code(Real_ToInt32(RValue_ToReal(&c)));
    }
    else if (k == RVK_Array && v.pArr)
    {
        for (int32_t i = 0; i < v.pArr->length; ++i)
        {
            const RValue& e = v.pArr->items[i];
            const uint32_t ek = RValue_Kind(e);
            if (ek == RVK_Number || ek == RVK_Int32 || ek == RVK_Int64 || ek == RVK_Bool)
            {
                RValue c = e;
                code(Real_ToInt32(RValue_ToReal(&c)));
            }
            else
                *bad = true;
        }
    }
    else
        *bad = true;
}
} // namespace

// Keeps the contents when the size is unchanged; any change of size replaces the buffer with a
// zeroed one and does not carry old bytes over. A negative size is treated as 0, which leaves the
// block without a buffer.
void ByteBlock_Resize(ByteBlock* block, int32_t size)
{
    if (!block || block->size == size) return;
    if (size < 0) size = 0;
    block->data.reset(size ? new uint8_t[(size_t)size] : nullptr);
    block->size = size;
    if (size) memset(block->data.get(), 0, (size_t)size);
}

// Assigning a fresh state drops the definition, mocks and blocks together, so the load factor of
// the mock table has to be set again afterwards.
void RollbackInput_InitStatics()
{
    g_RollbackInput = RollbackInputState{};
    g_RollbackInput.mocks.max_load_factor(1.0f);
}

// Gives the number of bits a code takes in a frame. Sample, Decode and the size computed in
// RollbackInput_Define all rely on it; if the widths changed between them, each entry after the
// first affected one would be read from the wrong offset.
int32_t RollbackInput_Width(int32_t code)
{
    const RollbackInputState& s = g_RollbackInput;
    if (code >= 40960)
    {
        if (code == ROLLBACK_KEY_MOUSE_ROOM_X || code == ROLLBACK_KEY_MOUSE_ROOM_Y) return 32;
        if (code == ROLLBACK_KEY_MOUSE_WINDOW_X || code == ROLLBACK_KEY_MOUSE_WINDOW_Y)
            return s.windowMouseWidth;
        return 1;
    }
    if (IsAxis(code)) return s.axisWidth;
    if (IsAnalogue(code)) return s.analogueWidth;
    return 1;
}

// Orders entries by code alone. Sorting with it makes the bit layout follow from the codes and not
// from the order in which the struct lists its members.
bool RollbackInput_CompareKeycode(const RollbackInputEntry& a, const RollbackInputEntry& b)
{
    return a.code < b.code;
}

// Reads a struct whose members are a code or an array of codes and builds the sorted list and its
// byte size. An array gives one entry per code, all under the member's name. Input that is not a
// struct, or has no members, is reported and leaves the current definition in place.
void RollbackInput_Define(const RValue* definition)
{
    RollbackInputState& s = g_RollbackInput;
    CScriptObject* obj = definition && RValue_Kind(*definition) == RVK_Struct ? definition->pObj : nullptr;
    if (!obj || !obj->m_members)
    {
        VM_Error("Empty input definition.");
        return;
    }
    // Built apart and committed whole before any report: the report throws, and
    // the size must always be the size of the list Sample writes.
    std::vector<RollbackInputEntry> list;
    std::set<int32_t> seen;
    // Summed in 64 bits so that a very long array cannot overflow the total before the limit is
    // checked.
    int64_t total = 0;
    std::string firstError;
    char text[512];
    obj->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            const char* name = Variable_GetName(id);
            if (!name) name = "";
            bool bad = false;
            ForEachCode(
                *cell,
                [&](int32_t code)
                {
                    // insert tells whether the code was already present. Only the first problem is
                    // kept, and it is reported at the end, after the list and the size have been
                    // stored.
                    if (!seen.insert(code).second && firstError.empty())
                    {
                        snprintf(text, sizeof text,
                                 "Input definition contains constant %d twice which is not allowed.", code);
                        firstError = text;
                    }
                    total += RollbackInput_Width(code);
                    g_ConsoleOutput.Output(
                        "Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", name, code,
                        (int)total);
                    list.push_back({name, code});
                },
                &bad);
            if (bad && firstError.empty())
            {
                snprintf(text, sizeof text,
                         "Input definition with label %s is not a real value or array of reals.", name);
                firstError = text;
            }
        });
    // Rounds up to whole bytes: 33 bits give (33 + 7) / 8 = 5, while 32 bits give 4.
    const int64_t bytes = (total + 7) / 8;
    if (bytes > ROLLBACK_MAX_INPUT_BYTES)
    {
        VM_Error("Input definition needs %d bytes per frame, more than the %d a frame input holds; the old "
                 "definition is kept.",
                 (int)bytes, ROLLBACK_MAX_INPUT_BYTES);
        return;
    }
    // Must happen before the list is stored, since Sample and Decode walk it as it stands. The
    // stable sort keeps entries with equal codes in the order they were collected.
    std::stable_sort(list.begin(), list.end(), RollbackInput_CompareKeycode);
    s.definition = std::move(list);
    s.inputSize = (int32_t)bytes;
    if (!firstError.empty()) VM_Error("%s", firstError.c_str());
}

// Stores a separate list of codes for one player, replacing an earlier one. Mock entries are never
// packed into bits; Decode reads the devices directly for them, so this list is neither sorted nor
// measured.
void RollbackInput_DefineMock(int32_t player, const RValue* definition)
{
    CScriptObject* obj = definition && RValue_Kind(*definition) == RVK_Struct ? definition->pObj : nullptr;
    if (!obj || !obj->m_members)
    {
        VM_Error("Empty mock input definition for player_id %d.", player);
        return;
    }
    std::vector<RollbackInputEntry> list;
    bool nonReal = false;
    obj->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            const char* name = Variable_GetName(id);
            if (!name) name = "";
            const uint32_t k = RValue_Kind(*cell);
            if (k != RVK_Number) nonReal = true;
            RValue c = *cell;
            const int32_t code = Real_ToInt32(RValue_ToReal(&c));
            g_ConsoleOutput.Output(
                "Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", name, code,
                player);
            list.push_back({name, code});
        });
    // Stored before the report for the same reason as in RollbackInput_Define: the error throws,
    // and nothing after it would run.
    g_RollbackInput.mocks[player] = std::move(list);
    if (nonReal) VM_Error("Mock definition contains non-real value.");
}

// Fills in a keyboard layout only when no definition exists, so one set by a script is never
// overwritten.
void RollbackInput_DefineDefault()
{
    RollbackInputState& s = g_RollbackInput;
    if (!s.definition.empty()) return;
    s.definition = {{"w", 87}, {"a", 65},     {"s", 83},  {"d", 68},    {"z", 90},    {"x", 88},
                    {"c", 67}, {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    std::stable_sort(s.definition.begin(), s.definition.end(), RollbackInput_CompareKeycode);
    // Twelve keys of one bit each need (12 + 7) / 8 = 2 bytes. Both the count and the size must be
    // changed together with the list above.
    s.inputSize = (12 + 7) / 8;
}

int32_t RollbackInput_GetSize()
{
    return g_RollbackInput.inputSize;
}

// Sizes the local block, one current and one previous block per player, and the two combined
// blocks that hold all players. It uses the present inputSize, so it has to be called again after
// a new definition. Blocks whose size stays the same keep their contents.
void RollbackInput_SizeBlocks(int32_t players)
{
    RollbackInputState& s = g_RollbackInput;
    if (players < 0) players = 0;
    s.blockPlayers = players;
    ByteBlock_Resize(&s.local, s.inputSize);
    s.current.resize((size_t)players);
    s.previous.resize((size_t)players);
    for (ByteBlock& b : s.current)
        ByteBlock_Resize(&b, s.inputSize);
    for (ByteBlock& b : s.previous)
        ByteBlock_Resize(&b, s.inputSize);
    ByteBlock_Resize(&s.previousCombined, players * s.inputSize);
    ByteBlock_Resize(&s.currentCombined, players * s.inputSize);
}

// Writes the value with its highest bit first, while bits within a byte count from the lowest.
// Writing value 2 with width 2 at bit 3 sets bit 3 and leaves bit 4, so the byte becomes 8. Bits
// are only ever set, so the target must be zeroed beforehand. Bits past the end of the block are
// dropped.
void RollbackInput_WriteBits(uint8_t* block, int32_t size, int32_t at, int32_t width, uint32_t value)
{
    for (int32_t k = 0; k < width; ++k)
    {
        const int32_t bit = at + k;
        if (bit < 0 || (bit >> 3) >= size) return;
        if ((value >> (width - 1 - k)) & 1u) block[bit >> 3] |= (uint8_t)(1u << (bit & 7));
    }
}

// The inverse of RollbackInput_WriteBits: the first bit read becomes the highest of the result.
// Positions outside the block read as 0, so a short or empty block gives released buttons and not
// a stray read.
uint32_t RollbackInput_ReadBits(const uint8_t* block, int32_t size, int32_t at, int32_t width)
{
    uint32_t v = 0;
    for (int32_t k = 0; k < width; ++k)
    {
        const int32_t bit = at + k;
        const bool set = bit >= 0 && (bit >> 3) < size && ((block[bit >> 3] >> (bit & 7)) & 1u);
        v = (v << 1) | (set ? 1u : 0u);
    }
    return v;
}

namespace
{
// Clamps to 0..hi and drops the fraction. The comparison is negated so that NaN ends up at 0,
// because converting NaN to an integer is undefined.
uint32_t Saturate(double v, double hi)
{
    if (!(v > 0)) return 0; // NaN too
    if (v >= hi) return (uint32_t)hi;
    return (uint32_t)v;
}
} // namespace

// Maps -1..1 to 0..500, with the centre at 250. For example, 0.5 gives 1.5 x 250 = 375, which
// Decode turns back into 375 / 500 x 2 - 1 = 0.5.
uint32_t RollbackInput_EncodeAxis(float value)
{
    return Saturate(((double)value + 1.0) * 500.0 * 0.5, 500);
}

// Maps 0..1 to 0..250, so half pressure gives 125 and Decode returns 125 / 250 = 0.5.
uint32_t RollbackInput_EncodeButton(float value)
{
    return Saturate((double)value * 250.0, 250);
}

// Packs the present device state into the local block, one entry after another in definition
// order. The returned pointer refers to the shared state, so the next call overwrites its
// contents.
ByteBlock* RollbackInput_Sample()
{
    RollbackInputState& s = g_RollbackInput;
    ByteBlock_Resize(&s.local, s.inputSize);
    uint8_t* out = ByteBlock_Data(&s.local);
    // Needed because writing only sets bits: without it a key held in the last sample would still
    // appear held after its release.
    if (out) memset(out, 0, (size_t)s.local.size);
    CGamepad* pad = FirstPad();
    const int32_t slot = FirstPadSlot();
    int32_t c = 0;
    for (const RollbackInputEntry& e : s.definition)
    {
        const int32_t w = RollbackInput_Width(e.code);
        uint32_t v = 0;
        const int32_t code = e.code;
        if (code >= 40960)
        {
            switch (code)
            {
            // The room position keeps all 32 bits, so a negative coordinate survives the cast to
            // unsigned and back to int32_t in Decode.
            case ROLLBACK_KEY_MOUSE_ROOM_X: v = (uint32_t)RoomMouse(false); break;
            case ROLLBACK_KEY_MOUSE_ROOM_Y: v = (uint32_t)RoomMouse(true); break;
            case ROLLBACK_KEY_MOUSE_WINDOW_X: v = (uint32_t)IO_GetRawMouseX(0) & 0x3FFF; break;
            case ROLLBACK_KEY_MOUSE_WINDOW_Y: v = (uint32_t)IO_GetRawMouseY(0) & 0x3FFF; break;
            case ROLLBACK_KEY_WHEEL_UP: v = IO_MouseWheelUp(0); break;
            case ROLLBACK_KEY_WHEEL_DOWN: v = IO_MouseWheelDown(0); break;
            default: v = IO_KeyIsDown(code); break;
            }
        }
        else if (IsPad(code))
        {
            // Without a connected controller the value stays 0. For an axis 0 is the far negative
            // end and decodes to -1, not to the centre.
            if (pad)
            {
                if (IsAnalogue(code))
                    v = RollbackInput_EncodeButton(pad->ButtonValue(Gamepad_MapButtonCode(slot, code)));
                else if (IsAxis(code))
                    v = RollbackInput_EncodeAxis(pad->AxisValue(Gamepad_MapAxisCode(slot, code)));
                else
                    v = pad->ButtonIsDown(Gamepad_MapButtonCode(slot, code));
            }
        }
        else if (code >= 1 && code <= 5)
            v = IO_MouseButtonIsDown(code, 0);
        else
            v = IO_KeyIsDown(code);
        // Cuts the value to the width of its entry. A width of 32 must be left out, since shifting
        // a 32-bit value by 32 is undefined.
        if (w < 32) v &= (1u << w) - 1u;
        if (out) RollbackInput_WriteBits(out, s.local.size, c, w, v);
        // Advances even when nothing was set, so that each entry keeps its fixed offset for
        // Decode.
        c += w;
    }
    return &s.local;
}

ByteBlock* RollbackInput_CurrentCombined()
{
    return &g_RollbackInput.currentCombined;
}

ByteBlock* RollbackInput_PreviousCombined()
{
    return &g_RollbackInput.previousCombined;
}

// Copies each player's part of the combined blocks into that player's own blocks; player p starts
// at p x inputSize, so with 2 bytes per player, player 1 starts at byte 2. It is meant to run once
// per frame, before Decode: a second run with unchanged input makes previous equal to current, and
// presses and releases vanish.
void RollbackInput_SplitFrame()
{
    RollbackInputState& s = g_RollbackInput;
    const int32_t n = s.inputSize;
    for (int32_t p = 0; p < s.blockPlayers; ++p)
    {
        const size_t at = (size_t)p * (size_t)n;
        // Stops at the first player whose part would reach past either combined block; the players
        // after that would lie even further out.
        if (at + (size_t)n > (size_t)s.previousCombined.size ||
            at + (size_t)n > (size_t)s.currentCombined.size)
            break;
        if ((size_t)p < s.previous.size() && s.previous[p].size == n && n)
            memcpy(s.previous[p].data.get(), s.previousCombined.data.get() + at, (size_t)n);
        if ((size_t)p < s.current.size() && s.current[p].size == n && n)
            memcpy(s.current[p].data.get(), s.currentCombined.data.get() + at, (size_t)n);
    }
    // Makes this frame's input the previous one for the next call. It must come after the loop,
    // which still needs the old previous bytes.
    if (s.previousCombined.size == s.currentCombined.size && s.currentCombined.size)
        memcpy(s.previousCombined.data.get(), s.currentCombined.data.get(), (size_t)s.currentCombined.size);
}

namespace
{
void PutReal(CScriptObject* obj, const std::string& name, double v)
{
    obj->AddReal(name.c_str(), v, 0);
}
void PutBool(CScriptObject* obj, const std::string& name, bool v)
{
    obj->AddBool(name.c_str(), v, 0);
}
} // namespace

// Builds a new struct in out with one member per label, plus "_pressed" and "_released" for
// one-bit inputs. Values come from the player's blocks; with syncTest on, the player's mock
// entries are then added from the live devices. An unknown player is reported after out has been
// set, so out then holds a struct without inputs.
void RollbackInput_Decode(int32_t player, bool syncTest, RValue* out)
{
    RollbackInputState& s = g_RollbackInput;
    CScriptObject* obj = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!obj)
    {
        RValue_Free(out);
        *out = RValue_Undefined();
        return;
    }
    RValue_Free(out);
    *out = Struct_Value(obj);
    // Keeps the new struct alive for the garbage collector while members are added to it.
    GCTempRoot held(obj);
    Struct_InitObject(out);
    if (player < 0 || player >= s.blockPlayers || (size_t)player >= s.current.size() ||
        (size_t)player >= s.previous.size())
    {
        VM_Error("Input player_id %d is out of range.", player);
        return;
    }
    const ByteBlock& cur = s.current[(size_t)player];
    const ByteBlock& prev = s.previous[(size_t)player];
    std::unordered_map<std::string, float> written;
    // Lets several codes share one label: the first nonzero value stays, and a zero can still be
    // replaced. With a label on codes 32 and 38 and only 38 held, 0 is written first and then 1;
    // with only 32 held, the later 0 is ignored.
    auto write = [&](const std::string& name, float v)
    {
        auto it = written.find(name);
        if (it != written.end() && it->second != 0) return;
        written[name] = v;
        PutReal(obj, name, v);
    };
    int32_t c = 0;
    for (const RollbackInputEntry& e : s.definition)
    {
        const int32_t w = RollbackInput_Width(e.code);
        // The four mouse positions. The cast through int32_t restores the sign of a 32-bit room
        // coordinate.
        if (e.code >= 40960 && e.code <= 40963)
            write(e.name, (float)(int32_t)RollbackInput_ReadBits(cur.data.get(), cur.size, c, w));
        else if (IsAnalogue(e.code))
            write(e.name, (float)RollbackInput_ReadBits(cur.data.get(), cur.size, c, 8) / 250.0f);
        else if (IsAxis(e.code))
            write(e.name,
                  ((float)RollbackInput_ReadBits(cur.data.get(), cur.size, c, 9) / 500.0f) * 2.0f - 1.0f);
        else
        {
            const bool held = RollbackInput_ReadBits(cur.data.get(), cur.size, c, 1) != 0;
            // Reads the same offset in the previous block, which is valid because both blocks
            // share one layout. Held now but not before is a press, the reverse a release.
            const bool was = RollbackInput_ReadBits(prev.data.get(), prev.size, c, 1) != 0;
            write(e.name, held);
            write(e.name + "_pressed", held && !was);
            write(e.name + "_released", was && !held);
        }
        c += w;
    }
    // Everything past this point reads live devices, so it is kept to the sync test and to players
    // that have a mock definition.
    if (!syncTest) return;
    auto mock = s.mocks.find(player);
    if (mock == s.mocks.end()) return;
    CGamepad* pad = FirstPad();
    const int32_t slot = FirstPadSlot();
    // These entries are written directly, without the rule above that keeps the first nonzero
    // value of a shared label.
    for (const RollbackInputEntry& e : mock->second)
    {
        const int32_t code = e.code;
        if (code >= 1 && code <= 5)
        {
            PutBool(obj, e.name, IO_MouseButtonIsDown(code, 0));
            PutBool(obj, e.name + "_pressed", IO_MouseButtonWasPressed(code, 0));
            PutBool(obj, e.name + "_released", IO_MouseButtonWasReleased(code, 0));
        }
        else if (IsPad(code))
        {
            // With no controller the member is not added at all, unlike a packed pad code, which
            // always decodes to some value.
            if (!pad) continue;
            if (IsAnalogue(code))
                PutReal(obj, e.name, pad->ButtonValue(Gamepad_MapButtonCode(slot, code)));
            else if (IsAxis(code))
                PutReal(obj, e.name, pad->AxisValue(Gamepad_MapAxisCode(slot, code)));
            else
            {
                const int32_t b = Gamepad_MapButtonCode(slot, code);
                PutBool(obj, e.name, pad->ButtonIsDown(b));
                PutBool(obj, e.name + "_pressed", pad->ButtonWasPressed(b));
                PutBool(obj, e.name + "_released", pad->ButtonWasReleased(b));
            }
        }
        else if (code >= 40960 && code <= 40963)
        {
            const int32_t v = code == ROLLBACK_KEY_MOUSE_ROOM_X     ? RoomMouse(false)
                              : code == ROLLBACK_KEY_MOUSE_ROOM_Y   ? RoomMouse(true)
                              : code == ROLLBACK_KEY_MOUSE_WINDOW_X ? IO_GetRawMouseX(0)
                                                                    : IO_GetRawMouseY(0);
            PutReal(obj, e.name, v);
        }
        else
        {
            PutBool(obj, e.name, IO_KeyIsDown(code));
            PutBool(obj, e.name + "_pressed", IO_KeyWasPressed(code));
            PutBool(obj, e.name + "_released", IO_KeyWasReleased(code));
        }
    }
}

// Drops the mocks together with the per-player blocks. With blockPlayers at 0, Decode rejects
// every player until RollbackInput_SizeBlocks runs again; the definition and the combined blocks
// are kept.
void RollbackInput_ClearMock()
{
    RollbackInputState& s = g_RollbackInput;
    s.mocks.clear();
    s.current.clear();
    s.previous.clear();
    s.blockPlayers = 0;
}
