// VMBuffer: the bytecode of one code block, and its pre-decoded form.
//
// Before a buffer first runs, the interpreter's VMBuffer_Build (VM_Exec.h) walks
// its code once and builds
//   - the handler array: one handler address per instruction, in order, so that
//     dispatch is one indexed load (three common forms get fast handlers);
//   - the word-to-instruction map: per code word the index of the instruction that
//     starts there, -1 inside operands, plus one spare entry (0) for the end;
//   - the kind array: per code word the form the threaded loop runs inline for
//     the instruction that starts there (0: call the handler), a mark for the
//     words inside operands, and one spare entry that ends the code. It runs
//     parallel to the code words, so the loop finds a kind at a fixed distance
//     from the word. A comparison followed by bt or bf, and an argument push
//     followed by push.i and a comparison, sub or add, are marked on their first
//     instruction and run as one (the others keep their own kinds, so a branch into
//     the middle of such a group is sound). It lives in the map's block, after the
//     map. A kind is the word's low byte; the bits above it carry, for an
//     instruction that reads or stores a whole local by name, the local's slot
//     plus one (0: none), so the interpreter reaches the member through the
//     locals struct's cell cache (LocalCells) instead of its member map.
//   - the slots: every local variable id the code's local instructions name gets
//     one, in order of first appearance (at most VM_MAX_LOCAL_SLOTS).
// Every buffer over the same code words (a script and the functions declared
// inside it) shares one pair of arrays through the buffer cache, whose lookups
// compare the code address itself, not only its hash.
#pragma once
#include <cstdint>

struct VMExecState;
typedef uint8_t* (*VMHandler)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* state);

class VMBuffer
{
  public:
    VMBuffer(int32_t size, int32_t locals, int32_t argWord, const uint32_t* code, bool ownsCode);
    virtual ~VMBuffer();

    int32_t m_size;             // bytes of code
    int32_t m_numLocals;        // the entry's 16-bit locals field
    int32_t m_numArgs;          // the entry's 16-bit argument word, flags included
    const uint32_t* m_pCode;    // code words (in the archive unless owned)
    VMHandler* m_pHandlers = nullptr; // pre-decoded, one per instruction
    int32_t* m_pWordMap = nullptr;    // word index -> instruction index, -1 in operands
    int32_t* m_pKinds = nullptr;      // one per code word and one for the end
    int32_t m_numInstructions = 0;
    int32_t m_numSlots = 0;           // local slots the kinds name
    bool m_ownsCode;
};

inline constexpr int32_t VM_KIND_SLOT_SHIFT = 8;
inline constexpr int32_t VM_MAX_LOCAL_SLOTS = 0xFFFF;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a kind is the low byte of its word");
// The slot of the local the instruction at offset names; -1 when none.
inline int32_t VMBuffer_SlotAt(const VMBuffer* b, int32_t offset)
{
    return b->m_pKinds && offset >= 0 && offset < b->m_size ? (b->m_pKinds[offset / 4] >> VM_KIND_SLOT_SHIFT) - 1 : -1;
}

// Takes the arrays another buffer over the same code words built; false when there
// are none of this length.
bool VMBuffer_Share(VMBuffer* buffer);
// Gives the buffer the arrays just built for it and offers them to the cache.
void VMBuffer_Adopt(VMBuffer* buffer, VMHandler* handlers, int32_t* map, int32_t* kinds, int32_t count,
                    int32_t slots);
void VMBuffer_Release(VMBuffer* buffer);
void VMBufferCache_Init();
void VMBufferCache_Free();
// How many buffers share the arrays built for these code words (0: none built).
int32_t VMBufferCache_Users(const uint32_t* code);
