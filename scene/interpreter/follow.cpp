// SPDX-License-Identifier: MIT
#include "follow.h"

#include "escaping.h"

#include <cstring>
#include <string>

namespace {

// The notes that a search path's entries led nowhere: to the consumers
// that write notes, else as warnings.
void saynote(void *context, const char *file, std::uint64_t line, const std::string &words)
{
    auto *f = static_cast<follower *>(context);
    bool said = false;
    for (int k = 0; k < f->consumercount; k++)
        if (f->consumers[k].note != nullptr) {
            f->consumers[k].note(f->consumers[k].context, file, line, words);
            said = true;
        }
    if (!said)
        warnat(&f->state, file, line, "note: " + words);
}

void run(follower *f, const request &r, const settlement &settled);

// Places the procedural r and judges it, its archive measured: named says
// whether its name led to a file to measure, length the length of that
// name, resolved.
void placed(follower *f, const request &r, const settlement &settled, placement *out, judgement *judged, bool *namedp,
            std::size_t *lengthp)
{
    scenestate *s = &f->state;
    const requestargs &a = r.args;
    placement &p = *out;
    p = placement{};
    p.file = r.file;
    p.line = r.line;
    p.offset = r.offset;
    p.inframe = s->inframe;
    p.frame = s->frame;
    p.procedural2 = is(r, followed::procedural2);
    p.reason = settled.reason;
    firststring(a, 0, &p.type, &p.typelength, &p.typecut);
    p.hasbound = settled.hasbound;
    p.bound = settled.bound;
    if (p.type != nullptr && istext(p.type, p.typelength, "DelayedReadArchive") && !p.procedural2)
        firststring(a, 1, &p.archive, &p.archivelength, &p.archivecut);
    if (p.type != nullptr && istext(p.type, p.typelength, "DelayedReadArchive2") && p.procedural2)
        firststring(a, parameter(a, 2, "filename"), &p.archive, &p.archivelength, &p.archivecut);
    p.samples = ctm(s);
    p.samplecount = s->ctmcount;
    p.notfollowed = s->notfollowed;
    if (a.overflow)
        p.notfollowed = "a request with more parameters than are kept";
    p.view = s->inworld && s->viewfollowed ? &s->view : nullptr;
    p.noraster = s->inworld && !s->viewfollowed ? s->viewfault.c_str() : nullptr;
    p.sites = f->sites;
    p.sitecount = f->replays;
    std::size_t length = 0;
    bool named = false;
    if (f->measurer.measure != nullptr && p.archive != nullptr) {
        p.checked = true;
        std::string why;
        named = resolvedfile(*s, p.archive, p.archivelength, f->resolved, sizeof f->resolved, &length, &why);
        if (!named)
            std::snprintf(f->nowhere, sizeof f->nowhere, "%s", why.c_str());
        p.noarchive = f->nowhere;
    }
    if (named) {
        const archivemeasure &m =
            f->measurer.measure(f->measurer.context, f->resolved, length, s->options.searchpath.folders, r.file);
        p.noarchive = m.found ? nullptr : m.why;
        p.geometry = m.extent;
        p.notes = &m.notes;
    }
    judge(p, judged);
    *namedp = named;
    *lengthp = length;
}

void place(follower *f, const request &r, const settlement &settled)
{
    placement p{};
    judgement j{};
    bool named = false;
    std::size_t length = 0;
    placed(f, r, settled, &p, &j, &named, &length);
    tally(&f->tally, j);
    for (int k = 0; k < f->consumercount; k++)
        f->consumers[k].placed(f->consumers[k].context, p, j);
    if (named && p.noarchive != nullptr)
        saynowhere(&f->state, f->resolved, length, f->searchfolder, r.file, {saynote, f});
}

// A procedural that its object or inline archive cannot record is placed
// once, where it is defined, as not followed: it never leaves the report.
void placeunrecorded(follower *f, const request &r, const settlement &settled, const char *why)
{
    if (!is(r, followed::procedural) && !is(r, followed::procedural2))
        return;
    scenestate *s = &f->state;
    const char *before = s->notfollowed;
    s->notfollowed = why;
    place(f, r, settled);
    s->notfollowed = before;
}

void beginrecord(follower *f, const request &r)
{
    int k = newrecord(&f->state, r);
    f->recordingdepth = 0;
    if (k < 0) {
        warn(&f->state, r,
             std::string(requestname(r.name)) + " that cannot be recorded: what it holds is not followed");
        f->recording = -2;
        return;
    }
    f->recording = k;
}

void addrecord(follower *f, const request &r, const settlement &settled)
{
    if (f->recording < 0) {
        placeunrecorded(f, r, settled, "an object or inline archive that cannot be recorded");
        return;
    }
    bool complete = f->state.records[f->recording].complete;
    if (addrecorded(&f->state, f->recording, r, settled)) {
        bool procedural = is(r, followed::procedural) || is(r, followed::procedural2);
        if (procedural && f->recorded.placed != nullptr) {
            placement p{};
            judgement j{};
            bool named = false;
            std::size_t length = 0;
            placed(f, r, settled, &p, &j, &named, &length);
            f->recorded.placed(f->recorded.context, p, j);
        }
        return;
    }
    if (complete)
        warn(&f->state, r, "an object or inline archive past 512 KiB of records: what it holds is not followed");
    placeunrecorded(f, r, settled, "an object or inline archive too large to record");
}

// Replays a record's requests as if they stood here.
// Objects drawn within objects are followed as far as a fixed depth and a
// fixed count of requests: past it, each instance would draw twice as many
// as the last, without end in any time that counts.
void replay(follower *f, const request &r, int k)
{
    scenestate *s = &f->state;
    const record &rec = s->records[k];
    for (int level = 0; level < f->replays; level++)
        if (f->replaying[level] == k) {
            warn(s, r, "an object or inline archive that draws itself: not followed");
            return;
        }
    if (f->replays == replayroom) {
        if (!f->replaywarned)
            warn(s, r, "objects and archives drawn within each other deeper than 64: not followed");
        f->replaywarned = true;
        return;
    }
    if (!rec.complete)
        unfollowed(s, "an object or inline archive too large to record");
    // The budget of requests replayed is the run's, whatever the
    // instances that spend it.
    if (f->replays == 0)
        f->replaywarned = false;
    f->sites[f->replays] = {
        is(r, followed::objectinstance), rec.named, rec.handle, s->recordtext + rec.at, rec.namelength, r.file, r.line};
    f->replaying[f->replays++] = k;
    const char *file = f->current.file;
    std::uint64_t line = f->current.line;
    settlement settled;
    for (std::size_t at = 0; nextrecorded(*s, k, &at, &f->current, &settled);) {
        if (f->replayed > replaybudget)
            break;
        run(f, f->current, settled);
    }
    f->current.file = file;
    f->current.line = line;
    f->replays--;
}

void instance(follower *f, const request &r)
{
    int k = instancedrecord(&f->state, r);
    if (k < 0)
        return;
    // An object is drawn under the instance's transformation, which its
    // own requests do not change for what follows.
    push(&f->state, r, blockkind::transform);
    replay(f, r, k);
    pop(&f->state, f->current, blockkind::transform, "TransformBegin");
}

// Reads the file at path in place, through the one read loop, as if its
// requests stood here.
void readthrough(follower *f, const request &r, const char *path, const std::string &shown)
{
    const char *file = f->current.file;
    std::uint64_t line = f->current.line;
    f->current.file = keptname(&f->files, path);
    fileread read = readfile(&f->files, path, followtokens(f));
    if (read.opened && !read.whole)
        warn(&f->state, f->current, "cannot read it on at " + read.at + ": " + read.why);
    f->current.file = file;
    f->current.line = line;
    if (!read.opened)
        warn(&f->state, r, "ReadArchive " + shown + ": " + read.why);
}

void readnamedarchive(follower *f, const request &r)
{
    scenestate *s = &f->state;
    std::size_t resolved = 0;
    if (!archivenamed(s, r, f->resolved, sizeof f->resolved, &resolved))
        return;
    int k = findrecord(*s, true, 0, f->resolved, resolved);
    if (k >= 0) {
        replay(f, r, k);
        return;
    }
    char path[4096];
    std::string shown = jsonquoted(f->resolved, resolved);
    if (fileinplace(s, r, f->resolved, resolved, f->files.depth, f->searchfolder, {saynote, f}, path, sizeof path))
        readthrough(f, r, path, shown);
}

// Within a recording every request is recorded, up to its end.
void record(follower *f, const request &r, const settlement &settled)
{
    bool begins = is(r, followed::objectbegin) || is(r, followed::archivebegin);
    bool ends = is(r, followed::objectend) || is(r, followed::archiveend);
    if (ends && f->recordingdepth == 0) {
        f->recording = -1;
        return;
    }
    f->recordingdepth += begins ? 1 : ends ? -1 : 0;
    addrecord(f, r, settled);
}

// A frame begins or ends, and the consumers hear of it.
void frame(follower *f, const request &r, bool begins)
{
    scenestate *s = &f->state;
    if (begins) {
        beginframe(s, r);
        for (int k = 0; k < f->consumercount && s->inframe; k++)
            if (f->consumers[k].framebegins != nullptr)
                f->consumers[k].framebegins(f->consumers[k].context, s->frame);
        return;
    }
    if (!endframe(s, r))
        return;
    for (int k = 0; k < f->consumercount; k++)
        if (f->consumers[k].frameends != nullptr)
            f->consumers[k].frameends(f->consumers[k].context);
}

// Runs the request that the follower has read, or that a record replays.
void run(follower *f, const request &r, const settlement &settled)
{
    scenestate *s = &f->state;
    // Requests in a branch that IfBegin skips are not followed: the
    // renderer never sees them.
    if (conditionrequest(s, r) || skipping(s->ifs))
        return;
    if (f->replays > 0 && ++f->replayed > replaybudget) {
        if (f->replayed == replaybudget + 1)
            warn(s, r, "objects and archives drawn within each other past 1000000 requests: the rest is not followed",
                 true);
        return;
    }
    if (f->recording != -1) {
        record(f, r, settled);
        return;
    }
    switch (static_cast<followed>(r.name)) {
    case followed::procedural:
    case followed::procedural2:
        place(f, r, settled);
        return;
    case followed::objectbegin:
    case followed::archivebegin:
        beginrecord(f, r);
        return;
    case followed::objectend:
    case followed::archiveend:
        warn(s, r,
             std::string(requestname(r.name)) + " without its " +
                 (is(r, followed::objectend) ? "ObjectBegin" : "ArchiveBegin"));
        return;
    case followed::objectinstance:
        instance(f, r);
        return;
    case followed::readarchive:
        readnamedarchive(f, r);
        return;
    case followed::framebegin:
        frame(f, r, true);
        return;
    case followed::frameend:
        frame(f, r, false);
        return;
    default:
        staterequest(s, r);
        return;
    }
}

// The request being read ends; settled is a procedural's settlement, or
// nullptr.
void followend(follower *f, const settledrequest *settled)
{
    if (f->current.name < 0)
        return;
    run(f, f->current, settlementof(settled));
    f->current.name = -1;
}

// What a step of the assembler says of a token: the end of a request
// followed, the name of the next, or a parameter.
void followstep(follower *f, const assembler &requests, const ribtoken &t, const requeststep &step)
{
    if (step.ended)
        followend(f, step.settled ? &settledof(requests) : nullptr);
    if (step.begins)
        beginrequest(&f->current, step.name, t);
    else if (step.within && t.kind != tokenkind::space && t.kind != tokenkind::comment &&
             t.kind != tokenkind::definition)
        addargument(&f->current.args, t);
}

bool taketoken(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    auto *f = static_cast<follower *>(context);
    followstep(f, a, t, step);
    // Past the run's budget, a file read within a replay is read no
    // further: all it holds would be passed over.
    return f->replays == 0 || f->replayed <= replaybudget;
}

void takeend(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    followstep(static_cast<follower *>(context), a, t, step);
}

// The scene's own file, read for --check: as large as the boxing's, so
// that a scene is read alike whichever reads it.
struct scenefile {
    filereading reading;
    scenebuffers buffers;
};

scenefile checked;

} // namespace

bool addconsumer(follower *f, const placementconsumer &c)
{
    if (f->consumercount == consumerroom)
        return false;
    f->consumers[f->consumercount++] = c;
    return true;
}

void startfollowing(follower *f, const char *file)
{
    startstate(&f->state, f->quiet);
    startfiles(&f->files, file);
    f->current.name = -1;
    f->current.file = keptname(&f->files, file);
    f->recording = -1;
    f->replays = 0;
    f->tally = verdicttally{};
}

tokenconsumer followtokens(follower *f)
{
    static char initials[64];
    readingasks asks;
    asks.names = followednames;
    asks.initials = initialsof(followednames, initials);
    asks.values = true;
    asks.lines = true;
    return {taketoken, takeend, f, asks};
}

void endfollowing(follower *f)
{
    if (!f->state.inframe)
        return;
    for (int k = 0; k < f->consumercount; k++)
        if (f->consumers[k].frameends != nullptr)
            f->consumers[k].frameends(f->consumers[k].context);
}

bool followscene(follower *f, ribinput *in, std::string *why)
{
    scenefile *sc = &checked;
    tokenconsumer c = followtokens(f);
    startreading(&sc->reading, in, roomof(&sc->buffers), c.asks);
    ribtoken last = readtokens(&sc->reading, c);
    endtokens(&sc->reading, c, last);
    *why = faultwords(sc->reading, last);
    return why->empty();
}
