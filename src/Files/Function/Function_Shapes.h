// The shape containment builtins: whether a point lies in a rectangle, triangle
// or circle, and how a rectangle lies against a rectangle, a triangle or a
// circle (0 apart, 1 wholly inside, 2 overlapping). Pure geometry; no instance
// takes part.
//
// Precision as games have it: the rectangle and circle tests read floats and
// compute in single precision, the triangle tests use doubles (the separating-
// axis step of rectangle_in_triangle is float again). point_in_rectangle and
// rectangle_in_circle take their corners in argument order (x1 left, y1 top);
// rectangle_in_rectangle orders both rectangles first.
#pragma once

// Registers point_in_rectangle .. rectangle_in_circle, the last builtins of the
// game family.
void InitShapeFunctions();
