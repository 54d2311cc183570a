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
    string,     // a quoted string with its quotes; a backslash escapes any byte
    arraystart, // [ outside an array
    arrayend,   // ]
    name,       // a word that starts with a letter, outside an array
    word,       // any other word: numbers, and every word inside an array
    encoded,    // a byte from 0x80 up where a token would start
};

// One token, or one piece of a token too long for the reader's buffer. Its
// bytes lie in the reader's buffer and last until the next call.
struct ribtoken {
    tokenkind kind;
    bool more; // the token goes on in the next piece
    bool tail; // this piece goes on from the last one
    bool cut;  // the text ends inside this string
    const char *bytes;
    std::size_t length;
    std::uint64_t offset; // of its first byte in the text
};

// Tokens up to this long come whole; longer ones come in pieces.
constexpr std::size_t ribbuffer = 1 << 20;
// The most read at once.
constexpr std::size_t ribread = 1 << 18;

// Reads the tokens of a text through one refilled buffer, every byte of
// the text in exactly one token, in order.
struct ribreader {
    ribinput *input = nullptr;
    std::size_t start = 0, end = 0; // unread bytes: text[start, end)
    std::uint64_t base = 0;         // the offset of text[0] in the text
    bool inarray = false;
    tokenkind going = endoftext;  // the kind of a token that goes on
    bool escaped = false;         // a piece of a string ended in its backslash
    unsigned char previous = ' '; // the last byte handed out
    char text[ribbuffer];
};

void startreader(ribreader *r, ribinput *in);

// Hands out the next token, or the next piece of a long one. With
// passover, everything up to the next name that starts with P (as a
// request's name may) or the next encoded byte comes as plain pieces.
void nexttoken(ribreader *r, ribtoken *t, bool passover);

// Whether the text's first line ends in CR LF, looked for as far as the
// reader's buffer reaches; reads ahead without handing anything out.
bool firstlinecrlf(ribreader *r);

#endif
