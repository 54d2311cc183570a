// SPDX-License-Identifier: MIT
// The encoding: binary RIB's table of first bytes, and the one place where
// an encoded token becomes what it stands for. A byte from 0x80 up where a
// token may begin starts an encoded token, whose first byte says what it is
// and how many bytes follow.
#ifndef PROCBOX_SCENE_RIBENCODING_H
#define PROCBOX_SCENE_RIBENCODING_H

#include <cstddef>
#include <cstdint>

enum class coderole : unsigned char {
    number,        // an integer, a fixed-point number or a float
    string,        // a string's bytes, counted
    request,       // a request defined earlier, by its code
    floats,        // an array of 32-bit floats: a whole [...]
    definerequest, // binds a code to the request name that follows
    definestring,  // binds an id to the string that follows
    stringref,     // a string defined earlier, by its id
    reserved,      // no token: its length is not known
};

// One row of the table: what a first byte starts.
struct encodedcode {
    coderole role;
    unsigned char operand;    // bytes after the code when no count follows it: a number's, a short
                              // string's, a reference's, or a definition's code or id
    unsigned char countbytes; // or: bytes of the count that follows the code, most significant first
    unsigned char unit;       // bytes per thing counted: 1 for a string, 4 for a float
    const char *name;         // for messages: "a 32-bit float"
};

// The row of the table for a first byte.
const encodedcode &codeof(char first);

// The size of one encoded token. A definition's head is its code and its
// code or id; the string it defines is a token of its own.
struct encodedsize {
    std::size_t head;   // the first byte, a count and a definition's code or id
    std::uint64_t body; // the bytes after them: a number's, a string's, the floats'
};

// The size of the encoded token at p; false when the bytes up to e do not
// hold its head.
bool sizeofencoded(const char *p, const char *e, encodedsize *size);

// What an encoded token stands for, its bytes all at p.
struct decoded {
    const char *text; // a number's decimal text (in the caller's buffer), a string's bytes, the floats
    std::size_t length;
    std::uint64_t count; // an array's floats
    unsigned code;       // a request's code or a string's id, used or defined
};

// Room for a number's text.
constexpr std::size_t numberroom = 48;

// Decodes the encoded token at p of the given size; number holds
// numberroom bytes for a number's text: an integer in decimal, a
// fixed-point number exactly, a float as the shortest decimal that reads
// back as the same float.
void decodeencoded(const char *p, const encodedsize &size, char *number, decoded *out);

// The text of a big-endian 32-bit float, as decodeencoded writes it;
// returns its length.
std::size_t floattext(const char *bigendian, char *text);

// The value of a big-endian 32-bit float.
float floatvalue(const char *bigendian);

#endif
