// The interaction family: the dialog, file-name, information and high-score
// builtins, then the keyboard and mouse builtins (Function_Keyboard), 47 in their
// fixed order, show_message .. browser_input_capture.
//
// Dialogs are asynchronous here (Files/Debug/InputQuery): the *_async forms give
// the request id and the answer arrives as async event 63; the synchronous forms
// (show_message, show_question, get_string, get_integer) return nothing and queue
// a message dialog saying which form to use instead. Every dialog's title is the
// window caption, which the registration sets to "Made with Ludoforge".
//
// The file-name builtins ask the dialog host for a file chooser; where none can be
// shown (headless, SDL's window) they give "". A chosen name is confined: an
// open dialog's name must name a file of the save area or the bundle, a save
// dialog's a place in the save area, else it is refused with a console line; the
// result is the resolved path.
//
// The high-score builtins load "hiscore.dat" on the first use of a start (but
// highscore_clear, which clears the table instead). Places outside 1..10 read 0
// and "".
#pragma once

void InitInteractionFunctions();
