// The game's debug message builtin, and deep copies of script values: the value
// clone behind variable_clone, and the copy of every variable of one object into another that the struct copy
// (CScriptObject::CopyMembers) and the instance copy (CInstance::CopyFrom) use.
//
// A clone is made level by level to a depth: an array or struct at depth d gets a
// new container whose members are cloned at d - 1; below 0 a value is shared. An
// array or struct met twice within one operation is cloned once, so sharing and
// cycles survive; methods bound to a copied struct are then rebound to its copy.
// Plain structs copy as information structs (Struct_InitObject) with the source's
// class name and prototype; function statics and native prototypes (kind 29) are refused;
// instances and engine objects are shared, with a console notice.
//
//
// show_debug_message (value, or format and values) prints the value's text form
// (RValue_AppendString) or the format with its "{n}" placeholders replaced by the
// texts of the further values ("{{" and "}}" print one brace). Text longer than
// the console's line (1024 bytes) goes out in pieces of 1023 bytes, all of it.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"

#include <cstdint>

class CScriptObject;

// Registers the family's builtins in their fixed order: events, the window and
// debug builtins, alarms, variables and structs, the collector, the dates, the
// game speed.
void InitMiscFunctions();

void F_ShowDebugMessage(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);

// The format text with each "{n}" (n from 0 to count - 1, no leading zeros)
// replaced by texts[n]; with escapes "{{" and "}}" give one brace. A placeholder
// without a text and a lone brace stay as written. Appends to tb.
void Misc_ReplacePlaceholders(TextBuffer* tb, const char* format, const char* const* texts, int32_t count,
                              bool escapes);

// Copies every member of source into target as a clone of the given depth (a
// member of a built-in variable id on an instance goes through its setter); then
// methods bound to source or to a copied struct are bound to the copies.
void Instance_CloneVariables(CScriptObject* target, CScriptObject* source, int32_t depth);
