// SPDX-License-Identifier: MIT
#include "state.h"

#include "escaping.h"
#include "expression.h"
#include "readloop.h"
#include "searchpath.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each request followed after Procedural and Procedural2 beside its name:
// the assembler's list is made of the names, in the order that
// static_assert checks row by row.
struct followedname {
    // The request this row names; its value must be the row's index plus two, as inorder checks.
    followed request;
    const char *name;
};

// Rows start at value 2 because values 0 and 1 are Procedural and Procedural2, which requestname
// answers itself.
constexpr followedname followedtable[] = {
    {followed::identity, "Identity"},
    {followed::transform, "Transform"},
    {followed::concattransform, "ConcatTransform"},
    {followed::translate, "Translate"},
    {followed::rotate, "Rotate"},
    {followed::scale, "Scale"},
    {followed::skew, "Skew"},
    {followed::perspective, "Perspective"},
    {followed::deformation, "Deformation"},
    {followed::coordsystransform, "CoordSysTransform"},
    {followed::attributebegin, "AttributeBegin"},
    {followed::attributeend, "AttributeEnd"},
    {followed::transformbegin, "TransformBegin"},
    {followed::transformend, "TransformEnd"},
    {followed::framebegin, "FrameBegin"},
    {followed::frameend, "FrameEnd"},
    {followed::worldbegin, "WorldBegin"},
    {followed::worldend, "WorldEnd"},
    {followed::motionbegin, "MotionBegin"},
    {followed::motionend, "MotionEnd"},
    {followed::objectbegin, "ObjectBegin"},
    {followed::objectend, "ObjectEnd"},
    {followed::objectinstance, "ObjectInstance"},
    {followed::archivebegin, "ArchiveBegin"},
    {followed::archiveend, "ArchiveEnd"},
    {followed::readarchive, "ReadArchive"},
    {followed::format, "Format"},
    {followed::frameaspectratio, "FrameAspectRatio"},
    {followed::screenwindow, "ScreenWindow"},
    {followed::clipping, "Clipping"},
    {followed::projection, "Projection"},
    {followed::option, "Option"},
    {followed::ifbegin, "IfBegin"},
    {followed::elseif, "ElseIf"},
    {followed::otherwise, "Else"},
    {followed::ifend, "IfEnd"},
};
constexpr int followedrows = sizeof followedtable / sizeof *followedtable;

// Checked at compile time: row k must hold the request whose value is k + 2, and the rows must
// cover every request from 2 to followedcount - 1. For example, row 0 is Identity with value 2,
// and the last row is IfEnd with value followedcount - 1.
constexpr bool inorder()
{
    for (int k = 0; k < followedrows; k++)
        if (static_cast<int>(followedtable[k].request) != k + 2)
            return false;
    return followedrows == followedcount - 2;
}
static_assert(inorder(), "a row for each request followed, in the order of followed");

// The array has one slot more than the table, and value-initialisation leaves that slot null, so
// the list ends with nullptr.
constexpr std::array<const char *, followedrows + 1> namelist()
{
    std::array<const char *, followedrows + 1> names{};
    for (int k = 0; k < followedrows; k++)
        names[static_cast<std::size_t>(k)] = followedtable[k].name;
    return names;
}
constexpr std::array<const char *, followedrows + 1> followedlist = namelist();

} // namespace

// The list runs in followed order from value 2 and ends with a null pointer, so walkers such as
// initialsof can stop without a count.
const char *const *const followednames = followedlist.data();

// Maps request value 0 to Procedural and 1 to Procedural2; any other value v reads slot v - 2 of
// the list, so 2 gives "Identity".
const char *requestname(int name)
{
    return name == 0 ? "Procedural" : name == 1 ? "Procedural2" : followednames[name - 2];
}

// Fills initials only on the first call, while its first byte is zero, and hands back the same
// text on later calls. It starts with 'P' for the two Procedural requests, then adds each name's
// first letter not already present. No terminator is written, so the buffer must start zeroed and
// hold one byte per distinct letter plus one.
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

namespace {

// Warnings past this many are counted, not shown: a scene that gets one on
// every line would bury the rest. A limit that stops the state for the rest
// of the run is always said.
constexpr long warningsshown = 100;

// Makes the transformation the current block's own, with count samples:
// false when the matrices saved by the open blocks fill their room.
bool own(scenestate *s, const request &r, int count)
{
    // Already owned with enough samples: the matrices belong to this block and can change in
    // place.
    if (s->ctmowned && count <= s->ctmcount)
        return true;
    // The room is shared by every open block's saved samples, so deep nesting with many samples
    // can fill it.
    if (s->matrixused + count > matrixroom) {
        // Only the first failure warns; notfollowed stays set until a transformation replaces the
        // matrix.
        if (s->notfollowed == nullptr)
            warn(s, r, "blocks nested too deep to follow: what they transform is not followed");
        s->notfollowed = "blocks nested too deep";
        return false;
    }
    // Copies the current samples to the top of the stack, repeating the last one when more are
    // asked for. With ctmcount 1 and count 3, sample 0 is copied three times. The saved block
    // still points at the old copies, so pop can return to them.
    for (int k = 0; k < count; k++)
        s->matrices[s->matrixused + k] = s->matrices[s->ctmfirst + (k < s->ctmcount ? k : s->ctmcount - 1)];
    s->ctmfirst = s->matrixused;
    s->matrixused += count;
    s->ctmcount = count;
    s->ctmowned = true;
    return true;
}

// CTM ← T·CTM; within a motion block, for the next sample only.
void concatenate(scenestate *s, const request &r, const matrix &t)
{
    // Inside a motion block, each transformation request gives one sample in turn: with times [0
    // 1], the first Translate changes sample 0 and the second changes sample 1. Requests past
    // motioncount still advance motionstep but change nothing.
    if (s->inmotion) {
        int step = s->motionstep++;
        if (step >= s->motioncount || !own(s, r, s->motioncount))
            return;
        matrix *m = &ctm(s)[step];
        *m = multiply(t, *m);
        return;
    }
    // Outside motion, the transformation applies to every sample alike.
    if (!own(s, r, s->ctmcount))
        return;
    for (int k = 0; k < s->ctmcount; k++)
        ctm(s)[k] = multiply(t, ctm(s)[k]);
}

} // namespace

void settransform(scenestate *s, const request &r, const matrix &t)
{
    // Same per-sample stepping as concatenate: the matrix replaces only the next sample.
    if (s->inmotion) {
        int step = s->motionstep++;
        if (step >= s->motioncount || !own(s, r, s->motioncount))
            return;
        ctm(s)[step] = t;
        return;
    }
    // Outside motion the result has one sample. When the block already owns its matrices no copy
    // is made, and ctmcount is cut to 1 below.
    if (!own(s, r, 1))
        return;
    s->ctmcount = 1;
    *ctm(s) = t;
    // A replaced transformation no longer depends on any request that could not be followed. This
    // is not reached when own fails.
    s->notfollowed = nullptr;
}

namespace {

// Returns to the state push saved. Resetting matrixused frees every matrix the ended block copied.
void restore(scenestate *s, const block &b)
{
    s->ctmfirst = b.ctmfirst;
    s->ctmcount = b.ctmcount;
    s->ctmowned = b.ctmowned;
    s->notfollowed = b.notfollowed;
    s->matrixused = b.matrixused;
}

// A transformation request's matrix from its numbers; false when they are
// not all there.
bool transformof(const request &r, matrix *t)
{
    // Sixteen slots, enough for the full matrix of Transform and ConcatTransform.
    double v[16];
    switch (static_cast<followed>(r.name)) {
    case followed::identity:
        *t = identitymatrix();
        return true;
    case followed::translate:
        if (!positional(r.args, v, 3))
            return false;
        *t = translatematrix(v[0], v[1], v[2]);
        return true;
    case followed::scale:
        if (!positional(r.args, v, 3))
            return false;
        *t = scalematrix(v[0], v[1], v[2]);
        return true;
    case followed::rotate:
        if (!positional(r.args, v, 4))
            return false;
        *t = rotatematrix(v[0], v[1], v[2], v[3]);
        return true;
    // Transform and ConcatTransform: sixteen numbers, given either as one array or as positional
    // numbers.
    default:
        if (!numbers(r.args, v, 16))
            return false;
        *t = matrixof(v);
        return true;
    }
}

void transformrequest(scenestate *s, const request &r)
{
    matrix t{};
    // Numbers missing: the CTM is left unchanged and marked unfollowed, so later uses of it know
    // it may be wrong.
    if (!transformof(r, &t)) {
        warn(s, r, std::string(requestname(r.name)) + " without its numbers: what it transforms is not followed");
        unfollowed(s, requestname(r.name));
        return;
    }
    // Identity and Transform replace the CTM; the other transformations multiply it from the left.
    if (is(r, followed::identity) || is(r, followed::transform))
        settransform(s, r, t);
    else
        concatenate(s, r, t);
}

void camerarequest(scenestate *s, const request &r)
{
    // Four slots, the most any of these requests reads (ScreenWindow).
    double v[4];
    camera *c = &s->setup;
    switch (static_cast<followed>(r.name)) {
    case followed::format:
        // When the numbers are missing, the setup stays as it was; the same holds for each case
        // below.
        if (positional(r.args, v, 3)) {
            c->xres = v[0];
            c->yres = v[1];
            c->pixelaspect = v[2];
        }
        return;
    case followed::frameaspectratio:
        if (positional(r.args, v, 1)) {
            c->frameaspectset = true;
            c->frameaspect = v[0];
        }
        return;
    case followed::screenwindow:
        if (numbers(r.args, v, 4)) {
            c->screenwindowset = true;
            std::memcpy(c->screenwindow, v, sizeof c->screenwindow);
        }
        return;
    case followed::clipping:
        if (positional(r.args, v, 2)) {
            c->nearplane = v[0];
            c->farplane = v[1];
        }
        return;
    // Reached only for Projection, since staterequest sends no other request here.
    default: {
        // Projection "name", with its fov.
        const argitem *kind = argat(r.args, 0);
        if (kind == nullptr || kind->kind != argkind::string)
            return;
        // Used only if hasfov comes back true; setprojection gets hasfov in any case.
        double fov = 90;
        bool hasfov = onenumber(r.args, parameter(r.args, 1, "fov"), &fov);
        setprojection(c, textof(r.args, *kind), kind->length, hasfov, fov);
        return;
    }
    }
}

void optionrequest(scenestate *s, const request &r)
{
    std::string warning;
    // setoption fills warning only when the Option has something to report; an empty string means
    // nothing is said.
    setoption(&s->options, r.args, r.file, r.line, &warning);
    if (!warning.empty())
        warn(s, r, warning);
}

void beginworld(scenestate *s, const request &r)
{
    // The world's camera is the setup now in force, with the CTM at WorldBegin as its
    // world-to-camera matrix.
    s->view = s->setup;
    s->view.worldtocamera = *ctm(s);
    // The camera's own check runs only when its transformation was followed, since otherwise its
    // matrix cannot be relied on.
    std::string fault = s->notfollowed == nullptr ? camerafault(s->view) : "";
    if (s->notfollowed != nullptr)
        s->viewfault = std::string("the camera goes through ") + s->notfollowed + ", which is not followed";
    else if (!fault.empty())
        s->viewfault = "the camera shows nothing: " + fault;
    else
        s->viewfault.clear();
    // Only a camera fault warns here; an unfollowed transformation was already reported when it
    // was met.
    if (!fault.empty())
        warn(s, r,
             "WorldBegin with a camera that shows nothing: " + fault + "; procedurals in this world get no raster");
    s->viewfollowed = s->viewfault.empty();
    // The world block saves the camera-space CTM, so WorldEnd returns to it.
    push(s, r, blockkind::world);
    // push left the matrices unowned, so this copies rather than overwriting the saved camera
    // transform.
    settransform(s, r, identitymatrix());
    // settransform leaves notfollowed alone inside a motion block or when the matrix room is full,
    // so the world is cleared here in every case.
    s->notfollowed = nullptr;
    s->inworld = true;
}

void beginmotion(scenestate *s, const request &r)
{
    // One slot past the room, so reading more times than fit can be detected.
    double times[samplesroom + 1];
    int count = arraynumbers(r.args, 0, times, samplesroom + 1);
    if (count > samplesroom)
        warn(s, r, "motion of more than 8 samples: the first 8 are followed");
    // A MotionBegin without times starts no motion, and its transformations then apply to every
    // sample.
    s->inmotion = count > 0;
    // Kept as the number of times written, which endmotion compares with the number of
    // transformations seen.
    s->motiontimes = count > 0 ? nextvalue(r.args, 0) - 2 : 0;
    // The samples followed are capped at the room; extra transformations are ignored by the
    // per-step check.
    s->motioncount = count > samplesroom ? samplesroom : count;
    s->motionstep = 0;
}

void endmotion(scenestate *s, const request &r)
{
    // Transformations in a number other than the times': which goes with
    // which time is not known, so the first stands for them all.
    if (s->inmotion && s->motionstep > 0 && s->motionstep != s->motiontimes) {
        warn(s, r,
             "MotionBegin of " + std::to_string(s->motiontimes) + " times held " + std::to_string(s->motionstep) +
                 (s->motionstep == 1 ? " transformation" : " transformations") + ": the first is followed");
        // Keeps only sample 0. For example, times [0 1] holding three Translates: motionstep 3
        // differs from 2, so the warning is given and one sample stays.
        s->ctmcount = 1;
    }
    s->inmotion = false;
}

// The test of an IfBegin or ElseIf: one that cannot be evaluated is
// followed as true, and said.
bool testof(scenestate *s, const request &r)
{
    const char *text = nullptr;
    std::size_t length = 0;
    // A test with no string cannot be judged, so the branch is kept rather than dropped.
    if (!firststring(r.args, 0, &text, &length)) {
        warn(s, r, std::string(requestname(r.name)) + " without its expression: followed as true");
        return true;
    }
    // The expression sees the user's variables, whether a frame is open, and its number.
    evaluation e = evaluate(text, length, {&s->options.user, s->inframe, s->frame});
    if (e.value == truth::unknown)
        warn(s, r,
             std::string(requestname(r.name)) + " " + jsonquoted(text, length) + " cannot be evaluated (" + e.why +
                 "): followed as true");
    // Only a definite no is false; unknown counts as true, as the warning says.
    return e.value != truth::no;
}

// The words of a search path's entry that led nowhere.
std::string nowherewords(const archivepath &path, const pathnote &n)
{
    // The note's text holds the entry as written, length bytes, followed at once by its reason,
    // whylength bytes.
    const char *text = path.notetext + n.at;
    return "the archive search path's entry " + jsonquoted(text, n.length) +
           " leads nowhere: " + std::string(text + n.length, n.whylength);
}

bool saidbefore(const scenestate &s, const std::string &words)
{
    // notessaid packs NUL-terminated strings back to back in notessaidused bytes, so each step
    // skips one string and its terminator.
    for (std::size_t at = 0; at < s.notessaidused; at += std::strlen(s.notessaid + at) + 1)
        if (words == s.notessaid + at)
            return true;
    return false;
}

// Objects and inline archives: their requests are recorded as the state
// reads them, each its name, place, reason and parameters, and a
// procedural's bound after its head when it has one.
struct recorded {
    // Bytes in the record after this head, in order: the bound when hasbound is set, count
    // argument items, then texts bytes of argument text.
    std::uint16_t name;
    std::uint8_t reason;
    bool hasbound;
    // Number of argument items.
    std::uint32_t count;
    // Bytes of argument text.
    std::uint32_t texts;
    std::uint64_t line, offset;
    // Kept as a pointer only, so the file name must outlive the record.
    const char *file;
};

} // namespace

settlement settlementof(const settledrequest *settled)
{
    // A null settled request gives a default settlement.
    settlement what;
    if (settled != nullptr) {
        what.reason = settled->reason;
        what.hasbound = settled->valued;
        // All of the values are copied; hasbound says whether they mean anything.
        std::memcpy(what.bound.v, settled->values, sizeof what.bound.v);
    }
    return what;
}

void beginrequest(request *r, int name, const ribtoken &t)
{
    r->name = name;
    r->line = t.line;
    r->offset = t.offset;
    // Empties the argument list so the new request starts with no arguments.
    startargs(&r->args);
}

void warnat(scenestate *s, const char *file, std::uint64_t line, const std::string &text, bool always)
{
    // Counted when quiet too: a measure that warned is not cached.
    s->warnings++;
    if (s->quiet)
        return;
    // The notice is printed once, on the first warning past the limit.
    if (s->warnings == warningsshown + 1)
        std::fputs("procbox-scene: more warnings than 100: the rest are not shown\n", stderr);
    // always lifts the count limit but not quiet.
    if (s->warnings <= warningsshown || always)
        std::fprintf(stderr, "procbox-scene: %s:%llu: %s\n", jsonescaped(file, std::strlen(file)).c_str(),
                     static_cast<unsigned long long>(line), terminaltext(text).c_str());
}

void warn(scenestate *s, const request &r, const std::string &text, bool always)
{
    warnat(s, r.file, r.line, text, always);
}

matrix *ctm(scenestate *s)
{
    // The current samples are ctmcount matrices starting at ctmfirst.
    return &s->matrices[s->ctmfirst];
}

void unfollowed(scenestate *s, const char *why)
{
    // Keeps the first reason; later ones are dropped until a transformation clears it.
    if (s->notfollowed == nullptr)
        s->notfollowed = why;
}

void startstate(scenestate *s, bool quiet)
{
    s->quiet = quiet;
    s->warnings = 0;
    // The first matrix is the identity and owned by the top level, so early transformations change
    // it in place.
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
    startsceneoptions(&s->options);
    s->ifs.depth = s->ifs.beyond = 0;
}

void push(scenestate *s, const request &r, blockkind kind)
{
    // Past the block room, and within a block already skipped, blocks are only counted, so each
    // matching end pops nothing.
    if (s->depth == blockroom || s->skipped > 0) {
        // Only the first block skipped in a run warns.
        if (s->skipped++ == 0)
            warn(s, r, "blocks nested deeper than 10000: what they transform is not followed");
        unfollowed(s, "blocks nested too deep");
        return;
    }
    s->blocks[s->depth++] = {kind, s->ctmfirst, s->ctmcount, s->ctmowned, s->notfollowed, s->matrixused};
    // The block shares its parent's matrices until a transformation calls own, which copies them
    // first and leaves the saved ones intact.
    s->ctmowned = false;
}

bool pop(scenestate *s, const request &r, blockkind kind, const char *begin)
{
    // Ends a block that push only counted; there is nothing to restore.
    if (s->skipped > 0) {
        s->skipped--;
        return true;
    }
    if (s->depth == 0) {
        warn(s, r, std::string(requestname(r.name)) + " without its " + begin);
        return false;
    }
    const block &b = s->blocks[--s->depth];
    // A mismatched end still restores, so nesting stays in step with the requests.
    if (b.kind != kind)
        warn(s, r, std::string(requestname(r.name)) + " ends a block that another request began");
    restore(s, b);
    return true;
}

bool conditionrequest(scenestate *s, const request &r)
{
    // Depends on IfBegin, ElseIf, Else and IfEnd having consecutive values, as the table's order
    // ensures. Anything else returns false so the caller can handle it.
    if (r.name < static_cast<int>(followed::ifbegin) || r.name > static_cast<int>(followed::ifend))
        return false;
    bool chained = is(r, followed::elseif);
    bool begins = is(r, followed::ifbegin);
    // The expression is evaluated, and warned about, only when testcounts agrees; otherwise the
    // test is false and nothing is said.
    bool test = (begins || chained) && testcounts(s->ifs, chained) && testof(s, r);
    bool matched = true;
    if (begins) {
        // beginif returns false once nesting is full; beyond equals 1 only at the first level too
        // deep, so the warning is given once.
        if (!beginif(&s->ifs, test) && s->ifs.beyond == 1)
            warn(s, r, "IfBegin nested deeper than 1024: every branch within it is kept");
    } else if (is(r, followed::ifend)) {
        matched = endif(&s->ifs);
    } else {
        matched = elsebranch(&s->ifs, chained, test);
    }
    if (!matched)
        warn(s, r, std::string(requestname(r.name)) + " without its IfBegin");
    // Every conditional is handled here, matched or not.
    return true;
}

void beginframe(scenestate *s, const request &r)
{
    push(s, r, blockkind::frame);
    // Saves the setup so FrameEnd can undo camera changes made within the frame.
    s->frameview = s->setup;
    beginframeoptions(&s->options);
    // inframe is true only when FrameBegin has its frame number.
    s->inframe = positional(r.args, &s->frame, 1);
}

bool endframe(scenestate *s, const request &r)
{
    // An unmatched FrameEnd restores nothing.
    if (!pop(s, r, blockkind::frame, "FrameBegin"))
        return false;
    s->setup = s->frameview;
    endframeoptions(&s->options);
    s->inframe = false;
    return true;
}

// Returns false for requests it does not handle, such as conditionals, objects and archives, so
// the caller can send them elsewhere.
bool staterequest(scenestate *s, const request &r)
{
    switch (static_cast<followed>(r.name)) {
    case followed::identity:
    case followed::transform:
    case followed::concattransform:
    case followed::translate:
    case followed::rotate:
    case followed::scale:
        transformrequest(s, r);
        return true;
    // These transformations are not computed; the CTM is only marked as unfollowed.
    case followed::skew:
    case followed::perspective:
    case followed::deformation:
    case followed::coordsystransform:
        unfollowed(s, requestname(r.name));
        return true;
    case followed::format:
    case followed::frameaspectratio:
    case followed::screenwindow:
    case followed::clipping:
    case followed::projection:
        camerarequest(s, r);
        return true;
    case followed::option:
        optionrequest(s, r);
        return true;
    case followed::attributebegin:
        push(s, r, blockkind::attribute);
        return true;
    case followed::attributeend:
        pop(s, r, blockkind::attribute, "AttributeBegin");
        return true;
    case followed::transformbegin:
        push(s, r, blockkind::transform);
        return true;
    case followed::transformend:
        pop(s, r, blockkind::transform, "TransformBegin");
        return true;
    case followed::framebegin:
        beginframe(s, r);
        return true;
    case followed::frameend:
        endframe(s, r);
        return true;
    case followed::worldbegin:
        beginworld(s, r);
        return true;
    case followed::worldend:
        // inworld is cleared only when a block was really popped, or a skipped one counted off.
        if (pop(s, r, blockkind::world, "WorldBegin"))
            s->inworld = false;
        return true;
    case followed::motionbegin:
        beginmotion(s, r);
        return true;
    case followed::motionend:
        endmotion(s, r);
        return true;
    default:
        return false;
    }
}

bool firststring(const requestargs &a, int k, const char **text, std::size_t *length, bool *cut)
{
    const argitem *item = argat(a, k);
    // An opening bracket is skipped, so ["name"] reads the same as "name".
    if (item != nullptr && item->kind == argkind::open)
        item = argat(a, k + 1);
    if (item == nullptr || item->kind != argkind::string)
        return false;
    *text = textof(a, *item);
    *length = item->length;
    if (cut != nullptr)
        *cut = item->cut;
    return true;
}

bool onenumber(const requestargs &a, int k, double *value)
{
    const argitem *item = argat(a, k);
    if (item != nullptr && item->kind == argkind::number) {
        *value = item->number;
        return true;
    }
    // Otherwise the first number of an array at k; exactly one must be read.
    return arraynumbers(a, k, value, 1) == 1;
}

bool numbers(const requestargs &a, double *out, int n)
{
    // Either one array of n numbers or n positional numbers.
    return arraynumbers(a, 0, out, n) == n || positional(a, out, n);
}

int findrecord(const scenestate &s, bool named, double handle, const char *text, std::size_t length)
{
    // Searches from the newest record, so a redefined object is the one found.
    for (int k = s.recordcount - 1; k >= 0; k--) {
        const record &r = s.records[k];
        if (r.named != named)
            continue;
        // Names compare by bytes; numeric handles compare as doubles.
        if (named ? r.namelength == length && std::memcmp(s.recordtext + r.at, text, length) == 0 : r.handle == handle)
            return k;
    }
    return -1;
}

int instancedrecord(scenestate *s, const request &r)
{
    const argitem *id = argat(r.args, 0);
    int k = -1;
    if (id != nullptr && (id->kind == argkind::number || id->kind == argkind::string))
        k = findrecord(*s, id->kind == argkind::string, id->number, textof(r.args, *id), id->length);
    if (k < 0)
        warn(s, r, "ObjectInstance of an object never defined");
    return k;
}

int newrecord(scenestate *s, const request &r)
{
    const argitem *id = argat(r.args, 0);
    bool named = id != nullptr && id->kind == argkind::string;
    // Fails with -1 when the id is missing or is neither a number nor a string, when the record
    // table is full, or when the name does not fit in the text room.
    if (id == nullptr || (!named && id->kind != argkind::number) || s->recordcount == recordroom ||
        (named && s->recordused + id->length > recordbytes))
        return -1;
    record &k = s->records[s->recordcount];
    // The record starts complete and empty, its bytes beginning at recordused.
    k = record{named, named ? 0 : id->number, static_cast<std::uint32_t>(s->recordused), 0, 0, true};
    if (named) {
        std::memcpy(s->recordtext + s->recordused, textof(r.args, *id), id->length);
        k.namelength = id->length;
        // The name comes first, before the record's requests; nextrecorded skips namelength bytes
        // to reach them.
        s->recordused += id->length;
    }
    return s->recordcount++;
}

bool addrecorded(scenestate *s, int k, const request &r, const settlement &settled)
{
    record &into = s->records[k];
    const requestargs &a = r.args;
    // Each entry's size comes from its parts. For example, with no bound, 3 items and 20 text
    // bytes it is sizeof(recorded) + 3·sizeof(argitem) + 20.
    std::size_t bound = settled.hasbound ? sizeof settled.bound : 0;
    std::size_t items = static_cast<std::size_t>(a.count) * sizeof(argitem);
    std::size_t size = sizeof(recorded) + bound + items + a.used;
    // Once a request does not fit, the record stays incomplete and takes nothing more, so what it
    // holds is an unbroken prefix.
    if (!into.complete || s->recordused + size > recordbytes) {
        into.complete = false;
        return false;
    }
    recorded head{static_cast<std::uint16_t>(r.name),
                  static_cast<std::uint8_t>(settled.reason),
                  settled.hasbound,
                  static_cast<std::uint32_t>(a.count),
                  static_cast<std::uint32_t>(a.used),
                  r.line,
                  r.offset,
                  r.file};
    // Layout: head, then bound if any, then items, then argument text, as nextrecorded reads them
    // back.
    char *p = s->recordtext + s->recordused;
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + sizeof head, &settled.bound, bound);
    std::memcpy(p + sizeof head + bound, a.items, items);
    std::memcpy(p + sizeof head + bound + items, a.texts, a.used);
    s->recordused += size;
    into.length += static_cast<std::uint32_t>(size);
    return true;
}

// at is an offset into the record's requests, counted after its name. It starts at 0 and is
// advanced here past each entry read.
bool nextrecorded(const scenestate &s, int k, std::size_t *at, request *r, settlement *settled)
{
    const record &from = s.records[k];
    if (*at >= from.length)
        return false;
    const char *p = s.recordtext + from.at + from.namelength + *at;
    recorded head{};
    std::memcpy(&head, p, sizeof head);
    p += sizeof head;
    *settled = settlement{};
    settled->reason = static_cast<passreason>(head.reason);
    settled->hasbound = head.hasbound;
    if (head.hasbound) {
        std::memcpy(&settled->bound, p, sizeof settled->bound);
        p += sizeof settled->bound;
    }
    r->name = head.name;
    r->line = head.line;
    r->offset = head.offset;
    r->file = head.file;
    r->args.count = static_cast<int>(head.count);
    r->args.used = head.texts;
    r->args.overflow = false;
    // The items and text are copied into r's own arrays, whose room must hold what addrecorded
    // stored.
    std::memcpy(r->args.items, p, head.count * sizeof(argitem));
    p += head.count * sizeof(argitem);
    std::memcpy(r->args.texts, p, head.texts);
    p += head.texts;
    *at = static_cast<std::size_t>(p - (s.recordtext + from.at + from.namelength));
    return true;
}

bool resolvedfile(const scenestate &s, const char *name, std::size_t length, char *out, std::size_t room,
                  std::size_t *resolvedlength, std::string *why)
{
    // Resolution is left to the scene options, which hold the search path and user settings.
    return resolvedname(s.options, name, length, out, room, resolvedlength, why);
}

bool archivenamed(scenestate *s, const request &r, char *out, std::size_t room, std::size_t *length)
{
    const char *name = nullptr;
    std::size_t namelength = 0;
    if (!firststring(r.args, 0, &name, &namelength)) {
        warn(s, r, "ReadArchive without a name");
        return false;
    }
    std::string why;
    if (resolvedfile(*s, name, namelength, out, room, length, &why))
        return true;
    warn(s, r, "ReadArchive " + jsonquoted(name, namelength) + ": " + why);
    return false;
}

void saynowhere(scenestate *s, const char *name, std::size_t length, const char *searchfolder, const char *namingfile,
                const nowheresayer &nowhere)
{
    // Notes come from the search path in force now, as the last Option set it.
    const archivepath &path = s->options.searchpath;
    bool fresh = false;
    // Looks for a note not yet said; when all have been said there is nothing new to add.
    for (int k = 0; k < path.notecount && !fresh; k++)
        fresh = !saidbefore(*s, nowherewords(path, path.notes[k]));
    char found[4096];
    // An archive found but not read owes nothing to the search path.
    if (!fresh || findfile(name, length, path.folders, searchfolder, namingfile, found, sizeof found))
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
        // Each note is given with the place of its Option, not of the ReadArchive.
        nowhere.say(nowhere.context, n.file, n.line, words);
    }
}

bool fileinplace(scenestate *s, const request &r, const char *name, std::size_t length, int depth,
                 const char *searchfolder, const nowheresayer &nowhere, char *path, std::size_t room)
{
    std::string shown = jsonquoted(name, length);
    // fileroom caps how deeply files read each other; the message gives it as 8.
    if (depth == fileroom) {
        warn(s, r, "ReadArchive " + shown + ": files read within each other deeper than 8 are not followed");
        return false;
    }
    // The request's own file is the naming file, whose folder is searched last.
    if (!findfile(name, length, s->options.searchpath.folders, searchfolder, r.file, path, room)) {
        warn(s, r, "ReadArchive " + shown + ": no such file where archives are looked for");
        saynowhere(s, name, length, searchfolder, r.file, nowhere);
        return false;
    }
    return true;
}
