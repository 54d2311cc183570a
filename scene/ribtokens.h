// SPDX-License-Identifier: MIT
#ifndef PROCBOX_SCENE_RIBTOKENS_H
#define PROCBOX_SCENE_RIBTOKENS_H

#include "ribinput.h"

#include <cstddef>
#include <cstdint>

enum tokenkind : unsigned char {
    endoftext,  // the text has ended, or reading it failed
    plain,      // bytes passed over: they hold no request name
    space,      // white space
    comment,    // from # up to the end of its line, the line feed left out
    string,     // a "quoted" string, a backslash escaping any byte, or an encoded one
    arraystart, // [ outside an array
    arrayend,   // ]
    name,       // a request: a word that starts with a letter outside an array, or an encoded one
    word,       // any other word: numbers, encoded ones among them, and every word inside an array
    floats,     // an encoded array of 32-bit floats, which stands for a whole [...]
    definition, // an encoded definition of a request's or a string's code, or the string it defines
    fault,      // binary RIB that cannot be read: the reader's why says why
};

// One token, or one piece of a token too long for the reader's buffer. Its
// bytes lie in the reader's buffer and last until the next call.
struct ribtoken {
    tokenkind kind;
    bool more;      // the token goes on in the next piece
    bool tail;      // this piece goes on from the last one
    bool cut;       // the text ends inside this string
    bool encoded;   // written in binary RIB
    bool afterword; // a byte of an ASCII word comes right before it
    const char *bytes;
    std::size_t length;
    std::uint64_t offset; // of its first byte in the text
    // What the token stands for: the text of a word or a number, a
    // request's name, a string's bytes without its quotes (escapes as they
    // are written), or of a defined string only the first bytes, when
    // textcut says that there are more.
    const char *text;
    std::size_t textlength;
    bool textcut;
    std::uint64_t count; // the values of an array of floats
};

// Tokens up to this long come whole; longer ones come in pieces.
constexpr std::size_t ribbuffer = 1 << 20;
// The most read at once.
constexpr std::size_t ribread = 1 << 18;

// A request's name or a string that binary RIB has defined: its length and
// as much of it as anything here needs to compare.
struct definedtext {
    std::uint32_t length;
    bool defined;
    char text[27];
};

// Reads the tokens of a text, ASCII and binary RIB mixed, through one
// refilled buffer, every byte of the text in exactly one token, in order.
struct ribreader {
    ribinput *input = nullptr;
    std::size_t start = 0, end = 0; // unread bytes: text[start, end)
    std::uint64_t base = 0;         // the offset of text[0] in the text
    bool inarray = false;
    tokenkind going = endoftext;  // the kind of a token that goes on
    std::uint64_t remaining = 0;  // its bytes still to come, when encoded
    std::uint64_t goingat = 0;    // where that encoded token begins
    std::uint64_t goingbody = 0;  // and the bytes after its header
    bool goingfloats = false;     // an array, not a string
    bool escaped = false;         // a piece of a string ended in its backslash
    unsigned char previous = ' '; // the last byte handed out
    int defining = 0;             // the string after a definition's code: 1 a request's, 2 a string's
    unsigned code = 0;            // the code or id it defines
    char number[40];              // the text of an encoded number
    char why[96];                 // what a fault is
    // What binary RIB has defined so far; string ids below stringsused.
    definedtext requests[256];
    std::uint32_t stringsused = 0;
    definedtext strings[65536];
    char text[ribbuffer];
};

void startreader(ribreader *r, ribinput *in);

// Whether a byte is white space to RIB: tab, line feed, vertical tab, form
// feed, carriage return or space.
bool ribblank(char c);

// Hands out the next token, or the next piece of a long one. With
// passover, everything up to the next name that starts with P (as a
// request's name may), an encoded request or definition, or bytes that
// cannot be read, comes as plain pieces.
void nexttoken(ribreader *r, ribtoken *t, bool passover);

// Whether the text's first line ends in CR LF, looked for as far as the
// reader's buffer reaches; reads ahead without handing anything out.
bool firstlinecrlf(ribreader *r);

#endif
