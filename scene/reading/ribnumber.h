// SPDX-License-Identifier: MIT
// A RIB number: the one grammar and the one reading of its value, which the
// assembler, the state's arguments and the measure of an archive's
// geometry all ask. A number is a sign or none, digits with at most one
// decimal point (at least one digit), and an exponent or none: e or E, a
// sign or none, digits. Its value is the nearest double; past the largest
// double it is infinite, and below the smallest it is zero, as the
// renderer's own reading makes it.
#ifndef PROCBOX_SCENE_RIBNUMBER_H
#define PROCBOX_SCENE_RIBNUMBER_H

#include <cstddef>

// How far the bytes of a value so far are a number: fed byte by byte, so
// that a value may come in pieces.
enum class numberstate : unsigned char {
    nothing,       // no byte yet
    sign,          // a sign
    whole,         // digits
    point,         // a point with no digit before it
    pointafter,    // a point after digits
    fraction,      // digits after the point
    exponent,      // e or E
    exponentsign,  // its sign
    exponentdigit, // its digits
    notanumber,
};

// The state after the bytes, from state s.
numberstate numberfeed(numberstate s, const char *text, std::size_t length);

// Whether a value whose bytes brought it to s is a number, whole.
bool numberends(numberstate s);

// Whether text, the whole of it, is a number.
bool ribnumber(const char *text, std::size_t length);

// The value of text when it is a number, the whole of it; false for any
// other text.
bool numbervalue(const char *text, std::size_t length, double *value);

// Reads plain decimals from text on, before e: a sign or none, digits
// with at most one point, at most 15 digits before it. Returns where they
// stop: what was read is a number, with no exponent, when it had a digit
// (*digit) and what follows ends the word. Then its value's magnitude lies
// below *below, whole, and *negative says its sign: known without the cost
// of its value, for a caller that needs only to know where it lies.
const char *plaindecimals(const char *text, const char *e, double *below, bool *negative, bool *digit);

#endif
