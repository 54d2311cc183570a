// SPDX-License-Identifier: MIT
// Text written to a file through a buffer of procbox-scene's own. The
// report and the pictures are made of many small pieces, a procedural's
// line of some thirty, its box of some twenty numbers: a call into stdio
// for each would cost more than the pieces do.
#ifndef PROCBOX_SCENE_TEXTOUT_H
#define PROCBOX_SCENE_TEXTOUT_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

// The buffer's size, and the most that textroom hands out at once.
constexpr std::size_t textoutsize = 1 << 16;
constexpr std::size_t textroomlimit = 4096;

struct textout {
    std::FILE *file = nullptr;
    std::unique_ptr<char[]> bytes; // allocated once, at the first start
    std::size_t used = 0;
    bool failed = false; // a write fell short
    int error = 0;       // the system's error number for it, taken as it failed
};

// Starts writing to f, which the caller keeps and closes.
void starttext(textout *t, std::FILE *f);

// Hands what the buffer holds to the file; false when a write fell short,
// then and ever after.
bool flushtext(textout *t);

// Hands everything to the system, stdio's own buffer too: 0 when all was
// written, else the error number of the first write that failed, as that
// write set it (errno may say something else by the time it is read).
int finishtext(textout *t);

// Closes the file: 0, or the error number of the close that failed.
int closetext(textout *t);

// Room for n bytes, at most textroomlimit, at the end of the buffer; the
// caller writes into it and passes how many it wrote to textused.
inline char *textroom(textout *t, std::size_t n)
{
    if (textoutsize - t->used < n)
        flushtext(t);
    return t->bytes.get() + t->used;
}
inline void textused(textout *t, std::size_t n)
{
    t->used += n;
}

// What does not fit in the room left.
void putlongtext(textout *t, const char *bytes, std::size_t length);
inline void puttext(textout *t, const char *bytes, std::size_t length)
{
    if (textoutsize - t->used < length) {
        putlongtext(t, bytes, length);
        return;
    }
    std::memcpy(t->bytes.get() + t->used, bytes, length);
    t->used += length;
}
inline void puttext(textout *t, const char *text)
{
    puttext(t, text, std::strlen(text));
}

// Writes the number as %.7g would, seven significant digits at most, but a
// negative zero as 0; the common case, a value from 1e-4 to 1e6, without
// a general formatter. Returns the length written to out, at most
// numbertextroom bytes.
constexpr std::size_t numbertextroom = 32;
std::size_t numbertext(char *out, double v);
void putnumber(textout *t, double v);

#endif
