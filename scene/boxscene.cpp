// SPDX-License-Identifier: MIT
#include "boxscene.h"

#include "request.h"
#include "ribtokens.h"

#include <cstdio>

namespace {

// White space and comments after a request's last token are held while
// more of its parameters may follow; beyond this many bytes the request
// is taken to have ended there.
constexpr std::uint64_t gapcap = 1 << 20;
// While requests are in flight, replies are taken in at least this often,
// counted in bytes of the scene read.
constexpr std::uint64_t pumpevery = 1 << 16;

// Binary definitions kept track of in one request, at most, and their
// bytes: their copy is held beside the request.
constexpr int spanroom = 256;
constexpr std::uint64_t definitionroom = 1 << 20;

struct scene {
    ribreader reader;
    request req;
    splice out;
    splicebuffers room;
    bool inrequest = false;
    bool streaming = false;   // the request passed requestcap and goes out as it is read
    std::uint64_t offset = 0; // where the request begins in the text
    std::uint64_t length = 0; // its bytes up to the end of its last token
    bool afterword = false;   // an ASCII word's byte comes right before it
    heldspan spans[spanroom]; // its binary definitions
    int spancount = 0;
    std::uint64_t spanbytes = 0;
    bool manyspans = false;
};

// Every buffer of a run, allocated once: a page of them counts only once
// it is used.
scene thescene;

void begin(scene *sc, const ribtoken &t, int which)
{
    sc->inrequest = true;
    sc->streaming = false;
    sc->offset = t.offset;
    sc->length = t.length;
    sc->afterword = t.afterword;
    sc->spancount = 0;
    sc->spanbytes = 0;
    sc->manyspans = false;
    beginrequest(&sc->req, which == 2);
    beginheld(&sc->out);
    hold(&sc->out, t.bytes, t.length);
}

void settle(scene *sc, bool atend)
{
    sc->inrequest = false;
    if (sc->streaming) {
        sc->out.counts->passed[toobig]++;
        return;
    }
    passreason reason = settlerequest(&sc->req, atend);
    if (reason == passreasons && sc->manyspans)
        reason = manydefs;
    if (reason != passreasons) {
        sc->out.counts->passed[reason]++;
        releaseheld(&sc->out);
        return;
    }
    bool gap = heldsize(sc->out) > sc->length;
    pendingrequest e{};
    e.length = sc->length;
    e.offset = sc->offset;
    e.spaceafter = gap ? ribblank(heldbyte(sc->out, sc->length)) : atend;
    e.afterword = sc->afterword;
    // Definitions after its last token stay where they are, after its box.
    int within = 0;
    while (within < sc->spancount && sc->spans[within].start < sc->length)
        within++;
    e.definitions = holddefinitions(&sc->out, sc->length, sc->spans, within);
    char *line = lineroom(&sc->out);
    sendrequest(&sc->out, requestline(sc->req, line), e);
}

// A binary definition inside the request: its bytes are kept track of, to
// be written before the box.
void keepspan(scene *sc, const ribtoken &t)
{
    std::uint64_t at = heldsize(sc->out) - t.length;
    heldspan *last = sc->spancount > 0 ? &sc->spans[sc->spancount - 1] : nullptr;
    sc->spanbytes += t.length;
    bool joined = last != nullptr && last->start + last->length == at;
    if (sc->spanbytes > definitionroom || (!joined && sc->spancount == spanroom))
        sc->manyspans = true;
    else if (joined)
        last->length += t.length;
    else
        sc->spans[sc->spancount++] = {at, t.length};
}

// A name outside a request begins one, or is a word like any other.
void outside(scene *sc, const ribtoken &t)
{
    int which = t.more || t.tail || t.textcut ? 0 : requestname(t.text, t.textlength);
    if (which != 0)
        begin(sc, t, which);
    else
        passon(&sc->out, t.bytes, t.length);
}

// The next token of the request being read, up to the next name.
void inside(scene *sc, const ribtoken &t)
{
    if (sc->streaming) {
        passon(&sc->out, t.bytes, t.length);
        return;
    }
    hold(&sc->out, t.bytes, t.length);
    if (t.kind == definition)
        keepspan(sc, t);
    if (t.kind == space || t.kind == comment || t.kind == definition) {
        if (!sc->req.inarray && heldsize(sc->out) - sc->length > gapcap) {
            settle(sc, false);
            return;
        }
    } else {
        addtoken(&sc->req, t);
        sc->length = heldsize(sc->out);
    }
    if (heldsize(sc->out) > requestcap) {
        sc->streaming = true;
        releaseheld(&sc->out);
    }
}

bool stopped(const splice &s)
{
    return s.gone || !s.fault.empty();
}

std::string offsettext(const ribinput &in, unsigned long long offset)
{
    char text[96];
    std::snprintf(text, sizeof text, "byte offset %llu%s", offset, in.compressed ? " of its unpacked text" : "");
    return text;
}

// The end of the text: procbox's last replies, and its exit; or, when the
// text could not be read on, what was read before the fault is written,
// boxed, as if the text ended there.
void finish(scene *sc, ribinput *in, procboxchild *procbox, const ribtoken &t)
{
    if (t.kind != fault && !in->failed) {
        finishsplice(&sc->out);
        return;
    }
    drainsplice(&sc->out);
    stopprocbox(procbox);
    if (!stopped(sc->out))
        sc->out.fault = std::string("cannot read ") + in->name + " at " +
                        offsettext(*in, t.kind == fault ? t.offset : in->given) + ": " +
                        (t.kind == fault ? sc->reader.why : in->why);
}

} // namespace

sceneend boxscene(ribinput *in, procboxchild *procbox, int out, scenecounts *counts, std::string *why)
{
    scene *sc = &thescene;
    sc->inrequest = false;
    sc->streaming = false;
    startreader(&sc->reader, in);
    startsplice(&sc->out, &sc->room, procbox, out, firstlinecrlf(&sc->reader), counts);
    ribtoken t{};
    std::uint64_t sincepump = 0;
    while (!stopped(sc->out)) {
        nexttoken(&sc->reader, &t, !sc->inrequest);
        if (t.kind == endoftext || t.kind == fault) {
            if (sc->inrequest)
                settle(sc, true);
            break;
        }
        if (!sc->inrequest) {
            if (t.kind == name)
                outside(sc, t);
            else
                passon(&sc->out, t.bytes, t.length);
        } else if (t.kind == name) {
            settle(sc, false);
            outside(sc, t);
        } else {
            inside(sc, t);
        }
        sincepump += t.length;
        if (sincepump >= pumpevery) {
            sincepump = 0;
            pumpsplice(&sc->out);
        }
    }
    if (!stopped(sc->out))
        finish(sc, in, procbox, t);
    flushsplice(&sc->out);
    if (sc->out.gone)
        return outputgone;
    if (!sc->out.fault.empty()) {
        *why = sc->out.fault;
        return faulted;
    }
    return copied;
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
