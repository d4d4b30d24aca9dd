// The secure forms of a ds_map (see the header).
#include "Files/Function/Function_SecureSave.h"

#include "Files/Base/Base64.h"
#include "Files/Base/Sha1.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_OS.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Option/Option_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Two SHA-1 digests of five words, each word printed as eight hex digits: 2 * 5 * 8 = 80. The
// closing zero is not counted.
constexpr int32_t SIGNATURE_LENGTH = 80;

// A digest's 20 bytes (its words big-endian).
void DigestBytes(const Sha1Context& c, uint8_t out[20])
{
    // The shift runs 24, 16, 8, 0, so the word 0x01020304 gives the bytes 01 02 03 04 on any host
    // byte order.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            out[i * 4 + b] = (uint8_t)(c.hash[i] >> (24 - 8 * b));
}

// HMAC-SHA1 (RFC 2104) of the payload under the key (with its zero): the
// digest words.
void KeyedDigest(const std::string& key, const char* payload, size_t length, uint32_t out[5])
{
    // Starts as zeros because HMAC pads a short key with zeros to the 64-byte block.
    uint8_t block[64] = {};
    // Counting the zero changes nothing for keys of up to 63 characters, which are zero-padded
    // anyway. A key of 64 characters counts as 65 bytes and is hashed first, zero included, so
    // dropping the + 1 would change the signatures for such keys.
    const size_t keyLength = key.size() + 1;
    if (keyLength > sizeof block)
    {
        Sha1Context k;
        Sha1_Reset(&k);
        Sha1_Input(&k, key.c_str(), keyLength);
        Sha1_Result(&k);
        // The hashed key fills the first 20 bytes; the other 44 stay zero.
        DigestBytes(k, block);
    }
    else
        memcpy(block, key.c_str(), keyLength);
    uint8_t pad[64];
    Sha1Context inner;
    Sha1_Reset(&inner);
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = block[i] ^ 0x36;
    Sha1_Input(&inner, pad, sizeof pad);
    Sha1_Input(&inner, payload, length);
    Sha1_Result(&inner);
    uint8_t innerDigest[20];
    DigestBytes(inner, innerDigest);
    Sha1Context outer;
    Sha1_Reset(&outer);
    // pad can be reused because the inner hash is finished. It must be made again from block, not
    // from the old pad, or both masks would be mixed in.
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = block[i] ^ 0x5c;
    Sha1_Input(&outer, pad, sizeof pad);
    Sha1_Input(&outer, innerDigest, sizeof innerDigest);
    Sha1_Result(&outer);
    memcpy(out, outer.hash, sizeof outer.hash);
}

// The base64 text that follows a signature: its alphabet and "=" padding, up to
// the first other byte (a buffer may hold more after it).
size_t PayloadLength(const char* text, size_t length)
{
    size_t n = 0;
    while (n < length)
    {
        // The cast matters: isalnum is undefined for negative values, which a plain char above 127
        // can be.
        const unsigned char c = (unsigned char)text[n];
        if (!(isalnum(c) || c == '+' || c == '/' || c == '=')) break;
        ++n;
    }
    return n;
}

// Signature and base64 text of the map's JSON ("" when there is no identifier).
std::string SecureText(int32_t mapIndex)
{
    // Stays null if no text is made; then "{ }" stands in, so an empty object is signed and
    // stored.
    char* json = nullptr;
    JSON_DsMapToText(mapIndex, &json);
    const char* text = json ? json : "{ }";
    // The closing zero is encoded along with the text, so the decoded data ends in a zero of its
    // own.
    const size_t n = strlen(text) + 1;
    // Base64 needs four characters for every three bytes begun, and a zero. For "{ }", n is 4: 8
    // characters and the zero make 9, and the formula gives 10.
    std::vector<char> encoded((4 * n + 4) / 3 + 4);
    base64_encode(text, n, encoded.data(), encoded.size());
    MemMgr_Free(json);
    // The base64 text is signed, not the JSON, so a load can check it before decoding anything.
    char* signature = SecureSave_MakeSignature(encoded.data(), strlen(encoded.data()));
    if (!signature) return std::string();
    std::string out = signature;
    MemMgr_Free(signature);
    return out + encoded.data();
}

// A map from the data after a signature; -1 unless it decodes to a JSON object.
int32_t MapFromSecure(const uint8_t* data, int64_t length)
{
    if (length < SIGNATURE_LENGTH || !SecureSave_CheckSignature((const char*)data, length)) return -1;
    // The copy ends the text with a zero for the decoder, which the file or buffer data need not
    // have.
    std::string rest((const char*)data + SIGNATURE_LENGTH, (size_t)(length - SIGNATURE_LENGTH));
    // Three bytes for every four characters, and four to spare: 8 characters give a size of 10.
    // The spare room lets the last byte be set to zero below, so the JSON reader finds an end
    // whatever was decoded.
    std::vector<uint8_t> decoded(rest.size() * 3 / 4 + 4, 0);
    base64_decode(rest.c_str(), decoded.size(), decoded.data(), true);
    decoded.back() = 0;
    return JSON_TextToDsMap((const char*)decoded.data());
}

// The map argument as a ds_map handle; -1 after the handle getter's error.
int32_t MapArgument(RValue* args, int32_t argc)
{
    if (argc < 1) return -1;
    const int32_t index = Arg_GetRefInRange(args, 0, DS_REF_MAP, g_DsMaps.used,
                                            (const void* const*)g_DsMaps.slots, false, false);
    // An index within range can still belong to a map that no longer exists, so the slot is looked
    // up as well.
    return g_DsMaps.Get(index) ? index : -1;
}

void SetMapHandle(RValue& result, int32_t index)
{
    // The load functions call this twice, first with -1 so that their early returns give a handle
    // to no map, then with the real index; the earlier value has to be released each time.
    RValue_Free(&result);
    result = Ds_MakeHandle(DS_REF_MAP, index);
}
} // namespace

// Derives a key from the device id, so a text signed under one id fails the check under another.
// For the id "AB", sum is 65 * 31 + 66 = 2081 and n is 2081 % 2 = 1, so the odd option is used. If
// that were 5, then 'B' (66) ^ 5 = 71, code is "071" and the key is "A071B". The caller frees the
// result with MemMgr_Free; null means no signature.
char* SecureSave_MakeSignature(const char* payload, size_t payloadLength)
{
    char* id = OS_GetDeviceId();
    if (!id) return nullptr;
    const std::string ident = id;
    MemMgr_Free(id);
    const size_t length = ident.size();
    // Also keeps the remainder below from dividing by zero.
    if (length == 0) return nullptr;
    uint32_t sum = 0;
    for (unsigned char c : ident)
        sum = sum * 31 + c;
    const size_t n = sum % length;
    const int32_t mix = (n & 1) ? g_PlatformOptions.secureSaveMixOdd : g_PlatformOptions.secureSaveMixEven;
    char code[8];
    // The mask holds the number to 0..255, so code is exactly three digits and fits its array.
    snprintf(code, sizeof code, "%03d", ((unsigned char)ident[n] ^ mix) & 0xFF);
    const std::string text = ident.substr(0, n) + code + ident.substr(n);
    uint32_t a[5], b[5];
    KeyedDigest(text, payload, payloadLength, a);
    KeyedDigest(code, payload, payloadLength, b);
    char* out = (char*)MemMgr_Alloc(SIGNATURE_LENGTH + 1);
    if (!out) return nullptr;
    // Each round prints 16 characters and a zero, which the next round overwrites; the last zero
    // lands at index 80, hence the extra byte in the allocation. The words of the two digests
    // alternate: a[0], b[0], a[1] and so on.
    for (int i = 0; i < 5; ++i)
        snprintf(out + i * 16, 17, "%08x%08x", a[i], b[i]);
    return out;
}

// Makes the signature again from the payload and compares the 80 characters. The text needs no
// closing zero, since every read is bounded by length.
bool SecureSave_CheckSignature(const char* text, int64_t length)
{
    if (!text || length < SIGNATURE_LENGTH) return false;
    const char* payload = text + SIGNATURE_LENGTH;
    // Only the base64 run is signed, so bytes that follow it in a buffer don't spoil the match.
    char* signature = SecureSave_MakeSignature(payload, PayloadLength(payload, (size_t)(length - SIGNATURE_LENGTH)));
    const bool same = signature && memcmp(signature, text, SIGNATURE_LENGTH) == 0;
    MemMgr_Free(signature);
    return same;
}

// The result is 0 whether or not a file was written, so a script can't tell from it that the map
// was missing or no signature could be made.
void F_DsMapSecureSave(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0);
    const int32_t map = MapArgument(args, argc);
    const char* name = argc > 1 ? VXGS(args, 1) : nullptr;
    if (map < 0 || !name) return;
    const std::string data = SecureText(map);
    if (!data.empty()) LoadSave_WriteFile(name, data.data(), (int32_t)data.size());
}

void F_DsMapSecureSaveBuffer(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0);
    const int32_t map = MapArgument(args, argc);
    if (map < 0) return;
    const int32_t buffer = argc > 1 ? VXGI32(args, 1) : -1;
    RValue text = RValue_Undefined();
    RValue_MakeString(&text, SecureText(map).c_str());
    // The result of the write is what the script gets; the 0 set at the start remains only when
    // the map is missing.
    const int32_t r = Buffer_Write(buffer, 13, &text);
    RValue_Free(&text);
    RValue_SetReal(result, r);
}

void F_DsMapSecureLoad(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetMapHandle(result, -1);
    const char* name = argc > 0 ? VXGS(args, 0) : nullptr;
    if (!name) return;
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetSavePath(path, name);
    if (!path[0] || !LoadSave_SaveFileExists(path)) return;
    LoadSaveFile* f = LoadSave_FOpen(path, "rb");
    if (!f) return;
    // Decoded before the file is closed, because the data belongs to the open file's buffer.
    const int32_t index = MapFromSecure(f->buffer->data, f->buffer->used);
    LoadSave_FClose(f);
    SetMapHandle(result, index);
}

void F_DsMapSecureLoadBuffer(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetMapHandle(result, -1);
    if (argc < 1) return;
    IBuffer* buffer = Buffer_Get(Arg_GetRefIndex(args, 0, BUFFER_REF_TYPE, false));
    if (!buffer || !buffer->Data()) return;
    const uint32_t position = buffer->Position();
    const uint32_t used = buffer->UsedSize();
    // Besides ending an empty read, this keeps the unsigned subtraction below from wrapping when
    // the position is past the used size.
    if (position >= used) return;
    const int64_t length = (int64_t)(used - position);
    // The signature is taken from the position on, which moves past it.
    buffer->Seek(position + (uint32_t)(length < SIGNATURE_LENGTH ? length : SIGNATURE_LENGTH));
    // Reads from the saved position, not the moved one. With position 10 and 200 bytes used,
    // length is 190 and the buffer is left at 90, just behind the signature and before the
    // payload, even if the check fails.
    SetMapHandle(result, MapFromSecure(buffer->Data() + position, length));
}
