// Dialogs drawn in the window (--window) with the GUI library the runner links
// (Dear ImGui 1.86, in a context of its own, not the debug overlay's): the text
// entry and login dialogs of the dialog queue, and the file choosers.
//
// A queue dialog is a modal over the game's frame: each present of the window
// draws it after the game's picture, the game keeps running behind it, and while
// it is up the window's keys, typed text and mouse go to it, not to the game. Its
// buttons answer through the queue (InputQuery_Answer*), as a dialog view does:
// text entry OK (Return) with the field's text; login OK (Return) with the user
// name and password, Cancel (Escape).
//
// A file chooser is the builtin's own: it runs its own loop (the window's events,
// the game's picture and the chooser, redrawn) until the player chooses or
// cancels. It lists the save area (or the directory given, when it lies inside
// it), its folders to open and the files the filter ("Name|*.a;*.b|...") lets
// through; the name chosen is relative to the save area, where the file builtins
// read and write, and never leaves it.
//
// Drawing needs an ES 3 context; without one nothing is drawn and the dialog host
// refuses the dialog as before. The GL state the runner keeps is restored after
// every draw.
#pragma once
#include <cstdint>
#include <string>

// Whether the window can draw dialogs now.
bool HostDialogWindow_Available();
// Shows a text entry (caption, prompt, default text) or login (user name,
// password) dialog; false when it cannot be drawn.
bool HostDialogWindow_ShowText(const char* prompt, const char* defaultText);
bool HostDialogWindow_ShowLogin(const char* userName, const char* password);
// Whether a dialog is up (the window's input goes to it).
bool HostDialogWindow_Active();
// The window's event (an SDL_Event) while a dialog is up; true when the dialog
// took it.
bool HostDialogWindow_HandleEvent(const void* sdlEvent);
// Draws the dialog into the bound framebuffer of the window (width x height
// pixels, pixelScale pixels per window unit).
void HostDialogWindow_Draw(int width, int height, double pixelScale);
// A file chooser in the window; false when none can be drawn. *chosen is the
// name relative to the save area, "" when the player cancelled (or closed the
// window).
bool HostDialogWindow_ChooseFile(bool save, const char* title, const char* filter, const char* defaultName,
                                 const char* directory, std::string* chosen);
// The window goes: its GL objects and any dialog up with them (a queue dialog up
// is answered as cancelled).
void HostDialogWindow_Close();
