// UTF-8 helpers shared by the text-handling areas: the width of a character from
// its lead byte, decoding one character, counting characters.
//
// Malformed sequences decode by the same bit rules as well-formed ones; no
// replacement character is made. Decoding never steps over the terminating NUL:
// a multi-byte lead whose sequence the NUL cuts short takes only the bytes before
// it (the missing ones count as 0), so the next decode reads the NUL.
#pragma once
#include <cstdint>

// 1, 2, 3 or 4 from the lead byte alone (0xF8..0xFF count as 3-byte leads).
int32_t Utf8_CharWidth(uint8_t lead);
// The code point at *cursor; the cursor moves past it (not past a NUL).
uint32_t Utf8_DecodeChar(const char** cursor);
// Bytes before the NUL minus continuation bytes (10xxxxxx).
int32_t Utf8_CharCount(const char* text);
// Writes c as 1 to 4 bytes at *cursor and moves the cursor past them (no NUL).
// Code points above 0x1FFFFF lose their high bits.
void Utf8_EncodeChar(char** cursor, uint32_t c);
// Whether the character at text is white space for the trim builtins (the C
// white-space controls, space, and the Unicode spaces, separators, joiners and
// the byte-order mark); the NUL is not.
bool Utf8_IsSpace(const char* text);
