// SPDX-License-Identifier: MIT
// The numbers that --fix writes into a bound: each the 32-bit float that a
// renderer reads, nearest the geometry on its outside, so that the written
// bound holds what was measured, as the shortest decimal that reads back
// as that float.
#ifndef PROCBOX_SCENE_FIXVALUES_H
#define PROCBOX_SCENE_FIXVALUES_H

#include "placement.h"

#include <cstddef>

// What --fix mends: the bounds that lose geometry, or also those far
// larger than it.
enum class fixmode : unsigned char { none, losing, all };

// The float at or below v (a minimum), or at or above it (a maximum).
float outwardfloat(double v, bool maximum);

// The float that a renderer reads for v: the nearest.
float nearestfloat(double v);

// Writes f as the shortest decimal that reads back as f, a zero as 0;
// returns its length, at most floattextroom.
constexpr std::size_t floattextroom = 24;
std::size_t floatdecimal(char *out, float f);

// Why a bound that --fix would mend is left as it is, counted in the
// summary in this order.
enum class leftreason : unsigned char {
    noarchive,   // its archive cannot be found or read
    empty,       // its archive holds no geometry
    notmeasured, // its archive holds a primitive whose extent is not measured
    unmeasured,  // it names no archive, so nothing measures it
    elsewhere,   // it stands in a file read in place, which needs its own --fix
    toolong,     // its request is longer than is held
    beyondfloat, // its geometry reaches past what a float holds
    none,
};
constexpr int leftreasons = static_cast<int>(leftreason::none);
extern const char *const leftreasonwords[leftreasons];

// What --fix makes of a placed procedural: the verdict it mends and its
// new bound, floats all; or why a bound it would mend is left; or
// nothing to do.
struct fixing {
    bool mended;
    verdict what; // clipped, inverted, loose or huge
    bound6 bound; // floats all
    // The value is written as the shortest decimal that reads back as the
    // same double, not as the same float: the float's own shortest text,
    // read as a double, would lie inside the geometry, where a reader of
    // doubles (--check among them) would find it clipped.
    bool exact[6];
    bool left; // a verdict it would mend, or one that keeps it from measure
    leftreason why;
};

// Decides the fix of a placement judged j, under mode. A bound whose new
// floats are its own is not mended: --fix of its own output changes
// nothing.
fixing fixof(const placement &p, const judgement &j, fixmode mode);

// Writes the value k of a fix as it goes into the scene; returns its
// length, at most fixtextroom.
constexpr std::size_t fixtextroom = 32;
std::size_t fixtext(char *out, const fixing &f, int k);

// "[-1 1 0 5.2 -1 1]": a bound's values as floats, or a fix's as it is
// written.
std::string boundwords(const bound6 &b);
std::string fixwords(const fixing &f);

#endif
