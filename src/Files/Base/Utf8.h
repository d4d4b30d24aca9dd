// UTF-8 helpers shared by the text-handling areas: the width of a character from
// its lead byte, decoding and encoding one character, counting characters,
// finding the last of two characters, and the white-space test of the trims.
//
// Malformed sequences decode by the same bit rules as well-formed ones; no
// replacement character is made. Decoding never steps over the terminating NUL:
// a multi-byte lead whose sequence the NUL cuts short takes only the bytes before
// it (the missing ones count as 0), so the next decode reads the NUL.
// None of these allocates.
#pragma once
#include <cstddef>
#include <cstdint>

// 1, 2, 3 or 4 from the lead byte alone (0xF8..0xFF count as 3-byte leads).
// Inline: the character walks call it once per character.
inline int32_t Utf8_CharWidth(uint8_t lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xF8) == 0xF0) return 4;
    return (lead & 0x20) ? 3 : 2;
}
// The code point at *cursor; the cursor moves past it (not past a NUL).
uint32_t Utf8_DecodeChar(const char** cursor);
// Writes 1 to 4 bytes for c at *cursor and moves it past them; no terminator.
// Code points above 0x1FFFFF lose their high bits.
void Utf8_EncodeChar(char** cursor, uint32_t c);
// Bytes before the NUL minus continuation bytes (10xxxxxx); 0 for null.
int32_t Utf8_CharCount(const char* text);
// Whether the bytes are well-formed UTF-8: shortest forms, no surrogates, nothing
// above U+10FFFF.
bool Utf8_IsValid(const char* text, size_t length);
// Whether the character at text is white space for the trim builtins (the C
// white-space controls, space, and the Unicode spaces, separators, joiners and
// the byte-order mark); the NUL is not.
bool Utf8_IsSpace(const char* text);
// The start of the last character equal to a or b, walking back from the
// terminator (so a code point of 0 finds the end); null for none, for null text
// and for text longer than a signed 32-bit length.
const char* Utf8_FindLastOfTwo(const char* text, uint32_t a, uint32_t b);
