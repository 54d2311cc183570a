// SPDX-License-Identifier: MIT
#include "ribreader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Each byte's class decides which token it begins, as a small language's
// lexer decides: one table, one dispatch.
enum byteclass : unsigned char { wordbyte, letter, blank, quote, hash, openbracket, closebracket, high };

constexpr struct classtable {
    byteclass of[256];
    constexpr classtable() : of{}
    {
        for (int c = 0; c < 256; c++) {
            byteclass k = wordbyte;
            if (c >= 0x80)
                k = high;
            else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                k = letter;
            else if (ribblank(static_cast<char>(c)))
                k = blank;
            else if (c == '"')
                k = quote;
            else if (c == '#')
                k = hash;
            else if (c == '[')
                k = openbracket;
            else if (c == ']')
                k = closebracket;
            of[c] = k;
        }
    }
} classes;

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

// The ways the text cannot be read, each worded here and nowhere else.
enum readfault { reservedcode, cutoff, stringpastend, arraypastend, requestundefined, stringundefined, nostring };

void wordfault(ribreader *r, readfault f, unsigned char code, std::uint64_t n)
{
    const char *what = codeof(static_cast<char>(code)).name;
    bool request = r->defining == coderole::definerequest;
    auto count = static_cast<unsigned long long>(n);
    switch (f) {
    case reservedcode:
        std::snprintf(r->why, sizeof r->why, "reserved code 0x%02X", code);
        return;
    case cutoff:
        std::snprintf(r->why, sizeof r->why, "%s cut off by the end of the input", what);
        return;
    case stringpastend:
        std::snprintf(r->why, sizeof r->why, "a string of %llu bytes runs past the end of the input", count);
        return;
    case arraypastend:
        std::snprintf(r->why, sizeof r->why, "an array of %llu floats runs past the end of the input", count / 4);
        return;
    case requestundefined:
        std::snprintf(r->why, sizeof r->why, "request code %llu used but never defined", count);
        return;
    case stringundefined:
        std::snprintf(r->why, sizeof r->why, "string %llu used but never defined", count);
        return;
    case nostring:
        std::snprintf(r->why, sizeof r->why, "a %s definition without its string", request ? "request" : "string");
        return;
    }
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

// The end within [p, e) of the ASCII token of this kind whose bytes go on
// at p; whole says that it ends there, not at e.
const char *asciiend(ribreader *r, tokenkind kind, const char *p, const char *e, bool *whole)
{
    const char *q;
    switch (kind) {
    case tokenkind::string:
    case tokenkind::definition:
        return stringend(p, e, &r->going.escaped, whole);
    case tokenkind::comment:
        q = lineend(p, e);
        break;
    case tokenkind::space:
        q = blankend(p, e);
        break;
    default:
        q = wordend(p, e, r->inarray);
        break;
    }
    *whole = q < e;
    return q;
}

#ifdef __SSE2__
// The first 16-byte block from p on, before e, that holds one of the
// count bytes of want or a high byte; where the scan stopped. A count fixed
// when compiling keeps want in registers; fixed 0 takes count as it comes.
template <int fixed> const char *scanblocks(const char *p, const char *e, const __m128i *want, int count = fixed)
{
    while (e - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_cmpeq_epi8(v, want[0]);
        for (int k = 1; k < (fixed > 0 ? fixed : count); k++)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want[k]));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
    return p;
}
#endif

// The first byte at or after p that passing over stops at, or e. The
// vector scan looks for the same bytes as the stops: the top bit of each
// byte is the top bit of a high byte, and the rest are listed. Inside an
// array, and outside one when a single name is looked for, the scan is
// one of a fixed number of bytes.
const char *quietend(const ribreader *r, const char *p, const char *e)
{
#ifdef __SSE2__
    if (r->inarray) {
        const __m128i want[3] = {_mm_set1_epi8('"'), _mm_set1_epi8('#'), _mm_set1_epi8(']')};
        p = scanblocks<3>(p, e, want);
    } else {
        __m128i want[sizeof r->stopbytes];
        for (int k = 0; k < r->stopcount; k++)
            want[k] = _mm_set1_epi8(static_cast<char>(r->stopbytes[k]));
        p = r->stopcount == 5 ? scanblocks<5>(p, e, want) : scanblocks<0>(p, e, want, r->stopcount);
    }
#endif
    const bool *stops = r->stops[r->inarray];
    while (p < e && !stops[static_cast<unsigned char>(*p)])
        p++;
    return p;
}

std::uint64_t linefeeds(const char *p, std::size_t length)
{
    std::uint64_t n = 0;
    const char *e = p + length;
    while ((p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)))) != nullptr) {
        p++;
        n++;
    }
    return n;
}

// Counts the line feeds up to text[at], where they have not been: lines
// are counted in bulk, where a name needs its line, not token by token.
void countto(ribreader *r, std::size_t at)
{
    if (at > r->counted) {
        r->lines += linefeeds(r->room.text + r->counted, at - r->counted);
        r->counted = at;
    }
}

// Reads more of the text after what the buffer holds, having moved the
// unread bytes to its front. False when the text has ended or the unread
// bytes fill the buffer.
bool readmore(ribreader *r)
{
    if (r->countlines)
        countto(r, r->start);
    if (r->start > 0) {
        r->counted -= r->start;
        std::memmove(r->room.text, r->room.text + r->start, r->end - r->start);
        r->base += r->start;
        r->end -= r->start;
        r->start = 0;
    }
    std::size_t n = readinput(r->input, r->room.text + r->end, r->room.textsize - r->end);
    r->end += n;
    return n > 0;
}

// Makes the next n bytes readable from text[start]; false when the text
// ends first, or n passes the buffer.
bool have(ribreader *r, std::uint64_t n)
{
    if (n > r->room.textsize)
        return false;
    while (r->end - r->start < n)
        if (!readmore(r))
            return false;
    return true;
}

// Marks the next length bytes as a token of this kind. What it stands for
// is its bytes, unless the caller says otherwise.
void handout(ribreader *r, ribtoken *t, tokenkind kind, std::size_t length)
{
    const char *bytes = r->room.text + r->start;
    *t = ribtoken{};
    t->kind = kind;
    t->bytes = t->text = bytes;
    t->length = t->textlength = length;
    t->offset = r->base + r->start;
    t->afterword = wordcontinues(static_cast<char>(r->previous), false);
    if (kind == tokenkind::name && r->countlines) {
        countto(r, r->start);
        t->line = r->lines + 1;
    }
    if (length > 0)
        r->previous = static_cast<unsigned char>(bytes[length - 1]);
    r->start += length;
}

// The bytes of an encoded token end no word, whatever its last byte is.
void handoutencoded(ribreader *r, ribtoken *t, tokenkind kind, std::size_t length)
{
    handout(r, t, kind, length);
    t->encoded = true;
    r->previous = 0x80;
}

void faulted(ribreader *r, ribtoken *t, readfault f, unsigned char code, std::uint64_t n)
{
    wordfault(r, f, code, n);
    handout(r, t, tokenkind::fault, 0);
}

// The text of a defined string: as much as is kept.
void referto(ribreader *r, unsigned id, ribtoken *t)
{
    keptstring kept{};
    t->text = nullptr;
    t->textlength = 0;
    t->textcut = true;
    if (!stringtext(&r->definitions, id, &kept))
        return;
    t->text = kept.text;
    t->textlength = kept.kept;
    t->textcut = kept.kept < kept.length;
}

// The string that a definition's code is followed by: its text kept.
void define(ribreader *r, ribtoken *t, std::uint64_t total)
{
    if (r->defining == coderole::definerequest)
        definerequestname(&r->definitions, r->definingcode, t->text, t->textlength, total);
    else
        definestringtext(&r->definitions, r->definingcode, t->text, t->textlength, total);
    t->kind = tokenkind::definition;
    r->defining = coderole::reserved;
}

// Hands out the ASCII token of this kind at text[start], skip bytes in:
// whole when it ends within the buffer's reach, else the piece that fills
// the buffer. White space and comments are handed out as far as the buffer
// goes: nothing needs them whole.
void takeascii(ribreader *r, ribtoken *t, tokenkind kind, std::size_t skip)
{
    bool tail = r->going.kind != tokenkind::endoftext;
    bool defines = kind == tokenkind::definition;
    if (defines)
        kind = tokenkind::string;
    std::size_t from = r->start + skip;
    bool whole = false;
    for (;;) {
        const char *e = r->room.text + r->end;
        std::size_t stop = static_cast<std::size_t>(asciiend(r, kind, r->room.text + from, e, &whole) - r->room.text);
        if (whole || kind == tokenkind::space || kind == tokenkind::comment) {
            from = stop;
            break;
        }
        std::size_t moved = r->start;
        if (!readmore(r)) {
            from = r->end;
            break;
        }
        from = stop - moved;
    }
    bool ended = !whole && r->input->ended;
    handout(r, t, defines ? tokenkind::definition : kind, from - r->start);
    t->tail = tail;
    t->more = !whole && !ended && kind != tokenkind::space;
    t->cut = kind == tokenkind::string && ended;
    r->going.kind = t->more ? t->kind : tokenkind::endoftext;
    if (kind == tokenkind::string && !tail) {
        // The text inside the quotes.
        t->text = t->bytes + 1;
        t->textlength = t->length - (whole && t->length >= 2 ? 2 : 1);
        t->textcut = t->more;
    } else if (kind == tokenkind::string && whole && t->length > 0) {
        // The last piece: its text ends before the closing quote.
        t->textlength = t->length - 1;
    }
}

// Hands out the encoded string or array at text[start]: whole when the
// buffer can hold it, else in pieces, an array's of whole floats.
void takecounted(ribreader *r, ribtoken *t, const encodedsize &size, tokenkind kind)
{
    unsigned char code = static_cast<unsigned char>(r->room.text[r->start]);
    bool floatarray = codeof(static_cast<char>(code)).role == coderole::floats;
    std::uint64_t total = size.head + size.body;
    if (total <= r->room.textsize ? !have(r, total) : (have(r, r->room.textsize), r->input->ended)) {
        faulted(r, t, floatarray ? arraypastend : stringpastend, code, size.body);
        return;
    }
    std::uint64_t n = r->end - r->start < total ? r->end - r->start : total;
    if (floatarray && n < total)
        n -= (n - size.head) % 4;
    r->going = {n < total ? kind : tokenkind::endoftext, false, total - n, r->base + r->start, code, size.body};
    handoutencoded(r, t, kind, static_cast<std::size_t>(n));
    t->text = t->bytes + size.head;
    t->textlength = t->length - size.head;
    t->count = floatarray ? t->textlength / 4 : 0;
    t->more = n < total;
    t->textcut = t->more;
}

// The next piece of an encoded token that goes on; a fault when the text
// ends before it does.
void goonencoded(ribreader *r, ribtoken *t)
{
    continuedtoken &g = r->going;
    if (r->start == r->end && !readmore(r)) {
        faulted(r, t, codeof(static_cast<char>(g.code)).role == coderole::floats ? arraypastend : stringpastend, g.code,
                g.body);
        t->offset = g.at;
        g = continuedtoken{};
        return;
    }
    std::uint64_t n = r->end - r->start < g.remaining ? r->end - r->start : g.remaining;
    if (g.kind == tokenkind::floats && n < g.remaining) {
        // Whole floats only: a float cut by the buffer's end waits.
        if (n < 4 && have(r, 4))
            n = 4;
        n -= n % 4;
    }
    tokenkind kind = g.kind;
    g.remaining -= n;
    if (g.remaining == 0)
        g.kind = tokenkind::endoftext;
    handoutencoded(r, t, kind, static_cast<std::size_t>(n));
    t->tail = true;
    t->more = g.kind != tokenkind::endoftext;
    t->count = kind == tokenkind::floats ? n / 4 : 0;
}

// Reads an encoded token of a few bytes, all of them there: a number, a
// request, a defined string, or a definition's code.
void takeshort(ribreader *r, ribtoken *t, const encodedsize &size)
{
    const char *p = r->room.text + r->start;
    const encodedcode &c = codeof(*p);
    decoded d{};
    decodeencoded(p, size, r->number, &d);
    auto n = static_cast<std::size_t>(size.head + size.body);
    switch (c.role) {
    case coderole::number:
        handoutencoded(r, t, tokenkind::word, n);
        t->text = d.text;
        t->textlength = d.length;
        return;
    case coderole::request: {
        const requestcode *named = requestnamed(r->definitions, d.code);
        if (named == nullptr) {
            faulted(r, t, requestundefined, static_cast<unsigned char>(*p), d.code);
            return;
        }
        handoutencoded(r, t, r->inarray ? tokenkind::word : tokenkind::name, n);
        t->text = named->text;
        t->textlength = named->length < namekept ? named->length : namekept;
        t->textcut = named->length > namekept;
        return;
    }
    case coderole::stringref:
        if (!stringdefined(r->definitions, d.code)) {
            faulted(r, t, stringundefined, static_cast<unsigned char>(*p), d.code);
            return;
        }
        handoutencoded(r, t, tokenkind::string, n);
        referto(r, d.code, t);
        return;
    default:
        // A definition's code; the string it defines comes next.
        r->defining = c.role;
        r->definingcode = d.code;
        handoutencoded(r, t, tokenkind::definition, n);
        return;
    }
}

// Reads the encoded token at text[start].
void takeencoded(ribreader *r, ribtoken *t)
{
    auto code = static_cast<unsigned char>(r->room.text[r->start]);
    const encodedcode &c = codeof(static_cast<char>(code));
    encodedsize size{};
    while (!sizeofencoded(r->room.text + r->start, r->room.text + r->end, &size)) {
        if (!readmore(r)) {
            faulted(r, t, cutoff, code, 0);
            return;
        }
    }
    bool counted = c.role == coderole::string || c.role == coderole::floats;
    if (c.role == coderole::reserved) {
        faulted(r, t, reservedcode, code, 0);
    } else if (r->defining != coderole::reserved && c.role != coderole::string) {
        faulted(r, t, nostring, code, 0);
    } else if (counted) {
        bool defines = r->defining != coderole::reserved;
        takecounted(r, t, size,
                    defines                      ? tokenkind::definition
                    : c.role == coderole::floats ? tokenkind::floats
                                                 : tokenkind::string);
        if (defines && t->kind != tokenkind::fault)
            define(r, t, size.body);
    } else if (!have(r, size.head + size.body)) {
        faulted(r, t, cutoff, code, 0);
    } else {
        takeshort(r, t, size);
    }
}

// Hands out the words and white space at text[start], within an array, as
// one run, up to where anything else begins: false when the buffer holds
// no more than a word that may go on past its end.
bool takerun(ribreader *r, ribtoken *t)
{
    const char *p = r->room.text + r->start;
    const char *e = r->room.text + r->end;
    const char *q = p;
    while (q < e) {
        byteclass k = classof(*q);
        if (k != wordbyte && k != letter && k != blank)
            break;
        q++;
    }
    // A [ within an array is a byte of a word, which the run leaves to
    // the word's own reading; a word cut by the buffer's end goes to the
    // next run.
    if (q == p)
        return false;
    if (q == e && !r->input->ended) {
        while (q > p && classof(q[-1]) != blank)
            q--;
        if (q == p)
            return false;
    }
    handout(r, t, tokenkind::word, static_cast<std::size_t>(q - p));
    t->run = true;
    return true;
}

// The one dispatch on the first byte of a token.
void taketoken(ribreader *r, ribtoken *t)
{
    if (r->going.remaining > 0) {
        goonencoded(r, t);
        return;
    }
    if (r->going.kind != tokenkind::endoftext) {
        takeascii(r, t, r->going.kind, 0);
        return;
    }
    byteclass k = classof(r->room.text[r->start]);
    if (r->defining != coderole::reserved && k != blank && k != quote && k != high) {
        faulted(r, t, nostring, 0, 0);
        return;
    }
    switch (k) {
    case blank:
        takeascii(r, t, tokenkind::space, 0);
        return;
    case hash:
        takeascii(r, t, tokenkind::comment, 0);
        return;
    case quote:
        // Tolerated: an ASCII string after a definition's code.
        r->going.escaped = false;
        takeascii(r, t, r->defining != coderole::reserved ? tokenkind::definition : tokenkind::string, 1);
        if (r->defining != coderole::reserved)
            define(r, t, t->more ? UINT32_MAX : t->textlength);
        return;
    case openbracket:
        if (r->inarray)
            break;
        r->inarray = true;
        handout(r, t, tokenkind::arraystart, 1);
        return;
    case closebracket:
        r->inarray = false;
        handout(r, t, tokenkind::arrayend, 1);
        return;
    case letter:
        if (r->inarray && r->runs && takerun(r, t))
            return;
        takeascii(r, t, r->inarray ? tokenkind::word : tokenkind::name, 0);
        return;
    case high:
        takeencoded(r, t);
        return;
    default:
        break;
    }
    if (r->inarray && r->runs && takerun(r, t))
        return;
    takeascii(r, t, tokenkind::word, 0);
}

// Passes over the token at p that stopped the quiet scan, if it cannot be
// a name looked for: where passing over goes on, or p itself where it
// stops. before is the byte that comes before p.
const char *stepover(ribreader *r, const char *p, const char *e, char before)
{
    bool whole = false;
    switch (classof(*p)) {
    case quote:
        r->going.escaped = false;
        p = stringend(p + 1, e, &r->going.escaped, &whole);
        r->going.kind = whole ? tokenkind::endoftext : tokenkind::string;
        return p;
    case hash:
        p = asciiend(r, tokenkind::comment, p, e, &whole);
        r->going.kind = whole ? tokenkind::endoftext : tokenkind::comment;
        return p;
    case openbracket:
        r->inarray = true;
        return p + 1;
    case closebracket:
        r->inarray = false;
        return p + 1;
    case letter:
        // A letter inside a word is a byte of that word.
        return wordcontinues(before, false) ? wordend(p, e, false) : p;
    case high: {
        // Numbers, strings and arrays are stepped over when the buffer holds
        // them whole; anything else, or anything cut by the buffer's end, is
        // read as a token, so that the end of the text inside it is found
        // before any of it goes out.
        encodedsize size{};
        coderole role = codeof(*p).role;
        if (!sizeofencoded(p, e, &size) || size.head + size.body > static_cast<std::uint64_t>(e - p))
            return p;
        if (role == coderole::stringref) {
            decoded d{};
            decodeencoded(p, size, r->number, &d);
            return stringdefined(r->definitions, d.code) ? p + size.head + size.body : p;
        }
        bool quiet = role == coderole::number || role == coderole::string || role == coderole::floats;
        return quiet ? p + size.head + size.body : p;
    }
    default:
        return p;
    }
}

// Passes over the bytes at text[start] that cannot hold a name looked for:
// true, with them handed out as one plain piece, when there are any.
bool passplain(ribreader *r, ribtoken *t)
{
    // A definition's string is read as a token: its text is kept.
    if (r->defining != coderole::reserved || r->going.remaining > 0 || r->going.kind == tokenkind::definition)
        return false;
    const char *from = r->room.text + r->start;
    const char *e = r->room.text + r->end;
    const char *p = from;
    bool afterencoded = false; // p is right after an encoded token stepped over
    if (r->going.kind != tokenkind::endoftext) {
        bool whole = false;
        p = asciiend(r, r->going.kind, p, e, &whole);
        if (whole)
            r->going.kind = tokenkind::endoftext;
    }
    while (r->going.kind == tokenkind::endoftext) {
        const char *stop = quietend(r, p, e);
        if (stop != p)
            afterencoded = false;
        p = stop;
        if (p == e)
            break;
        char before = afterencoded ? '\x80' : p > from ? p[-1] : static_cast<char>(r->previous);
        const char *next = stepover(r, p, e, before);
        if (next == p)
            break;
        afterencoded = classof(*p) == high;
        p = next;
    }
    if (p == from)
        return false;
    handout(r, t, tokenkind::plain, static_cast<std::size_t>(p - from));
    if (afterencoded)
        r->previous = 0x80;
    return true;
}

} // namespace

void startreader(ribreader *r, ribinput *in, const readerroom &room, const char *initials)
{
    r->input = in;
    r->room = room;
    r->start = r->end = 0;
    r->base = 0;
    r->inarray = false;
    r->previous = ' ';
    r->going = continuedtoken{};
    r->defining = coderole::reserved;
    r->lines = 0;
    r->counted = 0;
    r->runs = false;
    // Passing over stops where a string, a comment or an array's end
    // begins, and at binary RIB; outside an array also where an array
    // begins and where a name looked for may begin.
    for (int c = 0; c < 256; c++) {
        byteclass k = classes.of[c];
        r->stops[1][c] = k == quote || k == hash || k == closebracket || k == high;
        r->stops[0][c] = r->stops[1][c] || k == openbracket;
    }
    r->stopcount = 0;
    for (char c : {'"', '#', '[', ']'})
        r->stopbytes[r->stopcount++] = static_cast<unsigned char>(c);
    for (const char *p = initials; *p != '\0' && r->stopcount < static_cast<int>(sizeof r->stopbytes); p++) {
        auto c = static_cast<unsigned char>(*p);
        if (!r->stops[0][c] && classof(*p) == letter) {
            r->stops[0][c] = true;
            r->stopbytes[r->stopcount++] = c;
        }
    }
    // Each text defines its own codes.
    startdefinitions(&r->definitions, room.strings);
}

void nexttoken(ribreader *r, ribtoken *t, bool passover)
{
    if (r->start == r->end && !readmore(r)) {
        // The text ends inside an encoded token or a definition, or right
        // after a piece of a string that filled the buffer.
        if (r->going.remaining > 0) {
            goonencoded(r, t);
            return;
        }
        if (r->going.kind == tokenkind::string || r->going.kind == tokenkind::definition) {
            tokenkind kind = r->going.kind;
            r->going.kind = tokenkind::endoftext;
            handout(r, t, kind, 0);
            t->tail = t->cut = true;
            return;
        }
        if (r->defining != coderole::reserved) {
            faulted(r, t, cutoff, r->defining == coderole::definerequest ? 0xCC : 0xCD, 0);
            return;
        }
        handout(r, t, tokenkind::endoftext, 0);
        return;
    }
    // A byte-order mark at the very start is text, not binary RIB.
    if (r->base + r->start == 0 && have(r, 3) && std::memcmp(r->room.text, "\xEF\xBB\xBF", 3) == 0) {
        handoutencoded(r, t, tokenkind::plain, 3);
        return;
    }
    if (passover && passplain(r, t))
        return;
    taketoken(r, t);
}

bool firstlinecrlf(ribreader *r)
{
    std::size_t looked = r->start;
    for (;;) {
        const char *feed = lineend(r->room.text + looked, r->room.text + r->end);
        if (feed < r->room.text + r->end)
            return feed > r->room.text + r->start && feed[-1] == '\r';
        std::size_t moved = r->start;
        looked = r->end - moved;
        if (!readmore(r) || r->end == r->room.textsize)
            return false;
    }
}
