// SPDX-License-Identifier: MIT
// A request's parameters as the scene state reads them: its numbers,
// strings and arrays, in order, within fixed room. Numbers are values,
// strings their text with escapes undone, arrays brackets around their
// items; an encoded array of floats is an array like any other.
#ifndef PROCBOX_SCENE_ARGUMENTS_H
#define PROCBOX_SCENE_ARGUMENTS_H

#include "ribreader.h"

#include <cstddef>
#include <cstdint>

enum class argkind : unsigned char {
    number, // a number
    word,   // a word that is not a number
    string, // a string: its text in texts
    open,   // [
    close,  // ]
};

struct argitem {
    argkind kind;
    bool cut;         // a string whose text is not all kept
    std::uint32_t at; // a string's text: texts[at, at + length)
    std::uint32_t length;
    double number;
};

constexpr int argroom = 256;
constexpr std::size_t argtextroom = 16384;

struct requestargs {
    int count = 0;
    bool overflow = false; // more than the room holds: the items are the first ones
    bool inarray = false;
    argitem items[argroom];
    std::size_t used = 0;
    char texts[argtextroom];
};

void startargs(requestargs *a);

// Takes in a parameter token, or a piece of one.
void addargument(requestargs *a, const ribtoken &t);

// The item at k, or nullptr past the end.
const argitem *argat(const requestargs &a, int k);

// The text of a string item.
const char *textof(const requestargs &a, const argitem &item);

// Whether item k is the string s.
bool argis(const requestargs &a, int k, const char *s);

// The numbers of the request's first n values, each a number or an array
// of one, as positional parameters come (Translate 1 2 3, or
// Sphere [1] [-1] [1] [360]); false when they are not there.
bool positional(const requestargs &a, double *out, int n);

// The numbers of the array that item k opens, at most n of them: the count
// of numbers, or -1 when item k opens no array of numbers only.
int arraynumbers(const requestargs &a, int k, double *out, int n);

// The item after the array or value that item k is or opens.
int nextvalue(const requestargs &a, int k);

// The name of the parameter that item k declares, the last word of its
// string: false when item k is not a whole string.
bool parametername(const requestargs &a, int k, const char **name, std::size_t *length);

// The value of the parameter whose name, the last word of a string of the
// parameter list from item from on, is name: the index of its value's
// first item, or -1.
int parameter(const requestargs &a, int from, const char *name);

#endif
