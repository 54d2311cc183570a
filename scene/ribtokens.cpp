// SPDX-License-Identifier: MIT
#include "ribtokens.h"

#include "ribencoding.h"

#include <cstdio>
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

// Marks the bytes of the next length as a token of this kind. The text it
// stands for is its bytes, unless the caller says otherwise.
void handout(ribreader *r, ribtoken *t, tokenkind kind, std::size_t length)
{
    t->kind = kind;
    t->bytes = r->text + r->start;
    t->length = length;
    t->offset = r->base + r->start;
    t->afterword = wordcontinues(static_cast<char>(r->previous), false);
    t->encoded = false;
    t->text = t->bytes;
    t->textlength = length;
    t->textcut = false;
    t->count = 0;
    if (length > 0)
        r->previous = static_cast<unsigned char>(r->text[r->start + length - 1]);
    r->start += length;
}

// The bytes of an encoded token end no word: whatever its last byte is.
void handoutencoded(ribreader *r, ribtoken *t, tokenkind kind, std::size_t length)
{
    handout(r, t, kind, length);
    t->encoded = true;
    r->previous = 0x80;
}

void faulted(ribreader *r, ribtoken *t, const char *why)
{
    std::snprintf(r->why, sizeof r->why, "%s", why);
    handout(r, t, fault, 0);
}

// An encoded token too long for the buffer goes on: what the end of the
// text inside it will be reported as.
void goeson(ribreader *r, std::uint64_t at, const encodedshape &s)
{
    r->goingat = at;
    r->goingfloats = s.role == encoded::floatarray;
    r->goingbody = s.body;
}

// Makes the next n bytes readable from text[start]; false when the text
// ends first.
bool have(ribreader *r, std::size_t n)
{
    std::size_t shift = 0;
    while (r->end - r->start < n)
        if (!readmore(r, &shift))
            return false;
    return true;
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
        if (kind == string && !tail) {
            // The text inside the quotes.
            t->text = t->bytes + 1;
            t->textlength = t->length - (whole && t->length >= 2 ? 2 : 1);
            t->textcut = t->more;
        }
        return;
    }
}

// Hands out an encoded token of header and body bytes: whole when it fits
// in the buffer, else the piece that the buffer holds.
bool takecounted(ribreader *r, ribtoken *t, tokenkind kind, const encodedshape &s)
{
    std::uint64_t total = s.header + s.body;
    std::size_t shift = 0;
    if (total <= ribbuffer) {
        if (!have(r, static_cast<std::size_t>(total)))
            return false;
    } else {
        while (r->end - r->start < ribbuffer && readmore(r, &shift)) {}
        if (r->input->ended)
            return false;
    }
    std::size_t n = total <= ribbuffer ? static_cast<std::size_t>(total) : r->end - r->start;
    goeson(r, r->base + r->start, s);
    handoutencoded(r, t, kind, n);
    t->text = t->bytes + s.header;
    t->textlength = n - s.header;
    t->more = n < total;
    t->textcut = t->more;
    r->remaining = total - n;
    r->going = t->more ? kind : endoftext;
    return true;
}

// The next piece of an encoded token that goes on; false when the text
// ends before it does.
bool goonencoded(ribreader *r, ribtoken *t)
{
    std::size_t n = r->end - r->start;
    if (n > r->remaining)
        n = static_cast<std::size_t>(r->remaining);
    if (n == 0)
        return false;
    handoutencoded(r, t, r->going, n);
    t->tail = true;
    r->remaining -= n;
    t->more = r->remaining > 0;
    if (!t->more)
        r->going = endoftext;
    return true;
}

// Keeps what a definition defines: the string's length and first bytes.
void define(ribreader *r, const ribtoken &t, std::uint64_t length)
{
    definedtext *d = r->defining == 1 ? &r->requests[r->code] : &r->strings[r->code];
    if (r->defining == 2 && r->code >= r->stringsused)
        r->stringsused = r->code + 1;
    d->defined = true;
    d->length = length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
    std::size_t n = t.textlength < sizeof d->text ? t.textlength : sizeof d->text;
    std::memcpy(d->text, t.text, n);
    r->defining = 0;
}

void fromtable(ribtoken *t, const definedtext &d)
{
    t->text = d.text;
    t->textlength = d.length < sizeof d.text ? d.length : sizeof d.text;
    t->textcut = d.length > sizeof d.text;
}

// The fault of a definition's code that no string follows.
void nostring(ribreader *r, ribtoken *t)
{
    faulted(r, t,
            r->defining == 1 ? "a request definition without its string" : "a string definition without its string");
}

// Reads an encoded string or array of floats, which may be long: the string
// after a definition's code is the definition's.
void readcounted(ribreader *r, ribtoken *t, const encodedshape &s)
{
    bool defines = r->defining != 0 && s.role == encoded::text;
    if (r->defining != 0 && !defines) {
        nostring(r, t);
        return;
    }
    if (!takecounted(r, t, defines ? definition : s.role == encoded::text ? string : floats, s)) {
        char why[96];
        if (s.role == encoded::text)
            std::snprintf(why, sizeof why, "a string of %llu bytes runs past the end of the input",
                          static_cast<unsigned long long>(s.body));
        else
            std::snprintf(why, sizeof why, "an array of %llu floats runs past the end of the input",
                          static_cast<unsigned long long>(s.body / 4));
        faulted(r, t, why);
        return;
    }
    t->count = s.role == encoded::floatarray ? s.body / 4 : 0;
    if (defines)
        define(r, *t, s.body);
}

// Reads an encoded token of a few bytes, which p points to, all of them
// there: a number, a request, a defined string, or a definition's code.
void readshort(ribreader *r, ribtoken *t, const char *p, const encodedshape &s)
{
    char why[96];
    auto code = static_cast<unsigned>(bigendian(p + 1, static_cast<int>(s.header + s.body - 1)));
    switch (s.role) {
    case encoded::number: {
        std::size_t n = numbertext(p, r->number);
        handoutencoded(r, t, word, static_cast<std::size_t>(s.header + s.body));
        t->text = r->number;
        t->textlength = n;
        return;
    }
    case encoded::request:
        if (!r->requests[code].defined) {
            std::snprintf(why, sizeof why, "request code %u used but never defined", code);
            faulted(r, t, why);
            return;
        }
        handoutencoded(r, t, r->inarray ? word : name, 2);
        fromtable(t, r->requests[code]);
        return;
    case encoded::reference:
        if (code >= r->stringsused || !r->strings[code].defined) {
            std::snprintf(why, sizeof why, "string %u used but never defined", code);
            faulted(r, t, why);
            return;
        }
        handoutencoded(r, t, string, static_cast<std::size_t>(s.header + s.body));
        fromtable(t, r->strings[code]);
        return;
    default:
        // A definition's code; the string it defines comes next.
        r->defining = s.role == encoded::definerequest ? 1 : 2;
        r->code = code;
        handoutencoded(r, t, definition, s.header);
        return;
    }
}

// Reads the encoded token at text[start].
void readencoded(ribreader *r, ribtoken *t)
{
    auto b = static_cast<unsigned char>(r->text[r->start]);
    char why[96];
    encodedshape s{};
    std::size_t shift = 0;
    while (!shapeof(r->text + r->start, r->text + r->end, &s)) {
        if (!readmore(r, &shift)) {
            std::snprintf(why, sizeof why, "%s cut off by the end of the input", describe(b));
            faulted(r, t, why);
            return;
        }
    }
    if (s.role == encoded::reserved) {
        std::snprintf(why, sizeof why, "reserved code 0x%02X", b);
        faulted(r, t, why);
    } else if (s.role == encoded::text || s.role == encoded::floatarray) {
        readcounted(r, t, s);
    } else if (r->defining != 0) {
        nostring(r, t);
    } else if (!have(r, static_cast<std::size_t>(s.header + s.body))) {
        std::snprintf(why, sizeof why, "%s cut off by the end of the input", describe(b));
        faulted(r, t, why);
    } else {
        readshort(r, t, r->text + r->start, s);
    }
}

// The encodedshape of the encoded token at p, when passing over may step over it
// whole: it is neither a request, nor a definition, nor unreadable, nor a
// string never defined, and it lies before e.
bool steppable(const ribreader *r, const char *p, const char *e, encodedshape *s)
{
    if (!shapeof(p, e, s) || s->header + s->body > static_cast<std::uint64_t>(e - p))
        return false;
    if (s->role == encoded::reference) {
        auto id = bigendian(p + 1, static_cast<int>(s->body));
        return id < r->stringsused && r->strings[id].defined;
    }
    return s->role == encoded::number || s->role == encoded::text || s->role == encoded::floatarray;
}

// Passes over the rest of a token that an earlier piece ended inside.
const char *goonplain(ribreader *r, const char *p, const char *e, const char **afterencoded)
{
    if (r->remaining > 0) {
        auto left = static_cast<std::uint64_t>(e - p);
        std::uint64_t n = r->remaining < left ? r->remaining : left;
        p += n;
        r->remaining -= n;
        if (r->remaining == 0)
            r->going = endoftext;
        *afterencoded = p;
    } else if (r->going != endoftext) {
        bool closed = false;
        std::size_t stop = scan(r, r->going, r->start, &closed);
        if (stop < r->end || closed)
            r->going = endoftext;
        p = r->text + stop;
    }
    return p;
}

// Passes over the token at p that stopped the quiet scan, if it cannot be
// a request's name: where passing over goes on, or p itself where it
// stops. from is where the plain piece began.
const char *stepover(ribreader *r, const char *p, const char *e, const char *from, const char **afterencoded)
{
    bool closed = false;
    switch (classof(*p)) {
    case quote:
        p = stringend(p + 1, e, &r->escaped, &closed);
        if (!closed)
            r->going = string;
        return p;
    case hash:
        p = lineend(p, e);
        if (p == e)
            r->going = comment;
        return p;
    case openbracket:
        r->inarray = true;
        return p + 1;
    case closebracket:
        r->inarray = false;
        return p + 1;
    case letter: {
        // A P inside a word is a byte of that word.
        char before = p == *afterencoded ? '\x80' : p > from ? p[-1] : static_cast<char>(r->previous);
        return wordcontinues(before, false) ? wordend(p, e, false) : p;
    }
    case high: {
        // A token that the buffer does not hold whole is read as a token:
        // the end of the text inside it is then found before any of it goes
        // out.
        encodedshape s{};
        if (!steppable(r, p, e, &s))
            return p;
        *afterencoded = p + s.header + s.body;
        return *afterencoded;
    }
    default:
        return p;
    }
}

// Passes over the bytes at text[start] that cannot hold a request's name:
// true, with them handed out as one plain piece, when there are any.
bool passplain(ribreader *r, ribtoken *t)
{
    // A definition's string is read as a token: its text is kept.
    if (r->defining != 0)
        return false;
    const char *from = r->text + r->start;
    const char *e = r->text + r->end;
    const char *afterencoded = nullptr; // where an encoded token stepped over ends
    const char *p = goonplain(r, from, e, &afterencoded);
    // A byte-order mark at the very start is text, not binary RIB.
    if (r->base + r->start == 0 && e - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        afterencoded = p;
    }
    while (r->going == endoftext) {
        p = quietend(p, e, r->inarray);
        if (p == e)
            break;
        const char *next = stepover(r, p, e, from, &afterencoded);
        if (next == p)
            break;
        p = next;
    }
    if (p == from)
        return false;
    handout(r, t, plain, static_cast<std::size_t>(p - from));
    if (p == afterencoded)
        r->previous = 0x80;
    return true;
}

void readtoken(ribreader *r, ribtoken *t)
{
    if (r->remaining > 0) {
        goonencoded(r, t);
        return;
    }
    if (r->going != endoftext) {
        take(r, t, r->going, 0);
        return;
    }
    byteclass k = classof(r->text[r->start]);
    if (r->defining != 0 && k != blank && k != quote && k != high) {
        faulted(r, t,
                r->defining == 1 ? "a request definition without its string"
                                 : "a string definition without its string");
        return;
    }
    switch (k) {
    case blank:
        take(r, t, space, 0);
        return;
    case hash:
        take(r, t, comment, 0);
        return;
    case quote:
        r->escaped = false;
        take(r, t, string, 1);
        if (r->defining != 0) {
            // Tolerated: an ASCII string after a definition's code.
            define(r, *t, t->more ? UINT32_MAX : t->textlength);
            t->kind = definition;
        }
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
        readencoded(r, t);
        return;
    default:
        break;
    }
    take(r, t, word, 0);
}

} // namespace

bool ribblank(char c)
{
    return classof(c) == blank;
}

void startreader(ribreader *r, ribinput *in)
{
    r->input = in;
    r->start = r->end = 0;
    r->base = 0;
    r->inarray = false;
    r->going = endoftext;
    r->remaining = 0;
    r->escaped = false;
    r->previous = ' ';
    r->defining = 0;
    // Each text defines its own codes.
    for (definedtext &d : r->requests)
        d.defined = false;
    for (std::uint32_t k = 0; k < r->stringsused; k++)
        r->strings[k].defined = false;
    r->stringsused = 0;
    // Enough bytes to see a byte-order mark whole.
    std::size_t shift = 0;
    while (r->end < 3 && readmore(r, &shift)) {}
}

void nexttoken(ribreader *r, ribtoken *t, bool passover)
{
    t->more = t->tail = t->cut = false;
    if (!fill(r)) {
        // The end of the text inside an encoded token or a definition.
        if (r->remaining > 0) {
            char why[96];
            std::snprintf(why, sizeof why, "%s %llu %s runs past the end of the input",
                          r->goingfloats ? "an array of" : "a string of",
                          static_cast<unsigned long long>(r->goingfloats ? r->goingbody / 4 : r->goingbody),
                          r->goingfloats ? "floats" : "bytes");
            faulted(r, t, why);
            t->offset = r->goingat;
            return;
        }
        if (r->defining != 0) {
            faulted(r, t,
                    r->defining == 1 ? "a request definition cut off by the end of the input"
                                     : "a string definition cut off by the end of the input");
            return;
        }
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
