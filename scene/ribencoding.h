// SPDX-License-Identifier: MIT
#ifndef PROCBOX_SCENE_RIBENCODING_H
#define PROCBOX_SCENE_RIBENCODING_H

#include <cstddef>
#include <cstdint>

// Binary RIB: a byte from 0x80 up where a token would begin starts an
// encoded token, whose first byte says what it is and how many bytes
// follow. What each token stands for, and how its length is given, is the
// RIB binary encoding's own table, kept here.
enum class encoded { number, text, request, floatarray, definerequest, definestring, reference, reserved };

struct encodedshape {
    encoded role;
    std::size_t header; // bytes before the body, the first one included
    std::uint64_t body; // bytes after them
};

// n bytes at p as an unsigned number, the most significant first.
std::uint64_t bigendian(const char *p, int n);

// The shape of the encoded token at p; false when the bytes up to e do not
// hold all of its header.
bool shapeof(const char *p, const char *e, encodedshape *s);

// What the encoded token that starts with the byte b is, for messages.
const char *describe(unsigned char b);

// The text of the encoded number at p, whose bytes are all there: an
// integer in decimal, a fixed-point number exactly, a float as the shortest
// decimal that reads back as the same float. Returns its length; out holds
// at least 40 bytes.
std::size_t numbertext(const char *p, char *out);

// The text of a big-endian 32-bit float, as numbertext writes it.
std::size_t floattext(const char *bigendian, char *text);

#endif
