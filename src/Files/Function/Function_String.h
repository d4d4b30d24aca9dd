// The string builtins: measuring, searching, cutting, editing, case mapping and
// trimming UTF-8 text, walking its characters with a callback, the value-to-text
// conversions (string, @@string@@, string_ext, string_format), handle_parse, and
// splitting, joining and concatenating. InitMathNumberStringFunctions
// (Function_MathNumbers) registers them in their fixed order.
//
// Positions seen by scripts count characters from 1; a step from one character
// to the next takes the width its lead byte gives (Utf8_CharWidth) but never
// steps over the terminating NUL, so a cut-short sequence at the end of a text
// is never read past. A string whose record knows it is plain ASCII
// (RefString::IsPlain) takes positions as byte offsets instead of walking, and
// the searches look for bytes first and count characters only at a match.
//
// Every builder counts its result's size in 64 bits before it allocates, and a
// result longer than the longest string (REFSTRING_MAX_LENGTH) is refused with
// "<builtin> :: string too long" through VM_Error (the result is then the empty
// string); a block the memory manager refuses reports "<builtin> :: out of
// memory for a string of N bytes". string_format refuses a field wider than
// 1 MiB (integer digits, decimals and the point together) the same way, before
// it formats anything.
//
// The offset and length arguments of string_delete, string_foreach,
// string_join_ext and string_concat_ext choose their elements by the one range
// rule of the array builtins (StringRange in the source).
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

class CScriptObject;

#define STRING_BUILTIN(name) void name(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

STRING_BUILTIN(F_String);
STRING_BUILTIN(F_StringTemplate);
STRING_BUILTIN(F_HandleParse);
STRING_BUILTIN(F_StringFormat);
STRING_BUILTIN(F_Chr);
STRING_BUILTIN(F_AnsiChar);
STRING_BUILTIN(F_Ord);
STRING_BUILTIN(F_StringLength);
STRING_BUILTIN(F_StringPos);
STRING_BUILTIN(F_StringPosExt);
STRING_BUILTIN(F_StringLastPos);
STRING_BUILTIN(F_StringLastPosExt);
STRING_BUILTIN(F_StringCopy);
STRING_BUILTIN(F_StringCharAt);
STRING_BUILTIN(F_StringOrdAt);
STRING_BUILTIN(F_StringByteLength);
STRING_BUILTIN(F_StringByteAt);
STRING_BUILTIN(F_StringSetByteAt);
STRING_BUILTIN(F_StringDelete);
STRING_BUILTIN(F_StringInsert);
STRING_BUILTIN(F_StringLower);
STRING_BUILTIN(F_StringUpper);
STRING_BUILTIN(F_StringRepeat);
STRING_BUILTIN(F_StringLetters);
STRING_BUILTIN(F_StringDigits);
STRING_BUILTIN(F_StringLettersDigits);
STRING_BUILTIN(F_StringReplace);
STRING_BUILTIN(F_StringReplaceAll);
STRING_BUILTIN(F_StringCount);
STRING_BUILTIN(F_StringHashToNewline);
STRING_BUILTIN(F_StringExt);
STRING_BUILTIN(F_StringTrimStart);
STRING_BUILTIN(F_StringTrimEnd);
STRING_BUILTIN(F_StringTrim);
STRING_BUILTIN(F_StringStartsWith);
STRING_BUILTIN(F_StringEndsWith);
STRING_BUILTIN(F_StringSplit);
STRING_BUILTIN(F_StringSplitExt);
STRING_BUILTIN(F_StringJoin);
STRING_BUILTIN(F_StringJoinExt);
STRING_BUILTIN(F_StringConcat);
STRING_BUILTIN(F_StringConcatExt);
STRING_BUILTIN(F_StringForeach);

#undef STRING_BUILTIN
