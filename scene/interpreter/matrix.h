// SPDX-License-Identifier: MIT
// Points and 4x4 matrices as a RIB scene uses them.
//
// A point is a row vector [x y z 1]; a point p goes through a matrix M as
// p·M, then is divided by its fourth component. Every transformation
// multiplies the current matrix on the left (CTM ← T·CTM), so the request
// written last applies to the points first. RIB writes a matrix as 16
// numbers row by row, and the translation is the last row.
#ifndef PROCBOX_SCENE_MATRIX_H
#define PROCBOX_SCENE_MATRIX_H

struct matrix {
    double m[4][4];
};

struct point3 {
    double x, y, z;
};

// A bound as RIB writes it: x0 x1 y0 y1 z0 z1.
struct bound6 {
    double v[6];
};

// The matrices of Identity, Translate and Scale.
matrix identitymatrix();
matrix translatematrix(double x, double y, double z);
matrix scalematrix(double x, double y, double z);
// Turns by degrees about the axis through the origin, counterclockwise as
// seen from the axis' tip: Rotate 90 0 0 1 takes (1 0 0) to (0 1 0). The
// axis is normalised; a zero axis gives the identity.
matrix rotatematrix(double degrees, double ax, double ay, double az);
// The 16 numbers row by row, as RIB writes them.
matrix matrixof(const double values[16]);
// a·b: a point through the result goes through a first, then b.
matrix multiply(const matrix &a, const matrix &b);

// p·M divided by its fourth component (not finite when that is 0).
point3 transformpoint(const matrix &m, point3 p);

// Corner k of a bound: bit 0 picks x1 over x0, bit 1 y1, bit 2 z1.
point3 corner(const bound6 &b, int k);
// The twelve edges of a box as pairs of corner numbers, in a fixed order,
// each but the first of a run starting where the one before ends.
extern const int boxedges[12][2];
// The axis-aligned box of the bound's eight corners through m; a corner
// that is not a number makes every value of the result not a number.
bound6 worldbox(const matrix &m, const bound6 &b);

#endif
