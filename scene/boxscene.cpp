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

struct scene {
    ribreader reader;
    request req;
    splice out;
    bool inrequest = false;
    bool streaming = false;   // the request passed requestcap and goes out as it is read
    std::uint64_t offset = 0; // where the request begins in the text
    std::uint64_t length = 0; // its bytes up to the end of its last token
};

// Every buffer of a run, allocated once: a page of them counts only once
// it is used.
scene thescene;

bool blankbyte(char c)
{
    return (c >= '\t' && c <= '\r') || c == ' ';
}

void begin(scene *sc, const ribtoken &t, int which)
{
    sc->inrequest = true;
    sc->streaming = false;
    sc->offset = t.offset;
    sc->length = t.length;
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
    if (reason != passreasons) {
        sc->out.counts->passed[reason]++;
        releaseheld(&sc->out);
        return;
    }
    bool gap = heldsize(sc->out) > sc->length;
    bool spaceafter = gap ? blankbyte(heldbyte(sc->out, sc->length)) : atend;
    char *line = lineroom(&sc->out);
    sendrequest(&sc->out, requestline(sc->req, line), sc->length, sc->offset, spaceafter);
}

// A name outside a request begins one, or is a word like any other.
void outside(scene *sc, const ribtoken &t)
{
    int which = t.more || t.tail ? 0 : requestname(t.bytes, t.length);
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
    if (t.kind == space || t.kind == comment) {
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

} // namespace

sceneend boxscene(ribinput *in, procboxchild *procbox, int out, scenecounts *counts, std::string *why)
{
    scene *sc = &thescene;
    sc->inrequest = false;
    sc->streaming = false;
    startreader(&sc->reader, in);
    startsplice(&sc->out, procbox, out, firstlinecrlf(&sc->reader), counts);
    ribtoken t{};
    std::uint64_t sincepump = 0;
    while (!stopped(sc->out)) {
        nexttoken(&sc->reader, &t, !sc->inrequest);
        if (t.kind == endoftext || t.kind == encoded) {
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
    if (!stopped(sc->out)) {
        if (t.kind == encoded || in->failed) {
            drainsplice(&sc->out);
            stopprocbox(procbox);
            if (!stopped(sc->out) && t.kind == encoded)
                sc->out.fault = std::string(in->name) + ": binary RIB at " + offsettext(*in, t.offset) +
                                ", which procbox-scene cannot read: convert the file to ASCII RIB first";
            else if (!stopped(sc->out))
                sc->out.fault =
                    std::string("cannot read ") + in->name + " at " + offsettext(*in, in->given) + ": " + in->why;
        } else {
            finishsplice(&sc->out);
        }
    }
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
