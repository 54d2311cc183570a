// SPDX-License-Identifier: MIT
#include "boxscene.h"

namespace {

// While requests are in flight, replies are taken in at least this often,
// counted in bytes of the scene read.
constexpr std::uint64_t pumpevery = 1 << 16;

// What the queue holds of a request being read, beyond requestcap, is one
// piece of a token at most.
static_assert(heldroom >= requestcap + sizeof scenebuffers::text, "a request's last piece fits among the held bytes");

// Every buffer of a run, each with its one owner, allocated once: a page
// of them counts only once it is used.
struct scene {
    filereading reading;
    queue inflight;
    output out;
    scenebuffers buffers;
};

scene thescene;

// The queue as the read loop's consumer, after the one given.
struct boxing {
    scene *sc;
    const tokenconsumer *also;
    scenefault *failed;
    std::uint64_t sincepump;
};

// Hands a token's bytes to the queue, and what the assembler settled.
bool box(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    auto *b = static_cast<boxing *>(context);
    if (b->also != nullptr)
        b->also->token(b->also->context, t, step, a);
    queue *q = &b->sc->inflight;
    if (step.settled)
        settlerequest(q, settledof(a));
    if (step.held)
        holdfrom(q, t.offset);
    passbytes(q, t.bytes, t.length);
    b->sincepump += t.length;
    if (b->sincepump >= pumpevery) {
        b->sincepump = 0;
        pumpqueue(q);
    }
    return !b->failed->set;
}

// The end of the text: a request being read settles.
void boxend(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    auto *b = static_cast<boxing *>(context);
    if (b->also != nullptr)
        b->also->end(b->also->context, t, step, a);
    if (step.settled)
        settlerequest(&b->sc->inflight, settledof(a));
}

} // namespace

sceneend boxscene(ribinput *in, procboxchild *procbox, int out, scenecounts *counts, std::string *why,
                  const tokenconsumer *also)
{
    scene *sc = &thescene;
    scenefault failed;
    boxing b{sc, also, &failed, 0};
    tokenconsumer consumer{box, boxend, &b, also != nullptr ? also->asks : readingasks{}};
    startreading(&sc->reading, in, roomof(&sc->buffers), consumer.asks);
    startoutput(&sc->out, out, firstlinecrlf(&sc->reading.reader), &failed);
    startqueue(&sc->inflight, procbox, &sc->out, &failed);
    ribtoken last = readtokens(&sc->reading, consumer);
    if (!failed.set) {
        // procbox's last replies, and its exit; or, when the text could not
        // be read on, what was read before the fault is written, boxed, as
        // if the text ended there.
        endtokens(&sc->reading, consumer, last);
        std::string fault = faultwords(sc->reading, last);
        if (!fault.empty()) {
            drainqueue(&sc->inflight);
            stopprocbox(procbox);
            setfault(&failed, fault);
        } else {
            finishqueue(&sc->inflight);
        }
    }
    flushoutput(&sc->out);
    *counts = sc->inflight.counts;
    if (!failed.set)
        return sceneend::copied;
    *why = failed.text;
    return failed.quiet ? sceneend::outputgone : sceneend::faulted;
}

std::string summary(const scenecounts &counts)
{
    long passed = 0;
    std::string reasons;
    for (int k = 0; k < passreasons; k++) {
        if (counts.passed[k] == 0)
            continue;
        passed += counts.passed[k];
        reasons += (reasons.empty() ? " (" : ", ") + std::to_string(counts.passed[k]) + " " + passreasontext[k];
    }
    if (!reasons.empty())
        reasons += ")";
    return std::to_string(counts.boxed) + (counts.boxed == 1 ? " request" : " requests") + " boxed, " +
           std::to_string(passed) + " passed through" + reasons;
}
