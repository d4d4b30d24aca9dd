// A sequence's width and height: the size of what it draws at its first frame.
//
// The union of the rectangles (0, 0)-(width, height) of the sprites that its graphic
// tracks show at head position 0, each under its track's evaluated transform at that
// head (origin, scale, rotation, position, and the parent tracks' transforms), in the
// sequence's own space. Nested-sequence tracks add what their sequence draws at the
// local head they give at 0; a clip mask adds the part of its subject inside its mask.
// Group, mask and subject tracks add their children; invisible and disabled tracks,
// and text, instance, particle and audio tracks add nothing. A sequence that draws
// nothing at head 0 measures (0, 0).
//
// The size is kept in the sequence and measured again only when an object of its
// tree (its tracks, their keyframes and data, the curves those use, the nested
// sequences) changed since, or a sprite it was measured with changed its size or
// origin.
#pragma once

class Sequence;

// False (and 0 x 0) for no sequence.
bool Sequence_GetNaturalSize(Sequence* sequence, float* width, float* height);
// How often a size was measured rather than taken from the sequence (for tests).
long long Sequence_NaturalSizeMeasures();
