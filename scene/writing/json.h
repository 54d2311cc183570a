// SPDX-License-Identifier: MIT
// JSON text for procbox-scene's report: numbers and strings, written into a
// caller's buffer or through a textout, without allocating; a string's
// bytes escaped as escaping.h escapes every name shown.
#ifndef PROCBOX_SCENE_JSON_H
#define PROCBOX_SCENE_JSON_H

#include "escaping.h"
#include "textout.h"

#include <cstddef>
#include <string>

// Room for any number's text.
constexpr std::size_t jsonnumberroom = 32;

// Writes the shortest text that reads back as the same double, or null for
// a value that is not finite, to out (jsonnumberroom bytes); returns its
// length. No terminating zero.
std::size_t jsonnumber(char *out, double v);
void putjsonnumber(textout *t, double v);

// Writes the bytes through t as jsonstring writes them.
void putjsonstring(textout *t, const char *bytes, std::size_t length);

#endif
