// The secure forms of a ds_map: its JSON text (the map family of Function_Json),
// base64-encoded, behind an 80-character signature made from the device
// identifier, in a save-area file or a buffer.
//
// The signature ties a file to this installation and shows accidental damage;
// it is no secret and no protection against a deliberate edit (anyone who knows
// the identifier can sign). The format is kept so that such files load.
//
// Data: 80 lower-case hexadecimal characters, then the base64 of the JSON text
// and its terminating zero, nothing after. The signature: the identifier with a
// three-digit code inserted at a position derived from its characters (the code
// mixes the character there with one of two settings, PlatformOptions'
// secureSaveMixOdd and secureSaveMixEven); then, for each 32-bit word of the
// SHA-1 of that text and of the SHA-1 of the code (each with its zero), the
// first digest's word and the second's, as "%08x".
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

// The signature, 80 characters and a zero, in a new block (MemMgr_Free); null
// when there is no identifier.
char* SecureSave_MakeSignature();
// Whether the first 80 characters of text equal a freshly made signature.
bool SecureSave_CheckSignature(const char* text, int64_t length);

void F_DsMapSecureSave(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSecureLoad(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSecureSaveBuffer(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);
void F_DsMapSecureLoadBuffer(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);
