// SPDX-License-Identifier: MIT
#include "ribtokens.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

enum byteclass : unsigned char { wordbyte, letter, blank, quote, hash, openbracket, closebracket, high };

struct classtable {
    byteclass of[256];
    // Bytes that passing over must stop at, outside an array and inside
    // one: where a string, a comment or an array begins or ends, where a
    // name may begin, and where binary RIB begins.
    bool outsidestop[256];
    bool arraystop[256];
};

constexpr classtable makeclasses()
{
    classtable t{};
    for (int c = 0; c < 256; c++) {
        byteclass k = wordbyte;
        if (c >= 0x80)
            k = high;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            k = letter;
        else if ((c >= '\t' && c <= '\r') || c == ' ')
            k = blank;
        else if (c == '"')
            k = quote;
        else if (c == '#')
            k = hash;
        else if (c == '[')
            k = openbracket;
        else if (c == ']')
            k = closebracket;
        t.of[c] = k;
        t.arraystop[c] = k == quote || k == hash || k == closebracket || k == high;
        t.outsidestop[c] = t.arraystop[c] || k == openbracket || c == 'P';
    }
    return t;
}

constexpr classtable classes = makeclasses();

byteclass classof(char c)
{
    return classes.of[static_cast<unsigned char>(c)];
}

// Inside an array RIB has no arrays: a [ there is a byte of a word.
bool wordcontinues(char c, bool inarray)
{
    byteclass k = classof(c);
    return k == wordbyte || k == letter || (inarray && k == openbracket);
}

const char *wordend(const char *p, const char *e, bool inarray)
{
    while (p < e && wordcontinues(*p, inarray))
        p++;
    return p;
}

const char *blankend(const char *p, const char *e)
{
    while (p < e && classof(*p) == blank)
        p++;
    return p;
}

const char *lineend(const char *p, const char *e)
{
    const void *feed = std::memchr(p, '\n', static_cast<std::size_t>(e - p));
    return feed != nullptr ? static_cast<const char *>(feed) : e;
}

// Past the quote that closes a string whose bytes go on at p; e, with
// closed false, when the string does not close before e. *escaped says
// that the byte at p follows a backslash, and is kept for the next piece.
const char *stringend(const char *p, const char *e, bool *escaped, bool *closed)
{
    *closed = false;
    for (;;) {
        if (*escaped) {
            if (p == e)
                return e;
            p++;
            *escaped = false;
        }
        auto left = static_cast<std::size_t>(e - p);
        const char *q = static_cast<const char *>(std::memchr(p, '"', left));
        std::size_t before = q != nullptr ? static_cast<std::size_t>(q - p) : left;
        const char *backslash = static_cast<const char *>(std::memchr(p, '\\', before));
        if (backslash == nullptr) {
            *closed = q != nullptr;
            return q != nullptr ? q + 1 : e;
        }
        p = backslash + 1;
        *escaped = true;
    }
}

// The first byte at or after p that passing over must stop at, or e.
const char *quietend(const char *p, const char *e, bool inarray)
{
#ifdef __SSE2__
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i hashes = _mm_set1_epi8('#');
    const __m128i opens = _mm_set1_epi8('[');
    const __m128i closes = _mm_set1_epi8(']');
    const __m128i initials = _mm_set1_epi8('P');
    while (e - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(v, hashes)), _mm_cmpeq_epi8(v, closes));
        if (!inarray)
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, opens), _mm_cmpeq_epi8(v, initials)));
        // The top bit of each byte is the top bit of a high byte.
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    const bool *stops = inarray ? classes.arraystop : classes.outsidestop;
    while (p < e && !stops[static_cast<unsigned char>(*p)])
        p++;
    return p;
}

// Reads the next bytes of the text when every byte read has been handed
// out; false at the end of the text.
bool fill(ribreader *r)
{
    if (r->start < r->end)
        return true;
    r->base += r->end;
    r->start = r->end = 0;
    r->end = readinput(r->input, r->text, ribread);
    return r->end > 0;
}

// Reads more of the text after what the buffer holds, having moved the
// unread bytes to its front; *shift says how far they moved. False when
// the text has ended or the unread bytes fill the buffer.
bool readmore(ribreader *r, std::size_t *shift)
{
    *shift = r->start;
    if (r->start > 0) {
        std::memmove(r->text, r->text + r->start, r->end - r->start);
        r->base += r->start;
        r->end -= r->start;
        r->start = 0;
    }
    std::size_t room = ribbuffer - r->end;
    if (room > ribread)
        room = ribread;
    std::size_t n = readinput(r->input, r->text + r->end, room);
    r->end += n;
    return n > 0;
}

void handout(ribreader *r, ribtoken *t, tokenkind kind, std::size_t length)
{
    t->kind = kind;
    t->bytes = r->text + r->start;
    t->length = length;
    t->offset = r->base + r->start;
    if (length > 0)
        r->previous = static_cast<unsigned char>(r->text[r->start + length - 1]);
    r->start += length;
}

// Scans the token of this kind that begins, or goes on, at text[start],
// from text[from]: the index of its end, or end when it goes on past the
// buffer.
std::size_t scan(ribreader *r, tokenkind kind, std::size_t from, bool *closed)
{
    const char *p = r->text + from;
    const char *e = r->text + r->end;
    switch (kind) {
    case string:
        p = stringend(p, e, &r->escaped, closed);
        break;
    case comment:
        p = lineend(p, e);
        break;
    case space:
        p = blankend(p, e);
        break;
    default:
        p = wordend(p, e, r->inarray);
        break;
    }
    return static_cast<std::size_t>(p - r->text);
}

// Hands out the token of this kind at text[start]: whole when it ends
// within the buffer's reach, else the piece that fills the buffer.
// Comments and white space are handed out as far as the buffer goes:
// nobody needs them whole.
void take(ribreader *r, ribtoken *t, tokenkind kind, std::size_t skip)
{
    bool tail = r->going != endoftext;
    std::size_t i = r->start + skip;
    bool closed = false;
    for (;;) {
        std::size_t stop = scan(r, kind, i, &closed);
        bool whole = stop < r->end || (kind == string && closed);
        if (!whole && kind != space && kind != comment) {
            std::size_t shift = 0;
            if (readmore(r, &shift)) {
                i = stop - shift;
                continue;
            }
            stop = r->end;
        }
        bool ended = !whole && r->input->ended;
        handout(r, t, kind, stop - r->start);
        t->tail = tail;
        t->more = !whole && !ended && kind != space;
        t->cut = kind == string && ended;
        r->going = t->more ? kind : endoftext;
        return;
    }
}

// Passes over the bytes at text[start] that cannot hold a request's name:
// true, with them handed out as one plain piece, when there are any.
bool passplain(ribreader *r, ribtoken *t)
{
    const char *from = r->text + r->start;
    const char *e = r->text + r->end;
    const char *p = from;
    bool closed = false;
    switch (r->going) {
    case string:
        p = stringend(p, e, &r->escaped, &closed);
        r->going = closed ? endoftext : string;
        break;
    case comment:
        p = lineend(p, e);
        r->going = p < e ? endoftext : comment;
        break;
    case name:
    case word:
        p = wordend(p, e, r->inarray);
        r->going = p < e ? endoftext : r->going;
        break;
    default:
        break;
    }
    // A byte-order mark at the very start is text, not binary RIB.
    if (r->base + r->start == 0 && e - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    while (r->going == endoftext) {
        p = quietend(p, e, r->inarray);
        if (p == e)
            break;
        switch (classof(*p)) {
        case quote:
            p = stringend(p + 1, e, &r->escaped, &closed);
            if (!closed)
                r->going = string;
            continue;
        case hash:
            p = lineend(p, e);
            if (p == e)
                r->going = comment;
            continue;
        case openbracket:
            r->inarray = true;
            p++;
            continue;
        case closebracket:
            r->inarray = false;
            p++;
            continue;
        case letter: {
            // A P inside a word is a byte of that word.
            char before = p > from ? p[-1] : static_cast<char>(r->previous);
            if (wordcontinues(before, false)) {
                p = wordend(p, e, false);
                continue;
            }
            break;
        }
        default:
            break;
        }
        break;
    }
    if (p == from)
        return false;
    handout(r, t, plain, static_cast<std::size_t>(p - from));
    return true;
}

void readtoken(ribreader *r, ribtoken *t)
{
    if (r->going != endoftext) {
        take(r, t, r->going, 0);
        return;
    }
    switch (classof(r->text[r->start])) {
    case blank:
        take(r, t, space, 0);
        return;
    case hash:
        take(r, t, comment, 0);
        return;
    case quote:
        r->escaped = false;
        take(r, t, string, 1);
        return;
    case openbracket:
        if (r->inarray)
            break;
        r->inarray = true;
        handout(r, t, arraystart, 1);
        return;
    case closebracket:
        r->inarray = false;
        handout(r, t, arrayend, 1);
        return;
    case letter:
        take(r, t, r->inarray ? word : name, 0);
        return;
    case high:
        handout(r, t, encoded, 1);
        return;
    default:
        break;
    }
    take(r, t, word, 0);
}

} // namespace

void startreader(ribreader *r, ribinput *in)
{
    r->input = in;
    r->start = r->end = 0;
    r->base = 0;
    r->inarray = false;
    r->going = endoftext;
    r->escaped = false;
    r->previous = ' ';
    // Enough bytes to see a byte-order mark whole.
    std::size_t shift = 0;
    while (r->end < 3 && readmore(r, &shift)) {}
}

void nexttoken(ribreader *r, ribtoken *t, bool passover)
{
    t->more = t->tail = t->cut = false;
    if (!fill(r)) {
        handout(r, t, endoftext, 0);
        return;
    }
    if (passover && passplain(r, t))
        return;
    readtoken(r, t);
}

bool firstlinecrlf(ribreader *r)
{
    std::size_t looked = r->start;
    for (;;) {
        const char *feed = lineend(r->text + looked, r->text + r->end);
        if (feed < r->text + r->end)
            return feed > r->text + r->start && feed[-1] == '\r';
        looked = r->end;
        std::size_t shift = 0;
        if (!readmore(r, &shift))
            return false;
        looked -= shift;
    }
}
