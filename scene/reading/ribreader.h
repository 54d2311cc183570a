// SPDX-License-Identifier: MIT
// The reader: the tokens of a RIB text, ASCII and binary mixed, with their
// byte offsets, through one refilled buffer, every byte of the text in
// exactly one token, in order. It owns that buffer and what binary RIB has
// defined in the text (request codes and strings); it decodes encoded
// tokens through ribencoding.
#ifndef PROCBOX_SCENE_RIBREADER_H
#define PROCBOX_SCENE_RIBREADER_H

#include "ribdefinitions.h"
#include "ribencoding.h"
#include "ribinput.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class tokenkind : unsigned char {
    endoftext,  // the text has ended
    plain,      // bytes passed over: they hold no request that is looked for
    space,      // white space
    comment,    // from # up to the end of its line, the line feed left out
    string,     // a "quoted" string, a backslash escaping any byte, or an encoded one
    arraystart, // [ outside an array
    arrayend,   // ]
    name,       // a request: a word that starts with a letter outside an array, or an encoded one
    word,       // any other word: numbers, encoded ones among them, and every word inside an array
    floats,     // an encoded array of 32-bit floats, which stands for a whole [...]
    definition, // an encoded definition of a request's or a string's code, or the string it defines
    fault,      // text that cannot be read: the reader's why says why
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
    std::uint64_t line;   // a name's: 1 + the line feeds before it, when the reader counts them
    bool run;             // a word token that is a run of words and white space, within an array
    // What the token stands for: the text of a word or a number, a
    // request's name, a string's bytes without its quotes (escapes as they
    // are written), the big-endian floats of an encoded array; of a defined
    // string or name only the bytes kept, when textcut says that there are
    // more.
    const char *text;
    std::size_t textlength;
    bool textcut;
    std::uint64_t count; // the floats in this piece of an array
};

// The memory of one reader, the caller's for as long as the reader reads.
struct readerroom {
    char *text;
    std::size_t textsize; // tokens up to this long come whole
    definitionroom strings;
};

// A token that goes on past the buffer's end: the one thing carried from
// one piece to the next.
struct continuedtoken {
    tokenkind kind = tokenkind::endoftext; // endoftext: none goes on
    bool escaped = false;                  // a string's piece ended in its backslash
    std::uint64_t remaining = 0;           // an encoded token's bytes still to come
    std::uint64_t at = 0;                  // where the encoded token began
    unsigned char code = 0;                // its first byte
    std::uint64_t body = 0;                // its bytes after its head
};

struct ribreader {
    ribinput *input = nullptr;
    readerroom room{};
    std::size_t start = 0, end = 0; // unread bytes: text[start, end)
    std::uint64_t base = 0;         // the offset of text[0] in the text
    bool inarray = false;
    unsigned char previous = ' '; // the last byte handed out
    continuedtoken going;
    // The string after a definition's code is the definition's.
    coderole defining = coderole::reserved;
    unsigned definingcode = 0;
    bool countlines = false;
    std::uint64_t lines = 0; // line feeds before text[counted]
    std::size_t counted = 0;
    // Within an array, runs of ASCII words and white space come as one
    // token, for a reader of long arrays of numbers that takes them apart
    // itself: a lexer's fast path, asked for by that reader alone.
    bool runs = false;
    // The bytes passing over stops at, outside an array ([0]) and inside
    // one ([1]), made once from the byte classes and the first letters of
    // the names looked for; stopbytes lists those outside an array again
    // for the vector scan, the high bytes left out.
    bool stops[2][256];
    unsigned char stopbytes[64];
    int stopcount = 0;
    ribdefinitions definitions;
    char number[numberroom]; // an encoded number's text
    char why[128];           // what a fault is
};

// Starts reading the text of in through room. Passing over stops at every
// name that starts with one of the bytes of initials.
void startreader(ribreader *r, ribinput *in, const readerroom &room, const char *initials);

// Hands out the next token, or the next piece of a long one. With
// passover, everything up to the next name that may be looked for, an
// encoded request or definition, or bytes that cannot be read, comes as
// plain pieces.
void nexttoken(ribreader *r, ribtoken *t, bool passover);

// Whether the text's first line ends in CR LF, looked for as far as the
// reader's buffer reaches; reads ahead without handing anything out.
bool firstlinecrlf(ribreader *r);

// Whether a byte is white space to RIB: tab, line feed, vertical tab, form
// feed, carriage return or space.
constexpr bool ribblank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether a token's text, length bytes, is the word, the whole of it.
inline bool istext(const char *text, std::size_t length, const char *word)
{
    return length == std::strlen(word) && std::memcmp(text, word, length) == 0;
}

// The next word of a run of words and white space from *p on, before e:
// its length, 0 once the run has ended, and where it begins in *word; *p
// moves past it.
inline std::size_t nextword(const char **p, const char *e, const char **word)
{
    const char *q = *p;
    while (q < e && ribblank(*q))
        q++;
    *word = q;
    while (q < e && !ribblank(*q))
        q++;
    *p = q;
    return static_cast<std::size_t>(q - *word);
}

// The last word of a text: its length, and where it begins in *word; 0
// when the text is blank. The last word of a parameter's declaration is
// the parameter's name ("uniform float[6] bound"); asked again of the text
// before it, the word before.
inline std::size_t lastword(const char *text, std::size_t length, const char **word)
{
    std::size_t end = length;
    while (end > 0 && ribblank(text[end - 1]))
        end--;
    std::size_t start = end;
    while (start > 0 && !ribblank(text[start - 1]))
        start--;
    *word = text + start;
    return end - start;
}

#endif
