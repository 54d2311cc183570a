// SPDX-License-Identifier: MIT
#include "queue.h"

#include "filter.h"

#include <cassert>
#include <cstring>

namespace {

// Lines go to procbox in batches of about this many bytes: one write for
// many requests, and procbox never waits long for the next.
constexpr std::uint64_t sendbatch = 4096;
// Held bytes move back to the front of their buffer after this many have
// gone, at the latest.
constexpr std::uint64_t compactafter = 1 << 16;

bool stopped(const queue &q)
{
    return q.fault->set;
}

char *heldat(queue *q, std::uint64_t offset)
{
    return q->held + (offset - q->heldbase);
}

heldview heldof(const queue &q)
{
    return {q.held, q.heldbase};
}

// Moves the bytes still held to the front of the buffer.
void moveheld(queue *q)
{
    std::memmove(q->held, heldat(q, q->heldstart), static_cast<std::size_t>(q->heldend - q->heldstart));
    q->heldbase = q->heldstart;
}

// Writes out the held bytes that nothing waits before: up to the first
// request in flight, or the request being read.
void flushheld(queue *q)
{
    std::uint64_t limit = q->heldend;
    if (q->count > 0 && q->pending[q->first].start < limit)
        limit = q->pending[q->first].start;
    if (q->holding && q->holdstart < limit)
        limit = q->holdstart;
    if (limit > q->heldstart) {
        putscene(q->out, heldat(q, q->heldstart), static_cast<std::size_t>(limit - q->heldstart));
        q->heldstart = limit;
    }
    // The bytes still held move to the front once more has gone than is
    // left, so that the same few pages serve while requests come and go.
    std::uint64_t gone = q->heldstart - q->heldbase;
    std::uint64_t left = q->heldend - q->heldstart;
    if (left == 0 || (gone >= compactafter && gone >= left))
        moveheld(q);
}

// Writes the bytes of a value of a line: an ASCII word as it is held, an
// encoded number or float as its text.
std::size_t valuetext(queue *q, const boundvalue &v, char *number, const char **text)
{
    const char *bytes = heldat(q, v.at);
    if (v.form == valueform::text) {
        *text = bytes;
        return static_cast<std::size_t>(v.length);
    }
    *text = number;
    if (v.form == valueform::float32)
        return floattext(bytes, number);
    encodedsize size{};
    sizeofencoded(bytes, bytes + v.length, &size);
    decoded d{};
    decodeencoded(bytes, size, number, &d);
    return d.length;
}

// Writes bytes [from, from + room) of a request's line into out, at most:
// the line is made from where its values are held, never kept whole.
// Returns the count written.
std::size_t linebytes(queue *q, const pendingrequest &e, std::size_t from, char *out, std::size_t room)
{
    std::size_t written = 0;
    std::size_t at = 0; // where the next piece begins in the line
    auto piece = [&](const char *p, std::size_t n) {
        if (from < at + n && written < room) {
            std::size_t skip = from - at;
            std::size_t k = n - skip < room - written ? n - skip : room - written;
            std::memcpy(out + written, p + skip, k);
            written += k;
            from += k;
        }
        at += n;
    };
    piece(lineprefix, sizeof lineprefix - 1);
    for (int k = 0; k < 6 && written < room; k++) {
        if (k > 0)
            piece(" ", 1);
        char number[numberroom];
        const char *text = nullptr;
        std::size_t n = valuetext(q, e.bound[k], number, &text);
        piece(text, n);
    }
    piece(linesuffix, sizeof linesuffix - 1);
    return written;
}

// Makes the lines of requests in flight into the send buffer, as far as
// it has room.
void makelines(queue *q)
{
    if (q->sendstart > 0) {
        std::memmove(q->send, q->send + q->sendstart, q->sendend - q->sendstart);
        q->sendend -= q->sendstart;
        q->sendstart = 0;
    }
    while (q->making < q->count && q->sendend < sizeof q->send) {
        const pendingrequest &e = q->pending[(q->first + q->making) % pendingroom];
        std::size_t n = linebytes(q, e, q->madeof, q->send + q->sendend, sizeof q->send - q->sendend);
        q->sendend += n;
        q->madeof += n;
        if (q->madeof == e.linelength) {
            q->making++;
            q->madeof = 0;
        }
    }
}

std::int64_t placeof(const pendingrequest &e)
{
    return static_cast<std::int64_t>(e.start);
}

void failed(queue *q, procboxfault f, std::int64_t at, std::uint64_t bytes = 0)
{
    procboxfailed(q->procbox, f, at, bytes);
    setfault(q->fault, q->procbox->why);
}

// The request whose reply is coming, and the part of the reply where
// procbox repeats its line, if it does: the matched part is the line's.
const pendingrequest &firstpending(const queue &q)
{
    return q.pending[q.first];
}

void boxbytes(queue *q, const char *p, std::size_t n);

// The part of the line that the reply has repeated so far turns out to be
// box text: it goes to the box, made again from the held bytes.
void echoasbox(queue *q, const pendingrequest &e)
{
    replystate &r = q->reply;
    std::size_t matched = r.echo;
    r.echoing = false;
    r.echo = 0;
    char line[256];
    for (std::size_t done = 0; done < matched;) {
        std::size_t m = matched - done < sizeof line ? matched - done : sizeof line;
        linebytes(q, e, done, line, m);
        boxbytes(q, line, m);
        done += m;
    }
}

// Reply bytes after CR LF has become LF: first, perhaps, the line that
// procbox was sent, repeated (replace 0); then the box.
void feed(queue *q, const char *p, std::size_t n)
{
    replystate &r = q->reply;
    const pendingrequest &e = firstpending(*q);
    while (n > 0 && r.echoing) {
        char line[256];
        std::size_t k = e.linelength - r.echo;
        if (k > n)
            k = n;
        if (k > sizeof line)
            k = sizeof line;
        linebytes(q, e, r.echo, line, k);
        if (std::memcmp(p, line, k) != 0) {
            // Not the line after all: what matched is box text too.
            echoasbox(q, e);
            break;
        }
        r.echo += k;
        p += k;
        n -= k;
        if (r.echo == e.linelength) {
            r.echoing = false;
            r.echoed = true;
        }
    }
    if (n > 0)
        boxbytes(q, p, n);
}

answered answerof(const queue &q, const pendingrequest &e)
{
    return {heldof(q),   e.start,        e.length,     q.spans + e.spanfirst,
            e.spancount, q.reply.echoed, e.spaceafter, e.afterword};
}

// A request passed through, for the reason given.
void countpassed(queue *q, passreason reason)
{
    q->counts.passed[static_cast<int>(reason)]++;
}

// A box begins in the output: its request is boxed.
void openbox(queue *q, const answered &a)
{
    q->counts.boxed++;
    beginbox(q->out, a);
}

// Box bytes are kept until the reply ends, so that a procbox that fails
// inside a reply leaves no half box; a box too long for that goes out as
// it comes.
void boxbytes(queue *q, const char *p, std::size_t n)
{
    replystate &r = q->reply;
    if (!r.streaming && r.boxed + n > replyroom) {
        r.streaming = true;
        openbox(q, answerof(*q, firstpending(*q)));
        putbox(q->out, q->box, r.boxed);
    }
    if (r.streaming) {
        putbox(q->out, p, n);
        return;
    }
    std::memcpy(q->box + r.boxed, p, n);
    r.boxed += n;
}

void replybody(queue *q, const char *p, std::size_t n)
{
    replystate &r = q->reply;
    const pendingrequest &e = firstpending(*q);
    r.bytes += n;
    // A box repeats each bound text a score of times: far more than that
    // is a procbox that does not end its reply.
    std::uint64_t cap = 65536 + 64 * static_cast<std::uint64_t>(e.linelength);
    if (r.bytes > cap) {
        failed(q, procboxfault::longreply, placeof(e), cap);
        return;
    }
    // In Windows' text mode procbox's line feeds leave as CR LF.
    while (n > 0) {
        if (r.pendingcr) {
            r.pendingcr = false;
            if (*p != '\n')
                feed(q, "\r", 1);
        }
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', n));
        std::size_t k = cr != nullptr ? static_cast<std::size_t>(cr - p) : n;
        feed(q, p, k);
        if (cr == nullptr)
            return;
        p += k + 1;
        n -= k + 1;
        r.pendingcr = true;
    }
}

// The first request in flight has its whole reply: it goes out, and so do
// the bytes after it that nothing else waits before.
void finishreply(queue *q)
{
    const pendingrequest &e = firstpending(*q);
    replystate &r = q->reply;
    if (q->linessent < e.lineend) {
        failed(q, procboxfault::answeredearly, placeof(e));
        return;
    }
    if (r.pendingcr) {
        r.pendingcr = false;
        feed(q, "\r", 1);
    }
    // A reply cut short of the line is a box of its own.
    if (r.echoing && r.echo > 0)
        echoasbox(q, e);
    answered a = answerof(*q, e);
    if (r.streaming || r.boxed > 0) {
        if (!r.streaming) {
            openbox(q, a);
            putbox(q->out, q->box, r.boxed);
        }
        endbox(q->out, a);
    } else {
        countpassed(q, passreason::noreply);
        putunboxed(q->out, a);
    }
    q->heldstart = e.start + e.length;
    q->lastanswered = e.start;
    q->answeredany = true;
    q->spanstart = e.spanfirst + e.spancount;
    q->first = (q->first + 1) % pendingroom;
    q->count--;
    q->making--;
    q->reply = replystate{};
    q->due = clocknow() + q->procbox->timeout;
    flushheld(q);
}

void takereplies(queue *q, const char *p, std::size_t n)
{
    while (n > 0 && !stopped(*q)) {
        if (q->count == 0) {
            failed(q, q->answeredany ? procboxfault::pastreply : procboxfault::pastgreeting,
                   static_cast<std::int64_t>(q->lastanswered));
            return;
        }
        const char *end = static_cast<const char *>(std::memchr(p, replyend, n));
        std::size_t body = end != nullptr ? static_cast<std::size_t>(end - p) : n;
        replybody(q, p, body);
        if (end == nullptr || stopped(*q))
            return;
        finishreply(q);
        p += body + 1;
        n -= body + 1;
    }
}

// procbox stalled, closed its output, stopped reading or exited: what it
// sent before is taken in first, then the first request still waiting for
// its reply is the one named.
void procboxended(queue *q, exchangeresult result)
{
    procboxchild *c = q->procbox;
    if (result != exchangeresult::stalled) {
        for (;;) {
            std::size_t sent = 0;
            std::size_t received = 0;
            exchangeresult more =
                transferby(c, nullptr, 0, &sent, q->received, sizeof q->received, &received, false, 0);
            takereplies(q, q->received, received);
            if (stopped(*q))
                return;
            if (more != exchangeresult::moved || received == 0)
                break;
        }
        awaitexit(c);
    }
    if (q->count == 0) {
        failed(q, procboxfault::endedidle, -1);
        return;
    }
    const pendingrequest &e = firstpending(*q);
    failed(q, unfinished(result, q->linessent >= e.lineend), placeof(e));
}

// Sends what lines it can and takes in what replies have come. With wait,
// first writes out what is buffered, then waits until something moves, or
// until the first request in flight is due.
void pump(queue *q, bool wait)
{
    for (;;) {
        if (stopped(*q))
            return;
        if (wait)
            flushoutput(q->out);
        makelines(q);
        std::size_t sent = 0;
        std::size_t received = 0;
        exchangeresult result = transferby(q->procbox, q->send + q->sendstart, q->sendend - q->sendstart, &sent,
                                           q->received, sizeof q->received, &received, wait, q->due);
        q->sendstart += sent;
        q->linessent += sent;
        takereplies(q, q->received, received);
        if (stopped(*q))
            return;
        // The timeout bounds a whole reply, however slowly its bytes come.
        if (result == exchangeresult::moved && wait && q->count > 0 && clocknow() >= q->due)
            result = exchangeresult::stalled;
        if (result != exchangeresult::moved) {
            procboxended(q, result);
            return;
        }
        if (wait || received < sizeof q->received)
            return;
    }
}

// Makes room to hold n more bytes, waiting for replies while requests in
// flight hold the room.
void makeroom(queue *q, std::size_t n)
{
    while (q->heldend - q->heldstart + n > heldroom && q->count > 0 && !stopped(*q))
        pump(q, true);
    if (q->heldend - q->heldbase + n > heldroom)
        moveheld(q);
}

} // namespace

void startqueue(queue *q, procboxchild *procbox, output *out, scenefault *fault)
{
    q->procbox = procbox;
    q->out = out;
    q->fault = fault;
    q->heldbase = q->heldstart = q->heldend = 0;
    q->holding = false;
    q->first = q->count = 0;
    q->answeredany = false;
    q->spanstart = q->spanend = 0;
    q->linesqueued = q->linessent = 0;
    q->making = 0;
    q->madeof = 0;
    q->sendstart = q->sendend = 0;
    q->reply = replystate{};
    q->counts = scenecounts{};
}

void passbytes(queue *q, const char *bytes, std::size_t length)
{
    if (q->count == 0 && !q->holding) {
        putscene(q->out, bytes, length);
        q->heldend += length;
        q->heldbase = q->heldstart = q->heldend;
        return;
    }
    makeroom(q, length);
    if (stopped(*q))
        return;
    // What a request holds is capped well below the room.
    assert(q->heldend - q->heldbase + length <= heldroom);
    std::memcpy(heldat(q, q->heldend), bytes, length);
    q->heldend += length;
}

void holdfrom(queue *q, std::uint64_t offset)
{
    q->holding = true;
    q->holdstart = offset;
}

void settlerequest(queue *q, const settledrequest &r)
{
    q->holding = false;
    if (r.reason != passreason::none) {
        countpassed(q, r.reason);
        flushheld(q);
        return;
    }
    // Room for it among the requests in flight and their definitions.
    while (!stopped(*q) && (q->count == pendingroom || q->spanend + r.definitioncount > 4 * spanroom)) {
        if (q->count == 0 || q->spanstart > 0) {
            std::memmove(q->spans, q->spans + q->spanstart,
                         static_cast<std::size_t>(q->spanend - q->spanstart) * sizeof *q->spans);
            for (int k = 0; k < q->count; k++)
                q->pending[(q->first + k) % pendingroom].spanfirst -= q->spanstart;
            q->spanend -= q->spanstart;
            q->spanstart = 0;
            continue;
        }
        pump(q, true);
    }
    if (stopped(*q))
        return;
    pendingrequest &e = q->pending[(q->first + q->count) % pendingroom];
    e.start = r.start;
    e.length = r.length;
    std::memcpy(e.bound, r.bound, sizeof e.bound);
    e.linelength = r.linelength;
    q->linesqueued += r.linelength;
    e.lineend = q->linesqueued;
    e.spanfirst = q->spanend;
    e.spancount = r.definitioncount;
    std::memcpy(q->spans + q->spanend, r.definitions, static_cast<std::size_t>(r.definitioncount) * sizeof *q->spans);
    q->spanend += r.definitioncount;
    e.spaceafter = r.spaceafter;
    e.afterword = r.afterword;
    if (q->count++ == 0)
        q->due = clocknow() + q->procbox->timeout;
    flushheld(q);
    if (q->linesqueued - q->linessent >= sendbatch)
        pump(q, false);
}

void pumpqueue(queue *q)
{
    if (q->count > 0)
        pump(q, false);
}

void drainqueue(queue *q)
{
    while (q->count > 0 && !stopped(*q))
        pump(q, true);
    flushheld(q);
}

void finishqueue(queue *q)
{
    drainqueue(q);
    if (stopped(*q))
        return;
    procboxchild *c = q->procbox;
    endinput(c);
    // Its output ends when it exits; anything before is a reply too many.
    double deadline = clocknow() + c->timeout;
    exchangeresult result = exchangeresult::moved;
    while (result == exchangeresult::moved) {
        std::size_t sent = 0;
        std::size_t received = 0;
        result = transferby(c, nullptr, 0, &sent, q->received, sizeof q->received, &received, true, deadline);
        takereplies(q, q->received, received);
        if (stopped(*q))
            return;
    }
    if (result != exchangeresult::closed || !awaitexitby(c, deadline)) {
        failed(q, procboxfault::noexit, -1);
        return;
    }
    if (c->status != 0)
        failed(q, procboxfault::badexit, -1);
}
