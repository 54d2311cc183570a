// SPDX-License-Identifier: MIT
// The queue: the requests in flight to procbox, and the scene's bytes held
// behind them. It owns the exchange while a scene is read: each settled
// request's line goes to procbox in batches, made from the bytes of its
// bound where they are held; replies are read as they come and framed
// (procbox's repeat of the line under replace 0, and Windows' CR LF,
// undone); each answered request goes to the output, with the bytes that
// follow it up to the next request in flight, and is counted, boxed or
// passed through. Any failure of procbox is
// worded by the exchange, at the queue's word.
#ifndef PROCBOX_SCENE_QUEUE_H
#define PROCBOX_SCENE_QUEUE_H

#include "assembler.h"
#include "exchange.h"
#include "output.h"
#include "scenefault.h"

#include <cstddef>
#include <cstdint>

// Requests in flight at most.
constexpr int pendingroom = 1024;
// Bytes held: a request being read, which the assembler keeps within
// requestcap with what follows its last token, one token's piece on top;
// and after requests in flight, what follows them.
constexpr std::size_t heldroom = requestcap + (192 << 10);
// A box up to this long is written only once procbox has ended its reply;
// a longer one goes out as it comes.
constexpr std::size_t replyroom = 1 << 16;

// What became of the requests: boxed, or passed through for a reason.
struct scenecounts {
    long boxed = 0;
    long passed[passreasons] = {};
};

// A request whose line has gone to procbox, or waits to go, and whose
// bytes are held until its reply comes.
struct pendingrequest {
    std::uint64_t start, length; // its bytes in the text
    boundvalue bound[6];         // where its line's values are held
    std::size_t linelength;
    std::uint64_t lineend; // where its line ends among all the lines sent
    int spanfirst, spancount;
    bool spaceafter, afterword;
};

// The reply coming in, for the first request in flight.
struct replystate {
    std::size_t echo = 0;    // bytes of its line that the reply repeats so far
    bool echoing = true;     // it may still be the line repeated
    bool echoed = false;     // it repeated the line whole
    bool pendingcr = false;  // a CR ended the bytes so far
    std::uint64_t bytes = 0; // of the reply so far
    std::size_t boxed = 0;   // box bytes in the reply buffer
    bool streaming = false;  // the box outgrew the buffer and goes out as it comes
};

struct queue {
    procboxchild *procbox = nullptr;
    output *out = nullptr;
    scenefault *fault = nullptr;

    // held[0] is the text's byte heldbase; the bytes still held are
    // [heldstart, heldend), and heldend is the next byte to come.
    std::uint64_t heldbase = 0, heldstart = 0, heldend = 0;
    bool holding = false; // a request being read is held from holdstart
    std::uint64_t holdstart = 0;

    pendingrequest pending[pendingroom];
    int first = 0, count = 0;
    std::uint64_t lastanswered = 0; // the offset of the last request answered
    bool answeredany = false;
    double due = 0; // when the first request in flight must have its reply

    heldspan spans[4 * spanroom]; // the definitions of the requests in flight
    int spanstart = 0, spanend = 0;

    // Lines: the line bytes of every request queued, counted since the run
    // began; made into send[sendstart, sendend), and written.
    std::uint64_t linesqueued = 0, linessent = 0;
    int making = 0;         // the request, counted from first, whose line is being made
    std::size_t madeof = 0; // and how much of it
    std::size_t sendstart = 0, sendend = 0;

    replystate reply;
    scenecounts counts;

    char send[1 << 16];
    char received[1 << 16];
    char box[replyroom];
    char held[heldroom];
};

// Starts a run's queue: procbox has greeted; answered requests go to out;
// a failure is reported to fault.
void startqueue(queue *q, procboxchild *procbox, output *out, scenefault *fault);

// Bytes of the text, in order: held while a request is being read or
// requests are in flight, else written.
void passbytes(queue *q, const char *bytes, std::size_t length);

// A Procedural or Procedural2 request begins at this byte, the next to
// come: it is held until it settles.
void holdfrom(queue *q, std::uint64_t offset);

// The request being read settles: its line goes to procbox, or it is
// passed through as it is.
void settlerequest(queue *q, const settledrequest &r);

// Sends lines and takes in replies as far as they go without waiting.
void pumpqueue(queue *q);

// Waits for every reply, then ends procbox's input and sees it exit with
// status 0; a failure is reported.
void finishqueue(queue *q);

// Waits for every reply; the text could not be read on.
void drainqueue(queue *q);

#endif
