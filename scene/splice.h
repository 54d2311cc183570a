// SPDX-License-Identifier: MIT
#ifndef PROCBOX_SCENE_SPLICE_H
#define PROCBOX_SCENE_SPLICE_H

#include "exchange.h"
#include "filter.h"
#include "request.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct scenecounts {
    long boxed = 0;
    long passed[passreasons] = {};
};

// A request whose line has gone to procbox, or waits to go, and whose
// bytes are held until its reply comes.
struct pendingrequest {
    std::uint64_t start;       // its first byte, counted in held bytes since the run began
    std::uint64_t length;      // its bytes, from its name to its last token
    std::uint64_t definitions; // a copy of the binary definitions among them, held after them
    std::uint64_t offset;      // where it begins in the text
    std::size_t linelength;
    bool spaceafter; // white space or the end of the text follows it
    bool afterword;  // a byte of an ASCII word comes right before it
};

// Bytes of a request being held, from its start.
struct heldspan {
    std::uint64_t start, length;
};

// A request whose bytes pass this many is passed through as it is read.
constexpr std::size_t requestcap = 4 << 20;
// Bytes held: a request, and after requests in flight what follows them.
// A request is held up to requestcap, a piece of a token on top, or, when
// it is settled, the copy of its definitions, capped at a mebibyte.
constexpr std::size_t heldroom = requestcap + (1 << 20);
// Lines for procbox, sent or to be sent: room for the longest twice over.
constexpr std::size_t linesroom = std::size_t{2} * linelength;
// Requests in flight at most.
constexpr int pendingroom = 1024;

// The memory of a run's output side, owned by the caller for the whole run
// and used from its start each run.
struct splicebuffers {
    char out[1 << 18];
    char received[1 << 16];
    char lines[linesroom];
    char held[heldroom];
};

// The reply coming in, for the first request in flight.
struct replystate {
    std::size_t echo = 0;     // bytes of its line that the reply repeats so far
    bool echoing = true;      // it may still be the line repeated
    bool boxing = false;      // box bytes have begun
    bool pendingcr = false;   // a CR ended the bytes so far
    bool pendingfeed = false; // the box's last line feed, which may be left out
    std::uint64_t bytes = 0;
};

// The output side of a run: the scene's bytes in order, each reply of
// procbox in its request's place. While requests wait for their replies,
// what follows them is held; everything else goes straight out.
struct splice {
    splicebuffers *room = nullptr;
    procboxchild *procbox = nullptr;
    bool crlf = false; // the scene's lines end in CR LF, and so do its boxes
    scenecounts *counts = nullptr;
    std::string fault; // why the run cannot go on
    bool gone = false; // the reader of the output has gone away
    bool writefailed = false;

    int outfd = 1;
    std::size_t outused = 0;

    // held[0] is held byte heldbase; the bytes still held are
    // [heldstart, heldend), counted like pendingrequest::start.
    std::uint64_t heldbase = 0, heldstart = 0, heldend = 0;
    bool holding = false; // a request being read is held from holdstart
    std::uint64_t holdstart = 0;

    pendingrequest pending[pendingroom];
    int first = 0, count = 0;
    std::uint64_t lastoffset = 0; // of the last request answered
    bool answered = false;

    // Lines of the pending requests, in order: [linesdone, linessent)
    // written to procbox, [linessent, linesend) still to write.
    std::size_t linesdone = 0, linessent = 0, linesend = 0;

    replystate reply;
};

// Starts a run's output side afresh, its buffers those of room.
void startsplice(splice *s, splicebuffers *room, procboxchild *procbox, int outfd, bool crlf, scenecounts *counts);

// Bytes of the scene that are not part of a held request.
void passon(splice *s, const char *bytes, std::size_t length);

// A request begins: its bytes, and what follows them, are held.
void beginheld(splice *s);
void hold(splice *s, const char *bytes, std::size_t length);
// The bytes held since beginheld.
std::uint64_t heldsize(const splice &s);
// The byte held at this many bytes after the request's start.
char heldbyte(const splice &s, std::uint64_t at);
// The request held is passed through as it is: its bytes are plain text.
void releaseheld(splice *s);

// Copies the request's binary definitions, spans of its first length bytes
// held, to right after those bytes: they are written before its box, since
// later requests may use what they define. Returns the copy's length.
std::uint64_t holddefinitions(splice *s, std::uint64_t length, const heldspan *spans, int count);

// Room for the line of the request held, at least linelength bytes; the
// line written there goes to procbox with sendrequest.
char *lineroom(splice *s);
// The request held, as request says (its start is taken from the hold), is
// answered by procbox's reply to the line just written; what follows it
// stays held until then.
void sendrequest(splice *s, std::size_t linelength, const pendingrequest &request);

// Moves lines and replies as far as they go without waiting.
void pumpsplice(splice *s);

// Waits for every reply, then ends procbox's input and sees it exit with
// status 0; false, with fault set, when procbox fails.
bool finishsplice(splice *s);
// Waits for every reply.
void drainsplice(splice *s);

// Writes out what is buffered.
void flushsplice(splice *s);

#endif
