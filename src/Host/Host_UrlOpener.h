// Opening a URL in another application: xdg-open (xdg-utils) started directly
// with posix_spawnp, the URL as its one argument (no shell ever sees it), and
// reaped by a waiting thread; whether a handler then opens it is the desktop's
// business. A run without a window has no desktop session to hand the URL to:
// it logs that nothing was opened.
//
// Whether a URL can be opened: a web link always can; any other scheme must be
// one the application config declares queryable ("LSApplicationQueriesSchemes", a
// list) and the desktop must have a handler for it, which `xdg-mime query default
// x-scheme-handler/SCHEME` names (started directly, its output read; no shell). An
// undeclared scheme is refused with a log line before anything is asked.
//
// Test doubles: HostUrlOpener_UseDouble records the URLs instead of opening them;
// HostUrlOpener_UseHandlerDouble stands for the desktop's handlers (a declared
// scheme has one when the list names it).
#pragma once
#include <string>
#include <vector>

// True when the opener was started.
bool HostUrlOpener_Open(const char* url);
// Non-null: every later URL is appended here and counts as opened. Null: the desktop again.
void HostUrlOpener_UseDouble(std::vector<std::string>* opened);
// True for a web link (http, https: the web browser's), and when the URL's scheme
// is declared queryable and has a handler on this desktop. The handlers are asked
// once per scheme, off the main thread; a check waits only for an answer still
// on its way.
bool HostUrlOpener_CanOpen(const char* url);
// Asks for the handlers of every declared scheme in the background (once the
// application config and the game's options are read).
void HostUrlOpener_Prefetch();
// Non-null: a declared scheme has a handler when the list names it. Null: the desktop again.
void HostUrlOpener_UseHandlerDouble(const std::vector<std::string>* schemes);
