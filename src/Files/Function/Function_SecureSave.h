// The secure forms of a ds_map: its JSON text (the map family of Function_Json),
// base64-encoded, behind an 80-character signature made from the device
// identifier, in a save-area file or a buffer.
//
// The signature ties a file to this installation and to its payload: a file
// from another device, or one whose payload was edited, loads as no map. It is
// no secret (anyone who knows the identifier can sign).
//
// Data: 80 lower-case hexadecimal characters, then the base64 of the JSON text
// and its terminating zero, nothing after. The signature: the identifier with a
// three-digit code inserted at a position derived from its characters (the code
// mixes the character there with one of two settings, PlatformOptions'
// secureSaveMixOdd and secureSaveMixEven); then, for each 32-bit word of the
// HMAC-SHA1 of the base64 text keyed by that text and of the one keyed by the
// code (each key with its zero), the first digest's word and the second's, as
// "%08x". Loading signs the run of base64 characters after the signature.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstddef>
#include <cstdint>

// The signature of a payload (the base64 text), 80 characters and a zero, in a
// new block (MemMgr_Free); null when there is no identifier.
char* SecureSave_MakeSignature(const char* payload, size_t length);
// Whether the first 80 characters of text equal a freshly made signature of the
// base64 text that follows them.
bool SecureSave_CheckSignature(const char* text, int64_t length);

void F_DsMapSecureSave(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSecureLoad(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSecureSaveBuffer(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);
void F_DsMapSecureLoadBuffer(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);
