// Base64 text encoding and decoding (RFC 4648 alphabet, '=' padding, no URL-safe
// variant, no line breaks), shared by the buffer operations, the secure ds_map
// save and load, the WebSocket handshake and the base64 builtins.
//
// Decoding stops at the first '=', the first character outside the alphabet
// (blanks, line breaks and bytes with the high bit set included) or the end.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the text and a NUL into out. The block must hold the text and its NUL
// (4*n/3 + 4 bytes always does); a smaller block reports through VM_Error and
// receives only an empty text, nothing is written beyond outSize.
void base64_encode(const void* bytes, size_t length, char* out, size_t outSize);
// Whether the whole text is base64: alphabet characters in groups of four, the
// last group padded with at most two '='. The empty text is.
bool base64_is_valid(const char* text);
// The number of bytes text decodes to; -3 for the empty text (nothing to decode).
int32_t base64_decoded_length(const char* text);
// Decodes into out, never writing at or beyond outSize. With terminate set, the
// bytes of a final partial group need one spare byte after them, and a NUL follows
// the bytes when there is room before the block's last byte.
void base64_decode(const char* text, size_t outSize, uint8_t* out, bool terminate);
