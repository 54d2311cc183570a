// SPDX-License-Identifier: MIT
#include "boxscene.h"

#include "queue.h"
#include "requests.h"
#include "ribreader.h"

#include <cstdio>

namespace {

// While requests are in flight, replies are taken in at least this often,
// counted in bytes of the scene read.
constexpr std::uint64_t pumpevery = 1 << 16;

// The reader's buffer, and the log of the strings that binary RIB defines
// with its index: the few hundred that a real scene uses over and over fit
// many times.
constexpr std::size_t textroom = 192 << 10;
constexpr std::size_t logroom = 128 << 10;
constexpr std::size_t slotroom = 8192;

// What the queue holds of a request being read, beyond requestcap, is one
// piece of a token at most.
static_assert(heldroom >= requestcap + textroom, "a request's last piece fits among the held bytes");

// Every buffer of a run, each with its one owner, allocated once: a page
// of them counts only once it is used.
struct scene {
    ribreader reader;
    assembler requests;
    queue inflight;
    output out;
    char text[textroom];
    char log[logroom];
    std::uint64_t slots[slotroom];
};

scene thescene;

std::string readfault(const ribinput &in, std::uint64_t offset, const char *why)
{
    return std::string("cannot read ") + in.name + " at " + offsetwords(in, offset) + ": " + why;
}

// Hands a token's bytes to the queue, and what the assembler settled.
void box(scene *sc, const ribtoken &t, const requeststep &step, std::uint64_t *sincepump)
{
    if (step.settled)
        settlerequest(&sc->inflight, settledof(sc->requests));
    if (step.held)
        holdfrom(&sc->inflight, t.offset);
    passbytes(&sc->inflight, t.bytes, t.length);
    *sincepump += t.length;
    if (*sincepump >= pumpevery) {
        *sincepump = 0;
        pumpqueue(&sc->inflight);
    }
}

// The end of the text: procbox's last replies, and its exit; or, when the
// text could not be read on, what was read before the fault is written,
// boxed, as if the text ended there.
void finish(scene *sc, ribinput *in, procboxchild *procbox, scenestate *state, const ribtoken &t, scenefault *failed)
{
    requeststep step{};
    endassembler(&sc->requests, &step);
    if (state != nullptr)
        followstep(state, sc->requests, t, step);
    if (procbox != nullptr && step.settled)
        settlerequest(&sc->inflight, settledof(sc->requests));
    if (t.kind == fault || in->failed) {
        if (procbox != nullptr) {
            drainqueue(&sc->inflight);
            stopprocbox(procbox);
        }
        setfault(failed,
                 t.kind == fault ? readfault(*in, t.offset, sc->reader.why) : readfault(*in, in->given, in->why));
    } else if (procbox != nullptr) {
        finishqueue(&sc->inflight);
    }
}

} // namespace

sceneend boxscene(ribinput *in, procboxchild *procbox, int out, scenecounts *counts, std::string *why,
                  scenestate *state)
{
    scene *sc = &thescene;
    scenefault failed;
    bool boxing = procbox != nullptr;
    startreader(&sc->reader, in, {sc->text, textroom, {sc->log, logroom, sc->slots, slotroom}},
                state != nullptr ? followedinitials() : "P");
    sc->reader.countlines = state != nullptr;
    startassembler(&sc->requests, state != nullptr ? followednames : nullptr, state != nullptr);
    startoutput(&sc->out, out, firstlinecrlf(&sc->reader), &failed);
    if (boxing)
        startqueue(&sc->inflight, procbox, &sc->out, &failed);
    ribtoken t{};
    requeststep step{};
    std::uint64_t sincepump = 0;
    while (!failed.set) {
        nexttoken(&sc->reader, &t, !inrequest(sc->requests));
        if (t.kind == endoftext || t.kind == fault)
            break;
        assemble(&sc->requests, t, &step);
        if (state != nullptr)
            followstep(state, sc->requests, t, step);
        if (boxing)
            box(sc, t, step, &sincepump);
    }
    if (!failed.set)
        finish(sc, in, procbox, state, t, &failed);
    if (state != nullptr)
        endstate(state);
    if (boxing)
        flushoutput(&sc->out);
    *counts = sc->out.counts;
    if (!failed.set)
        return copied;
    *why = failed.text;
    return failed.quiet ? outputgone : faulted;
}
