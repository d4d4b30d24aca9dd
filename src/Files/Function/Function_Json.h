// JSON forms of script values: the value family (json_stringify, json_parse:
// structs, arrays, numbers, strings, references) and the map family
// (json_encode, json_decode: a ds_map whose marked values are nested maps and
// lists), over json-c's document model, printer and tokener.
//
// Values plain JSON cannot carry travel as strings that begin with "@":
// "@@nan$$", "@@infinity$$", "@@-infinity$$", "@i64@<hex>$i64$" for an int64
// that no double holds exactly, and "@ref <type>(<name or index>)" for typed
// handles. They are read back unless json_parse is asked to keep them.
//
// Documents nest at most JSON_MAX_DEPTH levels both ways: the tokener refuses
// deeper text, and deeper values (or cycles) are written as null.
//
// The filter of json_stringify and the reviver of json_parse are called like
// methods on the calling instance; the state they use is saved and restored
// around each builtin call, so a nested call from a filter keeps its own, and a
// script error that unwinds through them frees every half-built document.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

struct json_object;
class DsMap;

inline constexpr int32_t JSON_MAX_DEPTH = 128;

// Value to JSON node (null for JSON null), recursive; key is what the filter sees.
json_object* JSON_ObjectFromValue(const char* key, const RValue* value);
json_object* JSON_ObjectFromDsMap(DsMap* map);
// Text to value for json_parse; false with the error text kept (JSON_LastError).
bool JSON_ParseToValue(RValue* out, const char* text);
const char* JSON_LastError();
// The map's JSON text in json-c's spaced form into *out (MemMgr block replacing
// the old one); nothing when the index names no map.
void JSON_DsMapToText(int32_t index, char** out);
// A new ds_map from the text of a JSON object; -1 when it does not parse or is
// not an object.
int32_t JSON_TextToDsMap(const char* text);
int32_t JSON_DsMapFromObject(json_object* object);

// The builtins (registered by InitFileFunctions).
void F_JsonEncode(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_JsonDecode(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_JsonStringify(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_JsonParse(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
