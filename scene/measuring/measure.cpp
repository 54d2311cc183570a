// SPDX-License-Identifier: MIT
#include "measure.h"

#include "escaping.h"

#include <cmath>
#include <cstring>
#include <string>

const char *const *measurednames()
{
    static const char *names[namesroom];
    if (names[0] == nullptr) {
        int n = 0;
        for (const char *const *name = followednames; *name != nullptr; name++)
            names[n++] = *name;
        for (const char *name : {"Attribute", "Basis", "Bound"})
            names[n++] = name;
        for (int k = 0; k < static_cast<int>(primitivekind::notprimitive); k++)
            names[n++] = primitivename(static_cast<primitivekind>(k));
        names[n] = nullptr;
    }
    return names;
}

const char *measuredinitials()
{
    static char initials[64];
    return initialsof(measurednames(), initials);
}

namespace {

// The requests measured beside the state's, in the order of measurednames.
constexpr int attribute = followedcount;
constexpr int basis = followedcount + 1;
constexpr int boundclaim = followedcount + 2;
constexpr int firstprimitive = followedcount + 3;

// Runs what the core does with the request, and saves what measuring keeps
// beside the transformation when the core's blocks begin one, or gives it
// back when they end one: attributes are the attribute blocks' to save,
// not the transform's.
template <class corerequest> void inblocks(measurestate *m, corerequest run)
{
    int before = m->state.depth;
    run();
    int after = m->state.depth;
    if (after > before) {
        m->blocks[before] = {m->widen, m->into};
    } else if (after < before) {
        const measuredblock &saved = m->blocks[after];
        if (m->state.blocks[after].kind != blockkind::transform)
            m->widen = saved.widen;
        m->into = saved.into;
    }
}

// Joins a box, seen through every motion sample of the transformation.
void joinseen(measurestate *m, const bound6 &box)
{
    scenestate *s = &m->state;
    if (s->notfollowed != nullptr) {
        m->measured.notfollowed = true;
        return;
    }
    for (int k = 0; k < s->ctmcount; k++)
        joinbox(m->into, worldbox(ctm(s)[k], box));
}

// Whether a matrix keeps boxes' edges along the axes: an instance's box
// through it is no larger than what it holds.
bool axisaligned(const matrix &a)
{
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            if (row != column && a.m[row][column] != 0)
                return false;
    return true;
}

// A procedural inside the archive: the renderer trusts its bound.
void measureprocedural(measurestate *m, const settlement &settled)
{
    if (!settled.hasbound) {
        m->measured.primitives.missing = true;
        return;
    }
    joinseen(m, settled.bound);
}

// Attribute "displacementbound" "sphere" [r] "coordinatesystem" ["object"]
void measureattribute(measurestate *m, const request &r)
{
    const requestargs &a = r.args;
    if (!argis(a, 0, "displacementbound"))
        return;
    double radius = 0;
    if (onenumber(a, parameter(a, 1, "sphere"), &radius))
        m->widen.displacement = std::fabs(radius);
    const char *space = nullptr;
    std::size_t length = 0;
    int at = parameter(a, 1, "coordinatesystem");
    m->widen.displacementestimate =
        at >= 0 && (!firststring(a, at, &space, &length) || !istext(space, length, "object"));
}

// Basis ubasis ustep vbasis vstep: a cubic basis whose hull may not hold
// its control points, or one given as a matrix, makes the extent an
// estimate.
void measurebasis(measurestate *m, const request &r)
{
    const requestargs &a = r.args;
    bool estimate = false;
    for (int k = 0, n = 0; n < 2 && k < a.count; n++, k = nextvalue(a, nextvalue(a, k))) {
        const argitem *item = argat(a, k);
        if (item->kind == argkind::open) {
            estimate = true;
            continue;
        }
        for (const char *name : {"catmull-rom", "hermite", "power"})
            estimate = estimate || argis(a, k, name);
    }
    m->widen.basisestimate = estimate;
}

void measureclaim(measurestate *m, const request &r)
{
    double v[6];
    if (numbers(r.args, v, 6)) {
        m->measured.claimed = true;
        std::memcpy(m->measured.claim.v, v, sizeof v);
    }
}

// An object or inline archive is measured as it is defined, in its own
// space; each instance adds the box of what it holds.
void beginmeasuredrecord(measurestate *m, const request &r)
{
    scenestate *s = &m->state;
    inblocks(m, [&] { push(s, r, is(r, followed::objectbegin) ? blockkind::object : blockkind::archive); });
    settransform(s, r, identitymatrix());
    s->notfollowed = nullptr;
    int k = newrecord(s, r);
    // One that cannot be recorded is measured into nothing that lasts:
    // what it holds is not instanced.
    extent6 *into = k >= 0 ? &m->records[k] : &m->unrecorded;
    *into = extent6{};
    m->into = into;
}

void drawmeasuredrecord(measurestate *m, int k)
{
    const extent6 &drawn = m->records[k];
    if (!drawn.measured)
        return;
    scenestate *s = &m->state;
    for (int sample = 0; sample < s->ctmcount; sample++)
        m->measured.instances = m->measured.instances || !axisaligned(ctm(s)[sample]);
    joinseen(m, drawn.box);
}

void saynote(void *context, const char *file, std::uint64_t line, const std::string &words)
{
    warnat(&static_cast<measurestate *>(context)->state, file, line, "note: " + words);
}

tokenconsumer measuretokens(measurestate *m);

// Reads the file at path through the measure, as if its requests stood
// here: the first fault that stops it is kept, since the geometry after it
// would be lost. False, with why, when it cannot be opened.
bool readthrough(measurestate *m, const char *path, std::string *why)
{
    const char *file = m->current.file;
    std::uint64_t line = m->current.line;
    m->current.file = keptname(&m->files, path);
    if (m->files.depth > 0)
        noteinplace(&m->inplace, path);
    fileread read = readfile(&m->files, path, measuretokens(m));
    if (read.opened && !read.whole && m->unread.empty())
        m->unread =
            "cannot be read: " +
            (m->files.depth > 0 ? jsonescaped(m->current.file, std::strlen(m->current.file)) + ", read in place: "
                                : "") +
            read.why + " (at " + read.at + ")";
    m->current.file = file;
    m->current.line = line;
    *why = read.why;
    return read.opened;
}

void readnamedarchive(measurestate *m, const request &r)
{
    scenestate *s = &m->state;
    char resolved[4096];
    std::size_t resolvedlength = 0;
    if (!archivenamed(s, r, resolved, sizeof resolved, &resolvedlength))
        return;
    int k = findrecord(*s, true, 0, resolved, resolvedlength);
    if (k >= 0) {
        drawmeasuredrecord(m, k);
        return;
    }
    char path[4096];
    if (!fileinplace(s, r, resolved, resolvedlength, m->files.depth, m->searchfolder, {saynote, m}, path, sizeof path))
        return;
    std::string why;
    if (!readthrough(m, path, &why))
        warn(s, r, "ReadArchive " + jsonquoted(resolved, resolvedlength) + ": " + why);
}

// Runs the request that the measure has read.
void run(measurestate *m, const request &r, const settlement &settled)
{
    scenestate *s = &m->state;
    // Requests in a branch that IfBegin skips are not followed: the
    // renderer never sees them.
    if (conditionrequest(s, r) || skipping(s->ifs))
        return;
    switch (r.name) {
    case static_cast<int>(followed::procedural):
    case static_cast<int>(followed::procedural2):
        measureprocedural(m, settled);
        return;
    case attribute:
        measureattribute(m, r);
        return;
    case basis:
        measurebasis(m, r);
        return;
    case boundclaim:
        measureclaim(m, r);
        return;
    case static_cast<int>(followed::objectbegin):
    case static_cast<int>(followed::archivebegin):
        beginmeasuredrecord(m, r);
        return;
    case static_cast<int>(followed::objectend):
        inblocks(m, [&] { pop(s, r, blockkind::object, "ObjectBegin"); });
        return;
    case static_cast<int>(followed::archiveend):
        inblocks(m, [&] { pop(s, r, blockkind::archive, "ArchiveBegin"); });
        return;
    case static_cast<int>(followed::objectinstance): {
        int k = instancedrecord(s, r);
        if (k >= 0)
            drawmeasuredrecord(m, k);
        return;
    }
    case static_cast<int>(followed::readarchive):
        readnamedarchive(m, r);
        return;
    default:
        inblocks(m, [&] { staterequest(s, r); });
        return;
    }
}

// The request being read ends: a primitive's extent joins where
// primitives go, any other runs.
void measureend(measurestate *m, const settledrequest *settled)
{
    if (m->current.name < 0)
        return;
    if (m->inprimitive) {
        m->inprimitive = false;
        if (m->state.notfollowed != nullptr)
            m->measured.notfollowed = true;
        else
            endprimitive(&m->primitive, m->into, &m->measured.primitives);
    } else {
        run(m, m->current, settlementof(settled));
    }
    m->current.name = -1;
}

// A request begins; a primitive's parameters, however long, go to its
// measure as they come.
void measurename(measurestate *m, int name, const ribtoken &t)
{
    beginrequest(&m->current, name, t);
    scenestate *s = &m->state;
    if (name < firstprimitive || skipping(s->ifs))
        return;
    primitivecontext context;
    context.samples = ctm(s);
    context.count = s->ctmcount;
    context.displacement = m->widen.displacement;
    context.displacementestimate = m->widen.displacementestimate;
    context.basisestimate = m->widen.basisestimate;
    beginprimitive(&m->primitive, static_cast<primitivekind>(name - firstprimitive), context);
    m->inprimitive = true;
}

void measurestep(measurestate *m, const assembler &requests, const ribtoken &t, const requeststep &step)
{
    if (step.ended)
        measureend(m, step.settled ? &settledof(requests) : nullptr);
    if (step.begins) {
        measurename(m, step.name, t);
    } else if (step.within && t.kind != tokenkind::space && t.kind != tokenkind::comment &&
               t.kind != tokenkind::definition) {
        if (m->inprimitive)
            primitivetoken(&m->primitive, t);
        else
            addargument(&m->current.args, t);
    }
}

bool taketoken(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    measurestep(static_cast<measurestate *>(context), a, t, step);
    return true;
}

void takeend(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    measurestep(static_cast<measurestate *>(context), a, t, step);
}

tokenconsumer measuretokens(measurestate *m)
{
    readingasks asks;
    asks.names = measurednames();
    asks.initials = measuredinitials();
    asks.values = true;
    asks.lines = true;
    // The measure takes runs of numbers apart itself, in its arguments and
    // its primitives' measures.
    asks.runs = true;
    return {taketoken, takeend, m, asks};
}

} // namespace

bool measurefile(measurestate *m, const char *path, const char *searchfolder, bool quiet, std::string *why)
{
    m->searchfolder = searchfolder;
    startstate(&m->state, quiet);
    // The archive itself is read in place, on a stack of its own.
    startfiles(&m->files, "standard input");
    m->current.name = -1;
    m->extent = extent6{};
    m->measured = measurednotes{};
    m->into = &m->extent;
    m->widen = widening{};
    m->inprimitive = false;
    m->unread.clear();
    m->inplace.count = 0;
    m->inplace.unstorable = false;
    if (!readthrough(m, path, why))
        return false;
    *why = m->unread;
    return m->unread.empty();
}
