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

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int32_t SIGNATURE_LENGTH = 80;

void Digest(const std::string& text, uint32_t out[5])
{
    Sha1Context c;
    Sha1_Reset(&c);
    Sha1_Input(&c, text.c_str(), text.size() + 1); // with its zero
    Sha1_Result(&c);
    memcpy(out, c.hash, sizeof c.hash);
}

// Signature and base64 text of the map's JSON ("" when there is no identifier).
std::string SecureText(int32_t mapIndex)
{
    char* signature = SecureSave_MakeSignature();
    if (!signature) return std::string();
    std::string out = signature;
    MemMgr_Free(signature);
    char* json = nullptr;
    JSON_DsMapToText(mapIndex, &json);
    const char* text = json ? json : "{ }";
    const size_t n = strlen(text) + 1;
    std::vector<char> encoded((4 * n + 4) / 3 + 4);
    base64_encode(text, n, encoded.data(), encoded.size());
    MemMgr_Free(json);
    return out + encoded.data();
}

// A map from the data after a signature; -1 unless it decodes to a JSON object.
int32_t MapFromSecure(const uint8_t* data, int64_t length)
{
    if (length < SIGNATURE_LENGTH || !SecureSave_CheckSignature((const char*)data, length)) return -1;
    std::string rest((const char*)data + SIGNATURE_LENGTH, (size_t)(length - SIGNATURE_LENGTH));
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
    return g_DsMaps.Get(index) ? index : -1;
}

void SetMapHandle(RValue& result, int32_t index)
{
    RValue_Free(&result);
    result = Ds_MakeHandle(DS_REF_MAP, index);
}
} // namespace

char* SecureSave_MakeSignature()
{
    char* id = OS_GetDeviceId();
    if (!id) return nullptr;
    const std::string ident = id;
    MemMgr_Free(id);
    const size_t length = ident.size();
    if (length == 0) return nullptr;
    uint32_t sum = 0;
    for (unsigned char c : ident)
        sum = sum * 31 + c;
    const size_t n = sum % length;
    const int32_t mix = (n & 1) ? g_PlatformOptions.secureSaveMixOdd : g_PlatformOptions.secureSaveMixEven;
    char code[8];
    snprintf(code, sizeof code, "%03d", ((unsigned char)ident[n] ^ mix) & 0xFF);
    const std::string text = ident.substr(0, n) + code + ident.substr(n);
    uint32_t a[5], b[5];
    Digest(text, a);
    Digest(code, b);
    char* out = (char*)MemMgr_Alloc(SIGNATURE_LENGTH + 1);
    if (!out) return nullptr;
    for (int i = 0; i < 5; ++i)
        snprintf(out + i * 16, 17, "%08x%08x", a[i], b[i]);
    return out;
}

bool SecureSave_CheckSignature(const char* text, int64_t length)
{
    if (!text || length < SIGNATURE_LENGTH) return false;
    char* signature = SecureSave_MakeSignature();
    const bool same = signature && memcmp(signature, text, SIGNATURE_LENGTH) == 0;
    MemMgr_Free(signature);
    return same;
}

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
    if (position >= used) return;
    const int64_t length = (int64_t)(used - position);
    // The signature is taken from the position on, which moves past it.
    buffer->Seek(position + (uint32_t)(length < SIGNATURE_LENGTH ? length : SIGNATURE_LENGTH));
    SetMapHandle(result, MapFromSecure(buffer->Data() + position, length));
}
