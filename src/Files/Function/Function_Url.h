// The URL, rating and cloud builtins: url_open, url_open_ext and url_open_full
// (a URL, or a file of the save area or the bundle, handed to the desktop's opener;
// targets and options mean nothing here), url_get_domain, shop_leave_rating (no
// prompt on this system), and cloud_file_save, cloud_string_save and
// cloud_synchronise, which have no cloud service behind them: they return the id
// the next async request would take and nothing follows.
//
// What reaches the opener: a URL whose scheme is a scheme by the URL grammar
// (a letter, then letters, digits, "+", "-", "."), not "file:" or "javascript:"
// in any case; or
// "file://" and the full path (percent-encoded) of a file that exists in the save
// area or the bundle. Every other text raises the builtin's message and opens
// nothing: no text beginning with "-" can reach the opener as an option.
#pragma once
#include <string>

// The URL url_open would hand to the opener for a text, or "" with the message it
// raises in *message (empty when nothing is wrong but nothing opens).
std::string Url_Resolve(const char* text, std::string* message);
void InitUrlFunctions();
