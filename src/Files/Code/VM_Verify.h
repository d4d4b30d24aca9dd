// The bytecode verifier: decides once per code buffer, when it is decoded, whether
// its code can misread the value stack, and refuses it when it can.
//
// The handlers trust the item types written into each instruction word (they must,
// for speed): code that pops past its own items reads its call frame as values, and
// code that pushes an item of one type and consumes it as another reads plain bytes
// as pointers. The verifier interprets the code abstractly from every entry point
// (the start offsets of the code blocks over the same words, and the catch and
// finally targets its try hooks name), with the stack as a list of item kinds:
//   plain  4 bytes of number data (doubles and int64s are two of them); no pointer,
//          so any plain bytes may be read as any plain type
//   string an 8-byte RefString reference (string and debugger string)
//   value  a 16-byte RValue
//   with   the frame of a with block (24, 32 or 40 bytes; only PopEnv reads it)
//   merged what paths that meet with different stacks left there: never read
// It refuses a read below the code's own stack base, an item read as another kind,
// a byte-wise move or copy that splits an item, a read of a merged item, an end of
// the code whose top 16 bytes the end step would take as a value when they are not
// one, an operand read past the end of the code, and a stack deeper than it models
// (or code too complex to walk within its budget). A refusal names the instruction
// that does it as the assembler writes it, what it takes and what the stack holds
// there with the instruction that pushed it; where paths meet with different
// stacks it names the instruction that parted them (the pusher of the item one
// path has and another not), and where the code would end with a value it cannot
// take, the instruction that left the item on top. The effects are those of the
// handlers in VM_Exec, VM_Env, VM_Operators and VM_Variables, per type code and form
// (each case says which handler it follows); the fast handlers and the threaded
// loop's inline forms have the same effects.
//
// Refused code keeps its decoded arrays, but every instruction's handler is
// VM_RefusedCode and every kind is a handler call, so neither pre-decoded loop runs
// any of it: run directly, the first instruction reached reports "Invalid bytecode
// in %s at offset %d: %s" through VM_Error and ends the code (the result stays
// untouched). The opcode-table loop dispatches by opcode: its entry check asks
// VM_VerifyRefused, and VM_CallScript does not call refused code (the caller goes
// on with undefined), in every loop.
//
// Cost: once per code words at decode, each instruction start visited a bounded
// number of times (a stored stack changes only towards fewer known items); the
// interpreter loops do not change.
//
// Accepted without being modelled (see the comments at each): a catch or finally
// target that is not a constant at the hook call (its code is not checked); a
// with or variable target popped from the stack that is not a constant (taken not
// to be -9, the stack top); what follows a report when the exception machinery is
// not armed, where a handler goes on with a stack it did not finish (@@throw@@
// without a handler). Code blocks made after the code was decoded add no entry
// points.
#pragma once
#include "Files/Code/VMBuffer.h"

#include <cstdint>

class CCodeBlock;

struct VMVerifyResult
{
    int32_t offset = -1; // the refused instruction; -1 when accepted
    char reason[256] = {};
};

// Verifies size bytes of code words from the given entry offsets (those outside the
// code or inside an operand are left out, as the loops refuse them). True when
// accepted; otherwise result says where and why. balancedEnds is the assembler's
// stricter form: a ret (beneath its value) or an exit that leaves items on the
// stack is refused too (the interpreter drops them, but written by hand they are
// a mistake).
bool VM_Verify(const uint32_t* code, int32_t size, const int32_t* entries, int32_t entryCount,
               VMVerifyResult* result, bool balancedEnds = false);
// VM_Verify over the words of b from the start offset of every code block that runs
// them with b's length (offset 0 when there is none).
bool VM_VerifyBuffer(const VMBuffer* b, VMVerifyResult* result);

// The decode step's hook (VMBuffer_Build): verifies the code of b whose arrays were
// just built and, when it is refused, points every instruction at VM_RefusedCode.
void VM_VerifyDecoded(const VMBuffer* b, VMHandler* handlers, int32_t count, const int32_t* map,
                      int32_t* wordKinds);
// Whether b is decoded and its code was refused.
bool VM_VerifyRefused(const VMBuffer* b);
// The handler of every instruction of refused code: reports and ends the code.
uint8_t* VM_RefusedCode(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
// For a script call: decodes the callee's code when it is not yet and, when it is
// refused, reports as VM_RefusedCode does and returns true (the call is not made).
bool VM_VerifyRefuseCall(CCodeBlock* callee, const char* name);
