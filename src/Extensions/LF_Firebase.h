// The LF_Firebase extension class (analytics events and user properties, crash
// log lines, remote configuration over our analytics layer, Extensions/Analytics)
// and the fatal-message replacement it installs while it lives: every message the
// runner would show the player is cleaned, written to the crash log, recorded as a
// non-fatal error under a name derived from it (code -1001), and the player sees
// the fixed text "\nInternal application error! :(\n" in the runner's own dialog.
//
// The replacement is a hook on the runner's dialog exit (g_ErrorExits), put in
// when an LF_Firebase object is made and taken out when it goes. Its call of the
// runner's own dialog runs with the exit restored (a scoped guard), so a message
// raised meanwhile reaches the runner's dialog directly, and the hook is back
// whatever that call does.
#pragma once
#include <string>

// Adds the class to the extension class registry.
void LF_Firebase_Register();
// The message's text as crash reporting keeps it: each run of 43 underscores and
// each line of 92 "-" gone, each line of 92 "#" as "#STK#".
std::string LF_Firebase_CleanMessage(const std::string& text);
// The error name of a cleaned text. Positions past the end are the end; an empty
// name is "LFL_COMMON".
std::string LF_Firebase_ErrorName(const std::string& cleaned);
