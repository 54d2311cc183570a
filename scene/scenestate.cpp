// SPDX-License-Identifier: MIT
#include "scenestate.h"

#include "archives.h"
#include "check.h"
#include "expression.h"
#include "json.h"
#include "pictures.h"
#include "report.h"
#include "ribinput.h"
#include "ribreader.h"
#include "searchpath.h"
#include "sysfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// In the order of followed below, after Procedural and Procedural2.
const char *const followednames[] = {
    "Identity",       "Transform",    "ConcatTransform",  "Translate",    "Rotate",
    "Scale",          "Skew",         "Perspective",      "Deformation",  "CoordSysTransform",
    "AttributeBegin", "AttributeEnd", "TransformBegin",   "TransformEnd", "FrameBegin",
    "FrameEnd",       "WorldBegin",   "WorldEnd",         "MotionBegin",  "MotionEnd",
    "ObjectBegin",    "ObjectEnd",    "ObjectInstance",   "ArchiveBegin", "ArchiveEnd",
    "ReadArchive",    "Format",       "FrameAspectRatio", "ScreenWindow", "Clipping",
    "Projection",     "Option",       "IfBegin",          "ElseIf",       "Else",
    "IfEnd",          nullptr,
};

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

namespace {

// The first letters of Procedural and of names, each once, into initials
// (64 bytes).
const char *initialsof(const char *const *names, char *initials)
{
    if (initials[0] == '\0') {
        std::size_t n = 0;
        initials[n++] = 'P';
        for (const char *const *name = names; *name != nullptr; name++)
            if (std::strchr(initials, (*name)[0]) == nullptr)
                initials[n++] = (*name)[0];
    }
    return initials;
}

} // namespace

const char *followedinitials()
{
    static char initials[64];
    return initialsof(followednames, initials);
}

const char *measuredinitials()
{
    static char initials[64];
    return initialsof(measurednames(), initials);
}

namespace {

enum followed {
    procedural,
    procedural2,
    identity,
    transform,
    concattransform,
    translate,
    rotate,
    scale,
    skew,
    perspective,
    deformation,
    coordsystransform,
    attributebegin,
    attributeend,
    transformbegin,
    transformend,
    framebegin,
    frameend,
    worldbegin,
    worldend,
    motionbegin,
    motionend,
    objectbegin,
    objectend,
    objectinstance,
    archivebegin,
    archiveend,
    readarchive,
    format,
    frameaspectratio,
    screenwindow,
    clipping,
    projection,
    option,
    ifbegin,
    elseif,
    otherwise,
    ifend,
    // Measuring an archive, also:
    attribute,
    basis,
    boundclaim,
    firstprimitive,
};

static_assert(sizeof followednames / sizeof *followednames - 1 == ifend - procedural2,
              "a name for each request followed");

const char *nameof(int name)
{
    return name < 2 ? (name == 0 ? "Procedural" : "Procedural2") : measurednames()[name - 2];
}

// Warnings past this many are counted, not shown: a scene that gets one on
// every line would bury the rest. A limit that stops the state for the rest
// of the run is always said.
constexpr long warningsshown = 100;

void warnat(scenestate *s, const char *file, std::uint64_t line, const std::string &text, bool always = false)
{
    if (s->options.quiet)
        return;
    if (++s->warnings == warningsshown + 1)
        std::fputs("procbox-scene: more warnings than 100: the rest are not shown\n", stderr);
    if (s->warnings <= warningsshown || always)
        std::fprintf(stderr, "procbox-scene: %s:%llu: %s\n", jsonescaped(file, std::strlen(file)).c_str(),
                     static_cast<unsigned long long>(line), terminaltext(text).c_str());
}

void warn(scenestate *s, const std::string &text, bool always = false)
{
    warnat(s, s->file, s->line, text, always);
}

// The transformation, its samples owned by the block that changes them: a
// block shares its parent's until it changes it, and gives back all it
// took when it ends.
matrix *ctm(scenestate *s)
{
    return &s->matrices[s->ctmfirst];
}

// Makes the transformation the current block's own, with count samples:
// false when the matrices saved by the open blocks fill their room.
bool own(scenestate *s, int count)
{
    if (s->ctmowned && count <= s->ctmcount)
        return true;
    if (s->matrixused + count > matrixroom) {
        if (s->notfollowed == nullptr)
            warn(s, "blocks nested too deep to follow: what they transform is not followed");
        s->notfollowed = "blocks nested too deep";
        return false;
    }
    for (int k = 0; k < count; k++)
        s->matrices[s->matrixused + k] = s->matrices[s->ctmfirst + (k < s->ctmcount ? k : s->ctmcount - 1)];
    s->ctmfirst = s->matrixused;
    s->matrixused += count;
    s->ctmcount = count;
    s->ctmowned = true;
    return true;
}

// CTM ← T·CTM; within a motion block, for the next sample only.
void concatenate(scenestate *s, const matrix &t)
{
    if (s->inmotion) {
        int step = s->motionstep++;
        if (step >= s->motioncount || !own(s, s->motioncount))
            return;
        matrix *m = &ctm(s)[step];
        *m = multiply(t, *m);
        return;
    }
    if (!own(s, s->ctmcount))
        return;
    for (int k = 0; k < s->ctmcount; k++)
        ctm(s)[k] = multiply(t, ctm(s)[k]);
}

// CTM ← T.
void settransform(scenestate *s, const matrix &t)
{
    if (s->inmotion) {
        int step = s->motionstep++;
        if (step >= s->motioncount || !own(s, s->motioncount))
            return;
        ctm(s)[step] = t;
        return;
    }
    if (!own(s, 1))
        return;
    s->ctmcount = 1;
    *ctm(s) = t;
    s->notfollowed = nullptr;
}

void unfollowed(scenestate *s, const char *why)
{
    if (s->notfollowed == nullptr)
        s->notfollowed = why;
}

void push(scenestate *s, blockkind kind)
{
    if (s->depth == blockroom || s->skipped > 0) {
        if (s->skipped++ == 0)
            warn(s, "blocks nested deeper than 10000: what they transform is not followed");
        unfollowed(s, "blocks nested too deep");
        return;
    }
    s->blocks[s->depth++] = {kind,           s->ctmfirst,   s->ctmcount, s->ctmowned,
                             s->notfollowed, s->matrixused, s->widen,    s->into};
    s->ctmowned = false;
}

void restore(scenestate *s, const block &b)
{
    s->ctmfirst = b.ctmfirst;
    s->ctmcount = b.ctmcount;
    s->ctmowned = b.ctmowned;
    s->notfollowed = b.notfollowed;
    s->matrixused = b.matrixused;
    // Attributes are the attribute blocks' to save, not the transform's.
    if (b.kind != transformblock)
        s->widen = b.widen;
    s->into = b.into;
}

// Ends a block of this kind: false, with a warning, when none is open.
bool pop(scenestate *s, blockkind kind, const char *begin)
{
    if (s->skipped > 0) {
        s->skipped--;
        return true;
    }
    if (s->depth == 0) {
        warn(s, std::string(nameof(s->name)) + " without its " + begin);
        return false;
    }
    const block &b = s->blocks[--s->depth];
    if (b.kind != kind)
        warn(s, std::string(nameof(s->name)) + " ends a block that another request began");
    restore(s, b);
    return true;
}

// A request's n numbers, given as one array or one by one.
bool numbers(const requestargs &a, double *out, int n)
{
    return arraynumbers(a, 0, out, n) == n || positional(a, out, n);
}

// A transformation request's matrix from its numbers; false when they are
// not all there.
bool transformof(scenestate *s, int name, matrix *t)
{
    double v[16];
    switch (name) {
    case identity:
        *t = identitymatrix();
        return true;
    case translate:
        if (!positional(s->args, v, 3))
            return false;
        *t = translatematrix(v[0], v[1], v[2]);
        return true;
    case scale:
        if (!positional(s->args, v, 3))
            return false;
        *t = scalematrix(v[0], v[1], v[2]);
        return true;
    case rotate:
        if (!positional(s->args, v, 4))
            return false;
        *t = rotatematrix(v[0], v[1], v[2], v[3]);
        return true;
    default:
        if (!numbers(s->args, v, 16))
            return false;
        *t = matrixof(v);
        return true;
    }
}

void transformrequest(scenestate *s)
{
    matrix t{};
    if (!transformof(s, s->name, &t)) {
        warn(s, std::string(nameof(s->name)) + " without its numbers: what it transforms is not followed");
        unfollowed(s, nameof(s->name));
        return;
    }
    if (s->name == identity || s->name == transform)
        settransform(s, t);
    else
        concatenate(s, t);
}

// A number given as itself or as an array of one.
bool onenumber(const requestargs &a, int k, double *value)
{
    const argitem *item = argat(a, k);
    if (item != nullptr && item->kind == argnumber) {
        *value = item->number;
        return true;
    }
    return arraynumbers(a, k, value, 1) == 1;
}

void camerarequest(scenestate *s)
{
    double v[4];
    camera *c = &s->setup;
    switch (s->name) {
    case format:
        if (positional(s->args, v, 3)) {
            c->xres = v[0];
            c->yres = v[1];
            c->pixelaspect = v[2];
        }
        return;
    case frameaspectratio:
        if (positional(s->args, v, 1)) {
            c->frameaspectset = true;
            c->frameaspect = v[0];
        }
        return;
    case screenwindow:
        if (numbers(s->args, v, 4)) {
            c->screenwindowset = true;
            std::memcpy(c->screenwindow, v, sizeof c->screenwindow);
        }
        return;
    case clipping:
        if (positional(s->args, v, 2)) {
            c->nearplane = v[0];
            c->farplane = v[1];
        }
        return;
    default: {
        // Projection "name", with its fov.
        const argitem *kind = argat(s->args, 0);
        if (kind == nullptr || kind->kind != argstring)
            return;
        double fov = 90;
        bool hasfov = onenumber(s->args, parameter(s->args, 1, "fov"), &fov);
        setprojection(c, textof(s->args, *kind), kind->length, hasfov, fov);
        return;
    }
    }
}

void optionrequest(scenestate *s)
{
    std::string warning;
    setoption(&s->scene, s->args, s->file, s->line, &warning);
    if (!warning.empty())
        warn(s, warning);
}

void beginworld(scenestate *s)
{
    s->view = s->setup;
    s->view.worldtocamera = *ctm(s);
    std::string fault = s->notfollowed == nullptr ? camerafault(s->view) : "";
    if (s->notfollowed != nullptr)
        s->viewfault = std::string("the camera goes through ") + s->notfollowed + ", which is not followed";
    else if (!fault.empty())
        s->viewfault = "the camera shows nothing: " + fault;
    else
        s->viewfault.clear();
    if (!fault.empty())
        warn(s, "WorldBegin with a camera that shows nothing: " + fault + "; procedurals in this world get no raster");
    s->viewfollowed = s->viewfault.empty();
    push(s, worldblock);
    settransform(s, identitymatrix());
    s->notfollowed = nullptr;
    s->inworld = true;
}

void blockrequest(scenestate *s)
{
    switch (s->name) {
    case attributebegin:
        push(s, attributeblock);
        return;
    case attributeend:
        pop(s, attributeblock, "AttributeBegin");
        return;
    case transformbegin:
        push(s, transformblock);
        return;
    case transformend:
        pop(s, transformblock, "TransformBegin");
        return;
    case framebegin:
        push(s, frameblock);
        s->frameview = s->setup;
        beginframeoptions(&s->scene);
        s->inframe = positional(s->args, &s->frame, 1);
        if (s->options.pics != nullptr && s->inframe)
            pictureframe(s->options.pics, s->frame);
        return;
    case frameend:
        if (!pop(s, frameblock, "FrameBegin"))
            return;
        s->setup = s->frameview;
        endframeoptions(&s->scene);
        s->inframe = false;
        if (s->options.pics != nullptr)
            pictureframeend(s->options.pics);
        return;
    case worldbegin:
        beginworld(s);
        return;
    case worldend:
        if (pop(s, worldblock, "WorldBegin"))
            s->inworld = false;
        return;
    case motionbegin: {
        double times[samplesroom + 1];
        int count = arraynumbers(s->args, 0, times, samplesroom + 1);
        if (count > samplesroom)
            warn(s, "motion of more than 8 samples: the first 8 are followed");
        s->inmotion = count > 0;
        s->motiontimes = count > 0 ? nextvalue(s->args, 0) - 2 : 0;
        s->motioncount = count > samplesroom ? samplesroom : count;
        s->motionstep = 0;
        return;
    }
    case motionend:
        // Transformations in a number other than the times': which goes
        // with which time is not known, so the first stands for them all.
        if (s->inmotion && s->motionstep > 0 && s->motionstep != s->motiontimes) {
            warn(s, "MotionBegin of " + std::to_string(s->motiontimes) + " times held " +
                        std::to_string(s->motionstep) + (s->motionstep == 1 ? " transformation" : " transformations") +
                        ": the first is followed");
            s->ctmcount = 1;
        }
        s->inmotion = false;
        return;
    default:
        s->inmotion = false;
        return;
    }
}

// The text of the request's first item, when it is a string; *cut says
// whether it is longer than is kept.
bool firststring(const requestargs &a, int k, const char **text, std::size_t *length, bool *cut = nullptr)
{
    const argitem *item = argat(a, k);
    if (item != nullptr && item->kind == argopen)
        item = argat(a, k + 1);
    if (item == nullptr || item->kind != argstring)
        return false;
    *text = textof(a, *item);
    *length = item->length;
    if (cut != nullptr)
        *cut = item->cut;
    return true;
}

// The test of an IfBegin or ElseIf: one that cannot be evaluated is
// followed as true, and said.
bool testof(scenestate *s)
{
    const char *text = nullptr;
    std::size_t length = 0;
    if (!firststring(s->args, 0, &text, &length)) {
        warn(s, std::string(nameof(s->name)) + " without its expression: followed as true");
        return true;
    }
    evaluation e = evaluate(text, length, {&s->scene.user, s->inframe, s->frame});
    if (e.value == truth::unknown)
        warn(s, std::string(nameof(s->name)) + " " + jsonquoted(text, length) + " cannot be evaluated (" + e.why +
                    "): followed as true");
    return e.value != truth::no;
}

// IfBegin, ElseIf, Else and IfEnd: true when the request is one of them.
bool conditionrequest(scenestate *s)
{
    if (s->name < ifbegin || s->name > ifend)
        return false;
    bool chained = s->name == elseif;
    bool test = (s->name == ifbegin || chained) && testcounts(s->ifs, chained) && testof(s);
    bool matched = true;
    if (s->name == ifbegin) {
        if (!beginif(&s->ifs, test) && s->ifs.beyond == 1)
            warn(s, "IfBegin nested deeper than 1024: every branch within it is kept");
    } else if (s->name == ifend) {
        matched = endif(&s->ifs);
    } else {
        matched = elsebranch(&s->ifs, chained, test);
    }
    if (!matched)
        warn(s, std::string(nameof(s->name)) + " without its IfBegin");
    return true;
}

// A procedural's bound: Procedural's third value, Procedural2's "bound";
// false when it is not an array of six numbers.
bool boundof(const requestargs &a, bool procedural2, bound6 *b)
{
    double bound[7] = {};
    int at = procedural2 ? parameter(a, 2, "bound") : nextvalue(a, nextvalue(a, 0));
    bool six = arraynumbers(a, at, bound, 7) == 6;
    std::memcpy(b->v, bound, sizeof b->v);
    return six;
}

// The name of a file that the scene gives, its variables substituted,
// into s->resolved; false, with why in s->nowhere, when it cannot be.
bool resolvedarchive(scenestate *s, const char *name, std::size_t length, std::size_t *resolvedlength)
{
    std::string why;
    if (resolvedname(s->scene, name, length, s->resolved, sizeof s->resolved, resolvedlength, &why))
        return true;
    std::snprintf(s->nowhere, sizeof s->nowhere, "%s", why.c_str());
    return false;
}

// The words of a search path's entry that led nowhere.
std::string nowherewords(const archivepath &path, const pathnote &n)
{
    const char *text = path.notetext + n.at;
    return "the archive search path's entry " + jsonquoted(text, n.length) +
           " leads nowhere: " + std::string(text + n.length, n.whylength);
}

bool saidbefore(const scenestate &s, const std::string &words)
{
    for (std::size_t at = 0; at < s.notessaidused; at += std::strlen(s.notessaid + at) + 1)
        if (words == s.notessaid + at)
            return true;
    return false;
}

// Says, once in the run for each, the entries of the search path that led
// nowhere, when the file name (length bytes) is then not found.
void saynowhere(scenestate *s, const char *name, std::size_t length)
{
    const archivepath &path = s->scene.searchpath;
    bool fresh = false;
    for (int k = 0; k < path.notecount && !fresh; k++)
        fresh = !saidbefore(*s, nowherewords(path, path.notes[k]));
    char found[4096];
    // An archive found but not read owes nothing to the search path.
    if (!fresh || findfile(name, length, path.folders, s->options.searchfolder, s->file, found, sizeof found))
        return;
    for (int k = 0; k < path.notecount; k++) {
        const pathnote &n = path.notes[k];
        std::string words = nowherewords(path, n);
        if (saidbefore(*s, words))
            continue;
        // Past the room, each is said again rather than never.
        if (s->notessaidused + words.size() + 1 <= sizeof s->notessaid) {
            std::memcpy(s->notessaid + s->notessaidused, words.c_str(), words.size() + 1);
            s->notessaidused += words.size() + 1;
        }
        if (s->options.check != nullptr)
            checknote(s->options.check, n.file, n.line, words);
        else
            warnat(s, n.file, n.line, "note: " + words);
    }
}

void place(scenestate *s, passreason reason)
{
    const requestargs &a = s->args;
    placement p{};
    p.file = s->file;
    p.line = s->line;
    p.offset = s->offset;
    p.inframe = s->inframe;
    p.frame = s->frame;
    p.procedural2 = s->name == procedural2;
    p.reason = reason;
    firststring(a, 0, &p.type, &p.typelength, &p.typecut);
    p.hasbound = boundof(a, p.procedural2, &p.bound);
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
    p.sites = s->sites;
    p.sitecount = s->replays;
    std::size_t length = 0;
    bool named = false;
    if (s->options.measure != nullptr && p.archive != nullptr) {
        p.checked = true;
        named = resolvedarchive(s, p.archive, p.archivelength, &length);
        p.noarchive = s->nowhere;
    }
    if (named) {
        const archivemeasure &m =
            measurearchive(s->options.measure, s->resolved, length, s->scene.searchpath.folders, s->file);
        p.noarchive = m.found ? nullptr : m.why;
        p.geometry = m.extent;
        p.notes = &m.notes;
    }
    judgement j{};
    judge(p, &j);
    for (int v = 0; v < verdicts; v++)
        s->counts[v] += j.is[v] ? 1 : 0;
    s->placed++;
    if (s->options.rep != nullptr)
        reportplacement(s->options.rep, p, j);
    if (s->options.pics != nullptr)
        drawplacement(s->options.pics, p, j);
    if (s->options.check != nullptr)
        checkplacement(s->options.check, p, j);
    if (named && p.noarchive != nullptr)
        saynowhere(s, s->resolved, length);
}

void run(scenestate *s, passreason reason);

// Objects and inline archives: their requests are recorded as the state
// reads them, each its name, place, reason and parameters, and replayed.
struct recorded {
    std::uint16_t name;
    std::uint16_t reason;
    std::uint32_t count;
    std::uint32_t texts;
    std::uint64_t line, offset;
    const char *file;
};

int findrecord(const scenestate *s, bool named, double handle, const char *text, std::size_t length)
{
    for (int k = s->recordcount - 1; k >= 0; k--) {
        const record &r = s->records[k];
        if (r.named != named)
            continue;
        if (named ? r.namelength == length && std::memcmp(s->recordtext + r.at, text, length) == 0 : r.handle == handle)
            return k;
    }
    return -1;
}

// A new record for the object or inline archive that the request begins,
// its name kept; nullptr when it has no name or handle, or no room is left.
record *newrecord(scenestate *s)
{
    const argitem *id = argat(s->args, 0);
    bool named = id != nullptr && id->kind == argstring;
    if (id == nullptr || (!named && id->kind != argnumber) || s->recordcount == recordroom ||
        (named && s->recordused + id->length > recordbytes))
        return nullptr;
    record &r = s->records[s->recordcount++];
    r = record{named, named ? 0 : id->number, static_cast<std::uint32_t>(s->recordused), 0, 0, true, extent6{}};
    if (named) {
        std::memcpy(s->recordtext + s->recordused, textof(s->args, *id), id->length);
        r.namelength = id->length;
        s->recordused += id->length;
    }
    return &r;
}

void beginrecord(scenestate *s)
{
    record *r = newrecord(s);
    s->recordingdepth = 0;
    if (r == nullptr) {
        warn(s, std::string(nameof(s->name)) + " that cannot be recorded: what it holds is not followed");
        s->recording = -2;
        return;
    }
    s->recording = static_cast<int>(r - s->records);
}

// A procedural that its object or inline archive cannot record is placed
// once, where it is defined, as not followed: it never leaves the report.
void placeunrecorded(scenestate *s, passreason reason, const char *why)
{
    if (s->name != procedural && s->name != procedural2)
        return;
    const char *before = s->notfollowed;
    s->notfollowed = why;
    place(s, reason);
    s->notfollowed = before;
}

void addrecord(scenestate *s, passreason reason)
{
    if (s->recording < 0) {
        placeunrecorded(s, reason, "an object or inline archive that cannot be recorded");
        return;
    }
    record &r = s->records[s->recording];
    const requestargs &a = s->args;
    std::size_t size = sizeof(recorded) + static_cast<std::size_t>(a.count) * sizeof(argitem) + a.used;
    if (!r.complete || s->recordused + size > recordbytes) {
        if (r.complete)
            warn(s, "an object or inline archive past 512 KiB of records: what it holds is not followed");
        r.complete = false;
        placeunrecorded(s, reason, "an object or inline archive too large to record");
        return;
    }
    recorded head{static_cast<std::uint16_t>(s->name),
                  static_cast<std::uint16_t>(reason),
                  static_cast<std::uint32_t>(a.count),
                  static_cast<std::uint32_t>(a.used),
                  s->line,
                  s->offset,
                  s->file};
    char *p = s->recordtext + s->recordused;
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + sizeof head, a.items, static_cast<std::size_t>(a.count) * sizeof(argitem));
    std::memcpy(p + sizeof head + static_cast<std::size_t>(a.count) * sizeof(argitem), a.texts, a.used);
    s->recordused += size;
    r.length += static_cast<std::uint32_t>(size);
}

// Replays a record's requests as if they stood here.
// Objects drawn within objects are followed as far as a fixed depth and a
// fixed count of requests: past it, each instance would draw twice as many
// as the last, without end in any time that counts.
void replay(scenestate *s, int k)
{
    const record &r = s->records[k];
    for (int level = 0; level < s->replays; level++)
        if (s->replaying[level] == k) {
            warn(s, "an object or inline archive that draws itself: not followed");
            return;
        }
    if (s->replays == replayroom) {
        if (!s->replaywarned)
            warn(s, "objects and archives drawn within each other deeper than 64: not followed");
        s->replaywarned = true;
        return;
    }
    if (!r.complete)
        unfollowed(s, "an object or inline archive too large to record");
    // The budget of requests replayed is the run's, whatever the
    // instances that spend it.
    if (s->replays == 0)
        s->replaywarned = false;
    s->sites[s->replays] = {
        s->name == objectinstance, r.named, r.handle, s->recordtext + r.at, r.namelength, s->file, s->line};
    s->replaying[s->replays++] = k;
    const char *file = s->file;
    std::uint64_t line = s->line;
    std::size_t at = r.at + r.namelength;
    std::size_t end = at + r.length;
    while (at < end) {
        recorded head{};
        std::memcpy(&head, s->recordtext + at, sizeof head);
        at += sizeof head;
        s->name = head.name;
        s->line = head.line;
        s->offset = head.offset;
        s->file = head.file;
        s->args.count = static_cast<int>(head.count);
        s->args.used = head.texts;
        s->args.overflow = false;
        std::memcpy(s->args.items, s->recordtext + at, head.count * sizeof(argitem));
        at += head.count * sizeof(argitem);
        std::memcpy(s->args.texts, s->recordtext + at, head.texts);
        at += head.texts;
        if (s->replayed > replaybudget)
            break;
        run(s, static_cast<passreason>(head.reason));
    }
    s->file = file;
    s->line = line;
    s->replays--;
}

void drawmeasuredrecord(scenestate *s, int k);

void instance(scenestate *s)
{
    const argitem *id = argat(s->args, 0);
    int k = -1;
    if (id != nullptr && (id->kind == argnumber || id->kind == argstring))
        k = findrecord(s, id->kind == argstring, id->number, textof(s->args, *id), id->length);
    if (k < 0) {
        warn(s, "ObjectInstance of an object never defined");
        return;
    }
    if (s->options.measuring) {
        drawmeasuredrecord(s, k);
        return;
    }
    // An object is drawn under the instance's transformation, which its
    // own requests do not change for what follows.
    push(s, transformblock);
    replay(s, k);
    pop(s, transformblock, "TransformBegin");
}

void readinplace(scenestate *s, const char *name, std::size_t length);

void readnamedarchive(scenestate *s)
{
    const char *name = nullptr;
    std::size_t length = 0;
    if (!firststring(s->args, 0, &name, &length)) {
        warn(s, "ReadArchive without a name");
        return;
    }
    std::size_t resolved = 0;
    if (!resolvedarchive(s, name, length, &resolved)) {
        warn(s, "ReadArchive " + jsonquoted(name, length) + ": " + s->nowhere);
        return;
    }
    int k = findrecord(s, true, 0, s->resolved, resolved);
    if (k >= 0 && s->options.measuring)
        drawmeasuredrecord(s, k);
    else if (k >= 0)
        replay(s, k);
    else
        readinplace(s, s->resolved, resolved);
}

// Measuring an archive: what its requests add to its geometry's extent,
// in the archive's own space.

// Joins a box, seen through every motion sample of the transformation.
void joinseen(scenestate *s, const bound6 &box)
{
    if (s->notfollowed != nullptr) {
        s->measured.notfollowed = true;
        return;
    }
    for (int k = 0; k < s->ctmcount; k++)
        joinbox(s->into, worldbox(ctm(s)[k], box));
}

// Whether a matrix keeps boxes' edges along the axes: an instance's box
// through it is no larger than what it holds.
bool axisaligned(const matrix &m)
{
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            if (row != column && m.m[row][column] != 0)
                return false;
    return true;
}

// A procedural inside the archive: the renderer trusts its bound.
void measureprocedural(scenestate *s)
{
    bound6 b{};
    if (!boundof(s->args, s->name == procedural2, &b)) {
        s->measured.primitives.missing = true;
        return;
    }
    joinseen(s, b);
}

// Attribute "displacementbound" "sphere" [r] "coordinatesystem" ["object"]
void measureattribute(scenestate *s)
{
    const requestargs &a = s->args;
    if (!argis(a, 0, "displacementbound"))
        return;
    double r = 0;
    if (onenumber(a, parameter(a, 1, "sphere"), &r))
        s->widen.displacement = std::fabs(r);
    const char *space = nullptr;
    std::size_t length = 0;
    int at = parameter(a, 1, "coordinatesystem");
    s->widen.displacementestimate =
        at >= 0 && (!firststring(a, at, &space, &length) || !istext(space, length, "object"));
}

// Basis ubasis ustep vbasis vstep: a cubic basis whose hull may not hold
// its control points, or one given as a matrix, makes the extent an
// estimate.
void measurebasis(scenestate *s)
{
    const requestargs &a = s->args;
    bool estimate = false;
    for (int k = 0, n = 0; n < 2 && k < a.count; n++, k = nextvalue(a, nextvalue(a, k))) {
        const argitem *item = argat(a, k);
        if (item->kind == argopen) {
            estimate = true;
            continue;
        }
        for (const char *name : {"catmull-rom", "hermite", "power"})
            estimate = estimate || argis(a, k, name);
    }
    s->widen.basisestimate = estimate;
}

void measureclaim(scenestate *s)
{
    double v[6];
    if (numbers(s->args, v, 6)) {
        s->measured.claimed = true;
        std::memcpy(s->measured.claim.v, v, sizeof v);
    }
}

// An object or inline archive is measured as it is defined, in its own
// space; each instance adds the box of what it holds.
void beginmeasuredrecord(scenestate *s)
{
    push(s, s->name == objectbegin ? objectblock : archiveblock);
    settransform(s, identitymatrix());
    s->notfollowed = nullptr;
    record *r = newrecord(s);
    if (r == nullptr) {
        // Measured into nothing that lasts: what it holds is not instanced.
        static extent6 nowhere;
        nowhere = extent6{};
        s->into = &nowhere;
        return;
    }
    s->into = &r->extent;
}

void drawmeasuredrecord(scenestate *s, int k)
{
    const record &r = s->records[k];
    if (!r.extent.measured)
        return;
    for (int sample = 0; sample < s->ctmcount; sample++)
        s->measured.instances = s->measured.instances || !axisaligned(ctm(s)[sample]);
    joinseen(s, r.extent.box);
}

// The requests that measuring an archive runs its own way: true when it
// has run this one.
bool measurerequest(scenestate *s)
{
    switch (s->name) {
    case procedural:
    case procedural2:
        measureprocedural(s);
        return true;
    case attribute:
        measureattribute(s);
        return true;
    case basis:
        measurebasis(s);
        return true;
    case boundclaim:
        measureclaim(s);
        return true;
    case objectbegin:
    case archivebegin:
        beginmeasuredrecord(s);
        return true;
    case objectend:
        pop(s, objectblock, "ObjectBegin");
        return true;
    case archiveend:
        pop(s, archiveblock, "ArchiveBegin");
        return true;
    default:
        return false;
    }
}

// Runs the request that the state has read, or that a record replays.
void run(scenestate *s, passreason reason)
{
    // Requests in a branch that IfBegin skips are not followed: the
    // renderer never sees them.
    if (conditionrequest(s) || skipping(s->ifs))
        return;
    if (s->options.measuring && measurerequest(s))
        return;
    if (s->replays > 0 && ++s->replayed > replaybudget) {
        if (s->replayed == replaybudget + 1)
            warn(s, "objects and archives drawn within each other past 1000000 requests: the rest is not followed",
                 true);
        return;
    }
    // Within a recording every request is recorded, up to its end.
    if (s->recording != -1) {
        bool begins = s->name == objectbegin || s->name == archivebegin;
        bool ends = s->name == objectend || s->name == archiveend;
        if (ends && s->recordingdepth == 0) {
            s->recording = -1;
            return;
        }
        s->recordingdepth += begins ? 1 : ends ? -1 : 0;
        addrecord(s, reason);
        return;
    }
    switch (s->name) {
    case procedural:
    case procedural2:
        place(s, reason);
        return;
    case identity:
    case transform:
    case concattransform:
    case translate:
    case rotate:
    case scale:
        transformrequest(s);
        return;
    case skew:
    case perspective:
    case deformation:
    case coordsystransform:
        unfollowed(s, nameof(s->name));
        return;
    case objectbegin:
    case archivebegin:
        beginrecord(s);
        return;
    case objectend:
    case archiveend:
        warn(s,
             std::string(nameof(s->name)) + " without its " + (s->name == objectend ? "ObjectBegin" : "ArchiveBegin"));
        return;
    case objectinstance:
        instance(s);
        return;
    case readarchive:
        readnamedarchive(s);
        return;
    case format:
    case frameaspectratio:
    case screenwindow:
    case clipping:
    case projection:
        camerarequest(s);
        return;
    case option:
        optionrequest(s);
        return;
    default:
        blockrequest(s);
        return;
    }
}

} // namespace

// A file read in place: its own text, reader and assembler, and the
// strings it defines, in a log large enough that an exporter's whole frame
// (a few hundred strings) stays kept between two uses of a name, as in the
// scene's own file.
struct filelevel {
    ribinput input;
    ribreader reader;
    assembler requests;
    char text[32 << 10];
    char log[64 << 10];
    std::uint64_t slots[4096];
};

namespace {

// The names of the files read, which records keep for as long as the run:
// each once.
char filenames[32 << 10];
std::size_t filenamesused = 0;

const char *kept(const char *name)
{
    for (std::size_t at = 0; at < filenamesused; at += std::strlen(filenames + at) + 1)
        if (std::strcmp(filenames + at, name) == 0)
            return filenames + at;
    std::size_t n = std::strlen(name) + 1;
    if (filenamesused + n > sizeof filenames)
        return "(a file whose name is not kept)";
    std::memcpy(filenames + filenamesused, name, n);
    filenamesused += n;
    return filenames + filenamesused - n;
}

// Reads the level's text as the state's own, request by request.
void readlevel(scenestate *s, filelevel *level)
{
    ribtoken t{};
    requeststep step{};
    for (;;) {
        nexttoken(&level->reader, &t, !inrequest(level->requests));
        if (t.kind == endoftext || t.kind == fault || (s->replays > 0 && s->replayed > replaybudget))
            break;
        assemble(&level->requests, t, &step);
        followstep(s, level->requests, t, step);
    }
    endassembler(&level->requests, &step);
    followstep(s, level->requests, t, step);
    if (t.kind != fault && !level->input.failed)
        return;
    std::string why = t.kind == fault ? level->reader.why : level->input.why;
    std::string at = offsetwords(level->input, t.kind == fault ? t.offset : level->input.given);
    // An archive read only as far as its damage is not measured: the
    // geometry after it would be lost.
    if (!s->options.measuring)
        warn(s, "cannot read it on at " + at + ": " + why);
    else if (s->unread.empty())
        s->unread = "cannot be read: " +
                    (s->files > 1 ? jsonescaped(s->file, std::strlen(s->file)) + ", read in place: " : "") + why +
                    " (at " + at + ")";
}

// Reads the file at path, found already, through the state as if it stood
// here: an empty text when it reads itself; false, with why, when it
// cannot be opened.
bool readthrough(scenestate *s, const char *path, std::string *why)
{
    std::string identity = fileidentity(path);
    for (int k = 0; k <= s->files; k++)
        if (s->reading[k] == identity) {
            *why = "the file reads itself, which is not followed";
            return false;
        }
    // Its buffers are filled as they are used: nothing to clear first.
    std::unique_ptr<filelevel> level(new filelevel);
    if (!openinput(&level->input, path)) {
        *why = "cannot read " + jsonescaped(path, std::strlen(path)) + ": " + level->input.why;
        return false;
    }
    startreader(&level->reader, &level->input,
                {level->text, sizeof level->text, {level->log, sizeof level->log, level->slots, 4096}},
                s->options.measuring ? measuredinitials() : followedinitials());
    level->reader.countlines = true;
    // The state takes runs of numbers apart itself, in its arguments and
    // its primitives' measures.
    level->reader.runs = s->options.measuring;
    startassembler(&level->requests, s->options.measuring ? measurednames() : followednames);
    const char *file = s->file;
    std::uint64_t line = s->line;
    s->file = kept(path);
    s->reading[++s->files] = identity;
    readlevel(s, level.get());
    s->files--;
    s->file = file;
    s->line = line;
    return true;
}

void readinplace(scenestate *s, const char *name, std::size_t length)
{
    std::string shown = jsonquoted(name, length);
    if (s->files == fileroom) {
        warn(s, "ReadArchive " + shown + ": files read within each other deeper than 8 are not followed");
        return;
    }
    char path[4096];
    if (!findfile(name, length, s->scene.searchpath.folders, s->options.searchfolder, s->file, path, sizeof path)) {
        warn(s, "ReadArchive " + shown + ": no such file where archives are looked for");
        saynowhere(s, name, length);
        return;
    }
    std::string why;
    if (!readthrough(s, path, &why))
        warn(s, "ReadArchive " + shown + ": " + why);
}

} // namespace

void startstate(scenestate *s, const stateoptions &options, const char *file)
{
    s->options = options;
    s->file = kept(file);
    s->matrices[0] = identitymatrix();
    s->matrixused = 1;
    s->ctmfirst = 0;
    s->ctmcount = 1;
    s->ctmowned = true;
    s->notfollowed = nullptr;
    s->depth = s->skipped = 0;
    s->inmotion = false;
    s->setup = camera{};
    s->inworld = s->inframe = false;
    s->recordcount = 0;
    s->recordused = 0;
    s->recording = -1;
    s->replays = 0;
    s->warnings = 0;
    startsceneoptions(&s->scene);
    s->ifs.depth = s->ifs.beyond = 0;
    s->files = 0;
    s->reading[0] = std::strcmp(file, "standard input") == 0 ? "" : fileidentity(file);
    std::memset(s->counts, 0, sizeof s->counts);
    s->placed = 0;
    s->extent = extent6{};
    s->measured = measurednotes{};
    s->into = &s->extent;
    s->widen = widening{};
    s->inprimitive = false;
}

bool readfilethrough(scenestate *s, const char *path, std::string *why)
{
    // The state's own file is the one read here.
    s->reading[0].clear();
    s->unread.clear();
    if (!readthrough(s, path, why))
        return false;
    *why = s->unread;
    return s->unread.empty();
}

void followname(scenestate *s, int name, const ribtoken &t)
{
    s->name = name;
    s->line = t.line;
    s->offset = t.offset;
    startargs(&s->args);
    // A primitive's parameters, however long, go to its measure as they
    // come.
    if (s->options.measuring && name >= firstprimitive && !skipping(s->ifs)) {
        primitivecontext context;
        context.samples = ctm(s);
        context.count = s->ctmcount;
        context.displacement = s->widen.displacement;
        context.displacementestimate = s->widen.displacementestimate;
        context.basisestimate = s->widen.basisestimate;
        beginprimitive(&s->primitive, static_cast<primitivekind>(name - firstprimitive), context);
        s->inprimitive = true;
    }
}

void followtoken(scenestate *s, const ribtoken &t)
{
    if (t.kind == space || t.kind == comment || t.kind == definition)
        return;
    if (s->inprimitive)
        primitivetoken(&s->primitive, t);
    else
        addargument(&s->args, t);
}

void followend(scenestate *s, const settledrequest *settled)
{
    if (s->name < 0)
        return;
    if (s->inprimitive) {
        s->inprimitive = false;
        if (s->notfollowed != nullptr)
            s->measured.notfollowed = true;
        else
            endprimitive(&s->primitive, s->into, &s->measured.primitives);
    } else {
        run(s, settled != nullptr ? settled->reason : passreasons);
    }
    s->name = -1;
}

void followstep(scenestate *s, const assembler &requests, const ribtoken &t, const requeststep &step)
{
    if (step.ended)
        followend(s, step.settled ? &settledof(requests) : nullptr);
    if (step.begins)
        followname(s, step.name, t);
    else if (step.within)
        followtoken(s, t);
}

void endstate(scenestate *s)
{
    // A frame's picture ends with the text, when its FrameEnd is missing.
    if (s->options.pics != nullptr && s->inframe)
        pictureframeend(s->options.pics);
}
