// SPDX-License-Identifier: MIT
#include "splice.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define writebytes _write
#else
#include <unistd.h>
#define writebytes write
#endif

namespace {

// Lines go to procbox in batches of about this many bytes: one write for
// many requests, and procbox never waits long for the next.
constexpr std::size_t sendbatch = 4096;
// Held bytes and lines move back to the front of their buffers after this
// many have gone, at the latest.
constexpr std::size_t compactafter = 1 << 16;

bool stopped(const splice &s)
{
    return s.gone || !s.fault.empty();
}

void put(splice *s, const char *p, std::size_t n);

// The scene's own line end.
void putlineend(splice *s)
{
    put(s, s->crlf ? "\r\n" : "\n", s->crlf ? 2 : 1);
}

std::string at(const pendingrequest &e)
{
    char text[64];
    std::snprintf(text, sizeof text, "the request at byte offset %llu", static_cast<unsigned long long>(e.offset));
    return text;
}

// Whether output can still be written: a run that has stopped for another
// reason still writes what it has.
bool writable(const splice &s)
{
    return !s.gone && !s.writefailed;
}

void writeall(splice *s, const char *p, std::size_t n)
{
    while (n > 0 && writable(*s)) {
        std::size_t most = std::size_t{1} << 30;
        auto written = writebytes(s->outfd, p, static_cast<unsigned>(n < most ? n : most));
        if (written > 0) {
            p += written;
            n -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
#ifdef _WIN32
        // A pipe whose reader has gone fails as EINVAL there.
        if (errno == EPIPE || errno == EINVAL) {
#else
        if (errno == EPIPE) {
#endif
            // Piped into head, say: a reader that has gone stops us quietly.
            s->gone = true;
            return;
        }
        s->writefailed = true;
        s->fault = std::string("cannot write the output: ") + std::strerror(errno);
    }
}

void put(splice *s, const char *p, std::size_t n)
{
    if (!writable(*s))
        return;
    if (n > sizeof s->room->out / 2) {
        flushsplice(s);
        writeall(s, p, n);
        return;
    }
    if (s->outused + n > sizeof s->room->out)
        flushsplice(s);
    std::memcpy(s->room->out + s->outused, p, n);
    s->outused += n;
}

// Box text from procbox, whose lines end in plain line feeds, in the
// scene's own line ends.
void putlines(splice *s, const char *p, std::size_t n)
{
    if (!s->crlf) {
        put(s, p, n);
        return;
    }
    while (n > 0) {
        const char *feed = static_cast<const char *>(std::memchr(p, '\n', n));
        std::size_t k = feed != nullptr ? static_cast<std::size_t>(feed - p) : n;
        put(s, p, k);
        if (feed == nullptr)
            return;
        put(s, "\r\n", 2);
        p += k + 1;
        n -= k + 1;
    }
}

char *heldat(splice *s, std::uint64_t at)
{
    return s->room->held + (at - s->heldbase);
}

// Moves the bytes still held to the front of the buffer.
void moveheld(splice *s)
{
    std::memmove(s->room->held, heldat(s, s->heldstart), static_cast<std::size_t>(s->heldend - s->heldstart));
    s->heldbase = s->heldstart;
}

// Moves the lines not yet answered to the front of their buffer.
void movelines(splice *s)
{
    std::memmove(s->room->lines, s->room->lines + s->linesdone, s->linesend - s->linesdone);
    s->linessent -= s->linesdone;
    s->linesend -= s->linesdone;
    s->linesdone = 0;
}

// Writes out the held bytes that no request waits before: up to the first
// request in flight, or the request being read.
void flushheld(splice *s)
{
    std::uint64_t limit = s->heldend;
    if (s->count > 0 && s->pending[s->first].start < limit)
        limit = s->pending[s->first].start;
    if (s->holding && s->holdstart < limit)
        limit = s->holdstart;
    if (limit > s->heldstart) {
        put(s, heldat(s, s->heldstart), static_cast<std::size_t>(limit - s->heldstart));
        s->heldstart = limit;
    }
    // The bytes still held move to the front once more has gone than is
    // left, so that the same few pages serve while requests come and go.
    std::uint64_t gone = s->heldstart - s->heldbase;
    std::uint64_t left = s->heldend - s->heldstart;
    if (left == 0 || (gone >= compactafter && gone >= left))
        moveheld(s);
}

void pump(splice *s, bool wait);

// Makes room to hold n more bytes, waiting for replies while requests in
// flight hold the room.
void makeroom(splice *s, std::size_t n)
{
    while (s->heldend - s->heldstart + n > heldroom && s->count > 0 && !stopped(*s))
        pump(s, true);
    if (s->heldend - s->heldbase + n > heldroom)
        moveheld(s);
    // What a request may hold is capped well below the room.
    assert(s->heldend - s->heldstart + n <= heldroom || stopped(*s));
}

// The box begins: the request's own bytes go first when procbox repeated
// its line, and are left out otherwise.
void startbox(splice *s, const pendingrequest &e)
{
    assert(s->heldstart == e.start);
    s->reply.boxing = true;
    if (!s->reply.echoing && s->reply.echo == e.linelength) {
        put(s, heldat(s, e.start), static_cast<std::size_t>(e.length));
        putlineend(s);
    } else {
        // A box right after an ASCII word would run into it.
        if (e.afterword)
            putlineend(s);
        put(s, heldat(s, e.start + e.length), static_cast<std::size_t>(e.definitions));
    }
    s->heldstart = e.start + e.length + e.definitions;
}

void boxbytes(splice *s, const pendingrequest &e, const char *p, std::size_t n)
{
    if (n == 0)
        return;
    if (!s->reply.boxing)
        startbox(s, e);
    if (s->reply.pendingfeed) {
        putlineend(s);
        s->reply.pendingfeed = false;
    }
    // The line end after the request may take the place of the box's last
    // line feed: held back until the reply's end says.
    if (p[n - 1] == '\n') {
        n--;
        s->reply.pendingfeed = true;
    }
    putlines(s, p, n);
}

// Reply bytes after CR LF has become LF: first, perhaps, the line that
// procbox was sent, repeated (replace 0); then the box.
void feed(splice *s, const pendingrequest &e, const char *p, std::size_t n)
{
    if (n == 0)
        return;
    if (s->reply.echoing) {
        const char *line = s->room->lines + s->linesdone;
        std::size_t k = e.linelength - s->reply.echo;
        if (k > n)
            k = n;
        if (std::memcmp(p, line + s->reply.echo, k) == 0) {
            s->reply.echo += k;
            p += k;
            n -= k;
            if (s->reply.echo < e.linelength)
                return;
            s->reply.echoing = false;
        } else {
            // Not the line after all: what matched is box text too.
            std::size_t matched = s->reply.echo;
            s->reply.echoing = false;
            s->reply.echo = 0;
            boxbytes(s, e, line, matched);
        }
    }
    boxbytes(s, e, p, n);
}

void replybody(splice *s, const pendingrequest &e, const char *p, std::size_t n)
{
    s->reply.bytes += n;
    // A box repeats each bound text a score of times: far more than that
    // is a procbox that does not end its reply.
    std::uint64_t cap = 65536 + 64 * static_cast<std::uint64_t>(e.linelength);
    if (s->reply.bytes > cap) {
        char text[64];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(cap));
        s->fault = "procbox sent more than " + std::string(text) + " bytes in its reply to " + at(e) +
                   " without the byte 0xFF that ends a reply";
        return;
    }
    // In Windows' text mode procbox's line feeds leave as CR LF.
    while (n > 0) {
        if (s->reply.pendingcr) {
            s->reply.pendingcr = false;
            if (*p != '\n')
                feed(s, e, "\r", 1);
        }
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', n));
        std::size_t k = cr != nullptr ? static_cast<std::size_t>(cr - p) : n;
        feed(s, e, p, k);
        if (cr == nullptr)
            return;
        p += k + 1;
        n -= k + 1;
        s->reply.pendingcr = true;
    }
}

void finishreply(splice *s, const pendingrequest &e)
{
    if (s->linessent < s->linesdone + e.linelength) {
        s->fault = "procbox answered " + at(e) + " before it read it";
        return;
    }
    if (s->reply.pendingcr) {
        s->reply.pendingcr = false;
        feed(s, e, "\r", 1);
    }
    if (s->reply.echoing && s->reply.echo > 0) {
        // A reply cut short of the line is a box of its own.
        std::size_t matched = s->reply.echo;
        s->reply.echoing = false;
        s->reply.echo = 0;
        boxbytes(s, e, s->room->lines + s->linesdone, matched);
    }
    if (s->reply.boxing) {
        if (s->reply.pendingfeed && !e.spaceafter)
            putlineend(s);
        s->counts->boxed++;
    } else {
        // The request stays as it is, without the copy of its definitions.
        s->counts->passed[noreply]++;
        if (e.definitions > 0) {
            put(s, heldat(s, e.start), static_cast<std::size_t>(e.length));
            s->heldstart = e.start + e.length + e.definitions;
        }
    }
    s->linesdone += e.linelength;
    if (s->linesdone >= compactafter && s->linesdone >= s->linesend - s->linesdone)
        movelines(s);
    s->lastoffset = e.offset;
    s->answered = true;
    s->first = (s->first + 1) % pendingroom;
    s->count--;
    s->reply = replystate{};
    flushheld(s);
}

void takereplies(splice *s, const char *p, std::size_t n)
{
    while (n > 0 && !stopped(*s)) {
        if (s->count == 0) {
            if (s->answered) {
                pendingrequest last{};
                last.offset = s->lastoffset;
                s->fault = "procbox wrote past the end of its reply to " + at(last);
            } else {
                s->fault = "procbox wrote past the end of its greeting";
            }
            return;
        }
        const pendingrequest &e = s->pending[s->first];
        const char *end = static_cast<const char *>(std::memchr(p, replyend, n));
        std::size_t body = end != nullptr ? static_cast<std::size_t>(end - p) : n;
        replybody(s, e, p, body);
        if (end == nullptr || stopped(*s))
            return;
        finishreply(s, e);
        p += body + 1;
        n -= body + 1;
    }
}

// The first request whose line procbox has not read whole.
const pendingrequest &unread(const splice &s)
{
    std::size_t line = s.linesdone;
    for (int k = 0; k < s.count; k++) {
        const pendingrequest &e = s.pending[(s.first + k) % pendingroom];
        if (s.linessent < line + e.linelength)
            return e;
        line += e.linelength;
    }
    return s.pending[s.first];
}

void procboxfailed(splice *s, exchangeresult result)
{
    if (result == stalled) {
        const pendingrequest &e = s->pending[s->first];
        if (s->linessent >= s->linesdone + e.linelength)
            s->fault = "procbox sent no reply to " + at(e) + within(*s->procbox);
        else
            s->fault = "procbox did not read " + at(e) + within(*s->procbox);
        return;
    }
    awaitexit(s->procbox);
    std::string how = "procbox " + howitended(*s->procbox);
    if (s->count == 0)
        s->fault = how + " before its input ended";
    else if (result == closed && s->linessent >= s->linesdone + s->pending[s->first].linelength)
        s->fault = how + " before it finished its reply to " + at(s->pending[s->first]);
    else
        s->fault = how + " before it read " + at(unread(*s));
}

// Sends what lines it can and takes in what replies have come. With wait,
// first writes out what is buffered, then waits until something moves.
void pump(splice *s, bool wait)
{
    for (;;) {
        if (stopped(*s))
            return;
        if (wait)
            flushsplice(s);
        std::size_t sent = 0;
        std::size_t received = 0;
        exchangeresult result = transfer(s->procbox, s->room->lines + s->linessent, s->linesend - s->linessent, &sent,
                                         s->room->received, sizeof s->room->received, &received, wait);
        s->linessent += sent;
        takereplies(s, s->room->received, received);
        if (stopped(*s))
            return;
        if (result != moved) {
            procboxfailed(s, result);
            return;
        }
        if (wait || received < sizeof s->room->received)
            return;
    }
}

} // namespace

void startsplice(splice *s, splicebuffers *room, procboxchild *procbox, int outfd, bool crlf, scenecounts *counts)
{
    *s = splice{};
    s->room = room;
    s->procbox = procbox;
    s->outfd = outfd;
    s->crlf = crlf;
    s->counts = counts;
}

void passon(splice *s, const char *bytes, std::size_t length)
{
    if (s->count == 0 && !s->holding) {
        put(s, bytes, length);
        return;
    }
    hold(s, bytes, length);
}

void beginheld(splice *s)
{
    s->holding = true;
    s->holdstart = s->heldend;
}

void hold(splice *s, const char *bytes, std::size_t length)
{
    makeroom(s, length);
    if (stopped(*s))
        return;
    std::memcpy(heldat(s, s->heldend), bytes, length);
    s->heldend += length;
}

std::uint64_t heldsize(const splice &s)
{
    return s.heldend - s.holdstart;
}

char heldbyte(const splice &s, std::uint64_t at)
{
    return s.room->held[s.holdstart + at - s.heldbase];
}

void releaseheld(splice *s)
{
    s->holding = false;
    flushheld(s);
}

char *lineroom(splice *s)
{
    for (;;) {
        if (s->linesend + linelength > linesroom && s->linesdone > 0)
            movelines(s);
        if ((s->linesend + linelength <= linesroom && s->count < pendingroom) || stopped(*s))
            return s->room->lines + s->linesend;
        pump(s, true);
    }
}

std::uint64_t holddefinitions(splice *s, std::uint64_t length, const heldspan *spans, int count)
{
    std::uint64_t total = 0;
    for (int k = 0; k < count; k++)
        total += spans[k].length;
    makeroom(s, static_cast<std::size_t>(total));
    if (total == 0 || stopped(*s))
        return 0;
    char *request = heldat(s, s->holdstart);
    auto after = static_cast<std::size_t>(s->heldend - s->holdstart - length);
    std::memmove(request + length + total, request + length, after);
    std::uint64_t at = length;
    for (int k = 0; k < count; k++) {
        std::memcpy(request + at, request + spans[k].start, static_cast<std::size_t>(spans[k].length));
        at += spans[k].length;
    }
    s->heldend += total;
    return total;
}

void sendrequest(splice *s, std::size_t linelength, const pendingrequest &request)
{
    if (stopped(*s))
        return;
    pendingrequest &e = s->pending[(s->first + s->count) % pendingroom];
    e = request;
    e.start = s->holdstart;
    e.linelength = linelength;
    s->count++;
    s->linesend += linelength;
    s->holding = false;
    flushheld(s);
    if (s->linesend - s->linessent >= sendbatch)
        pump(s, false);
}

void pumpsplice(splice *s)
{
    if (s->count > 0)
        pump(s, false);
}

void drainsplice(splice *s)
{
    while (s->count > 0 && !stopped(*s))
        pump(s, true);
}

bool finishsplice(splice *s)
{
    drainsplice(s);
    if (stopped(*s))
        return false;
    endinput(s->procbox);
    // Its output ends when it exits; anything before is a reply too many.
    exchangeresult result = moved;
    while (result == moved) {
        std::size_t sent = 0;
        std::size_t received = 0;
        result = transfer(s->procbox, nullptr, 0, &sent, s->room->received, sizeof s->room->received, &received, true);
        takereplies(s, s->room->received, received);
        if (stopped(*s))
            return false;
    }
    if (result != closed || !awaitexit(s->procbox)) {
        s->fault = "procbox did not exit" + within(*s->procbox) + " after its input ended";
        return false;
    }
    if (s->procbox->status != 0) {
        s->fault = "procbox " + howitended(*s->procbox) + " at the end of its input";
        return false;
    }
    return true;
}

void flushsplice(splice *s)
{
    std::size_t n = s->outused;
    s->outused = 0;
    writeall(s, s->room->out, n);
}
