// The reader of key-mapped arcade controllers (slot 0 of the game controllers):
// such a controller is a keyboard that types one letter when a button or stick
// direction goes down and another when it comes up. The map is the iCade one,
// the published key map of these controllers (letters in lower case):
//
//     stick up w/e, right d/c, down x/z, left a/q
//     buttons y/t, h/r, u/f, j/n, i/m, k/p, o/g, l/v   (down/up)
//
// which are the state bits 0x1 (up), 0x2 (right), 0x4 (down), 0x8 (left), then
// 0x10 .. 0x800 for the eight buttons in that order; each change goes to
// Gamepad_ArcadeState. The letters still reach the game as the keys they are.
#pragma once
#include <cstdint>

// A character typed by a key going down; true when it is one of the map's.
bool HostArcade_Type(uint32_t character);
