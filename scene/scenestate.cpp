// SPDX-License-Identifier: MIT
#include "scenestate.h"

#include "pictures.h"
#include "report.h"
#include "ribinput.h"
#include "ribreader.h"
#include "searchpath.h"
#include "sysfile.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

// In the order of followed below, after Procedural and Procedural2.
const char *const followednames[] = {
    "Identity",       "Transform",    "ConcatTransform", "Translate",         "Rotate",         "Scale",
    "Skew",           "Perspective",  "Deformation",     "CoordSysTransform", "AttributeBegin", "AttributeEnd",
    "TransformBegin", "TransformEnd", "FrameBegin",      "FrameEnd",          "WorldBegin",     "WorldEnd",
    "MotionBegin",    "MotionEnd",    "ObjectBegin",     "ObjectEnd",         "ObjectInstance", "ArchiveBegin",
    "ArchiveEnd",     "ReadArchive",  "Format",          "FrameAspectRatio",  "ScreenWindow",   "Clipping",
    "Projection",     "Option",       nullptr,
};

const char followedinitials[] = "ACDFIMOPRSTW";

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
};

const char *nameof(int name)
{
    return name < 2 ? (name == 0 ? "Procedural" : "Procedural2") : followednames[name - 2];
}

// Warnings past this many are counted, not shown: a scene that gets one on
// every line would bury the rest.
constexpr long warningsshown = 100;

void warn(scenestate *s, const std::string &text)
{
    if (s->options.quiet || ++s->warnings > warningsshown + 1)
        return;
    if (s->warnings > warningsshown)
        std::fputs("procbox-scene: more warnings than 100: the rest are not shown\n", stderr);
    else
        std::fprintf(stderr, "procbox-scene: %s:%llu: %s\n", s->file, static_cast<unsigned long long>(s->line),
                     text.c_str());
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
        if (s->motionstep >= s->motioncount || !own(s, s->motioncount))
            return;
        matrix *m = &ctm(s)[s->motionstep++];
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
        if (s->motionstep >= s->motioncount || !own(s, s->motioncount))
            return;
        ctm(s)[s->motionstep++] = t;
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
    s->blocks[s->depth++] = {kind, s->ctmfirst, s->ctmcount, s->ctmowned, s->notfollowed, s->matrixused};
    s->ctmowned = false;
}

void restore(scenestate *s, const block &b)
{
    s->ctmfirst = b.ctmfirst;
    s->ctmcount = b.ctmcount;
    s->ctmowned = b.ctmowned;
    s->notfollowed = b.notfollowed;
    s->matrixused = b.matrixused;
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
        if (arraynumbers(s->args, 0, v, 16) != 16 && !positional(s->args, v, 16))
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
        if (arraynumbers(s->args, 0, v, 4) == 4 || positional(s->args, v, 4)) {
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
        int at = parameter(s->args, 1, "fov");
        double fov = 90;
        bool hasfov = at >= 0 && (arraynumbers(s->args, at, &fov, 1) == 1 || argat(s->args, at)->kind == argnumber);
        if (at >= 0 && argat(s->args, at)->kind == argnumber)
            fov = argat(s->args, at)->number;
        setprojection(c, textof(s->args, *kind), kind->length, hasfov, fov);
        return;
    }
    }
}

void optionrequest(scenestate *s)
{
    if (!argis(s->args, 0, "searchpath"))
        return;
    int at = parameter(s->args, 1, "archive");
    const argitem *value = argat(s->args, at);
    if (value != nullptr && value->kind == argopen)
        value = argat(s->args, at + 1);
    if (value == nullptr || value->kind != argstring || value->cut ||
        !setsearchpath(s->searchpath, sizeof s->searchpath, textof(s->args, *value), value->length))
        warn(s, "a search path that cannot be followed");
}

void beginworld(scenestate *s)
{
    s->view = s->setup;
    s->view.worldtocamera = *ctm(s);
    s->viewfollowed = s->notfollowed == nullptr;
    push(s, worldblock);
    settransform(s, identitymatrix());
    s->notfollowed = nullptr;
    s->inworld = true;
    if (s->options.pics != nullptr && s->viewfollowed)
        pictureworld(s->options.pics, s->view);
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
        s->inframe = positional(s->args, &s->frame, 1);
        if (s->options.pics != nullptr && s->inframe)
            pictureframe(s->options.pics, s->frame);
        return;
    case frameend:
        if (!pop(s, frameblock, "FrameBegin"))
            return;
        s->setup = s->frameview;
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
        s->motioncount = count > samplesroom ? samplesroom : count;
        s->motionstep = 0;
        return;
    }
    default:
        s->inmotion = false;
        return;
    }
}

// The text of the request's first item, when it is a string.
bool firststring(const requestargs &a, int k, const char **text, std::size_t *length)
{
    const argitem *item = argat(a, k);
    if (item != nullptr && item->kind == argopen)
        item = argat(a, k + 1);
    if (item == nullptr || item->kind != argstring)
        return false;
    *text = textof(a, *item);
    *length = item->length;
    return true;
}

bool isname(const char *text, std::size_t length, const char *name)
{
    return length == std::strlen(name) && std::memcmp(text, name, length) == 0;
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
    firststring(a, 0, &p.type, &p.typelength);
    double bound[7];
    int at = p.procedural2 ? parameter(a, 2, "bound") : nextvalue(a, nextvalue(a, 0));
    p.hasbound = arraynumbers(a, at, bound, 7) == 6;
    std::memcpy(p.bound.v, bound, sizeof p.bound.v);
    if (p.type != nullptr && isname(p.type, p.typelength, "DelayedReadArchive") && !p.procedural2)
        firststring(a, 1, &p.archive, &p.archivelength);
    if (p.type != nullptr && isname(p.type, p.typelength, "DelayedReadArchive2") && p.procedural2)
        firststring(a, parameter(a, 2, "filename"), &p.archive, &p.archivelength);
    p.samples = ctm(s);
    p.samplecount = s->ctmcount;
    p.notfollowed = s->notfollowed;
    if (a.overflow)
        p.notfollowed = "a request with more parameters than are kept";
    p.view = s->inworld && s->viewfollowed ? &s->view : nullptr;
    judgement j{};
    judge(p, &j);
    for (int v = 0; v < verdicts; v++)
        s->counts[v] += j.is[v] ? 1 : 0;
    s->placed++;
    if (s->options.rep != nullptr)
        reportplacement(s->options.rep, p, j);
    if (s->options.pics != nullptr)
        drawplacement(s->options.pics, p, j);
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

void beginrecord(scenestate *s)
{
    const argitem *id = argat(s->args, 0);
    bool named = id != nullptr && id->kind == argstring;
    if (id == nullptr || (!named && id->kind != argnumber) || s->recordcount == recordroom ||
        (named && s->recordused + id->length > recordbytes)) {
        warn(s, std::string(nameof(s->name)) + " that cannot be recorded: what it holds is not followed");
        s->recording = -2;
        return;
    }
    record &r = s->records[s->recordcount];
    r = record{named, named ? 0 : id->number, static_cast<std::uint32_t>(s->recordused), 0, 0, true};
    if (named) {
        std::memcpy(s->recordtext + s->recordused, textof(s->args, *id), id->length);
        r.namelength = id->length;
        s->recordused += id->length;
    }
    s->recording = s->recordcount++;
    s->recordingdepth = 0;
}

void addrecord(scenestate *s, passreason reason)
{
    if (s->recording < 0)
        return;
    record &r = s->records[s->recording];
    const requestargs &a = s->args;
    std::size_t size = sizeof(recorded) + static_cast<std::size_t>(a.count) * sizeof(argitem) + a.used;
    if (!r.complete || s->recordused + size > recordbytes) {
        if (r.complete)
            warn(s, "an object or inline archive past 512 KiB of records: what it holds is not followed");
        r.complete = false;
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
    if (s->replays == 0) {
        s->replayed = 0;
        s->replaywarned = false;
    }
    s->replaying[s->replays++] = k;
    const char *file = s->file;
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
    s->replays--;
}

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
    int k = findrecord(s, true, 0, name, length);
    if (k >= 0) {
        replay(s, k);
        return;
    }
    readinplace(s, name, length);
}

// Runs the request that the state has read, or that a record replays.
void run(scenestate *s, passreason reason)
{
    if (s->replays > 0 && ++s->replayed > replaybudget) {
        if (s->replayed == replaybudget + 1)
            warn(s, "objects and archives drawn within each other past 1000000 requests: the rest is not followed");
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
// strings it defines.
struct filelevel {
    ribinput input;
    ribreader reader;
    assembler requests;
    char path[4096];
    char text[32 << 10];
    char log[16 << 10];
    std::uint64_t slots[1024];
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
    if (t.kind == fault || level->input.failed)
        warn(s, std::string("cannot read it on at byte offset ") +
                    std::to_string(t.kind == fault ? t.offset : level->input.given) + ": " +
                    (t.kind == fault ? level->reader.why : level->input.why));
}

void readinplace(scenestate *s, const char *name, std::size_t length)
{
    std::string wanted(name, length);
    if (s->files == fileroom) {
        warn(s, "ReadArchive \"" + wanted + "\": files read within each other deeper than 8 are not followed");
        return;
    }
    // Its buffers are filled as they are used: nothing to clear first.
    std::unique_ptr<filelevel> level(new filelevel);
    if (!findfile(name, length, s->searchpath, s->options.searchfolder, s->file, level->path, sizeof level->path)) {
        warn(s, "ReadArchive \"" + wanted + "\": no such file where archives are looked for");
        return;
    }
    std::string identity = fileidentity(level->path);
    for (int k = 0; k <= s->files; k++)
        if (s->reading[k] == identity) {
            warn(s, "ReadArchive \"" + wanted + "\": the file reads itself, which is not followed");
            return;
        }
    if (!openinput(&level->input, level->path)) {
        warn(s, "ReadArchive \"" + wanted + "\": cannot read " + level->path + ": " + level->input.why);
        return;
    }
    startreader(&level->reader, &level->input,
                {level->text, sizeof level->text, {level->log, sizeof level->log, level->slots, 1024}},
                followedinitials);
    level->reader.countlines = true;
    startassembler(&level->requests, followednames);
    const char *file = s->file;
    std::uint64_t line = s->line;
    s->file = kept(level->path);
    s->reading[++s->files] = identity;
    readlevel(s, level.get());
    s->files--;
    s->file = file;
    s->line = line;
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
    s->searchpath[0] = '\0';
    s->files = 0;
    s->reading[0] = std::strcmp(file, "standard input") == 0 ? "" : fileidentity(file);
    std::memset(s->counts, 0, sizeof s->counts);
    s->placed = 0;
}

void followname(scenestate *s, int name, const ribtoken &t)
{
    s->name = name;
    s->line = t.line;
    s->offset = t.offset;
    startargs(&s->args);
}

void followtoken(scenestate *s, const ribtoken &t)
{
    if (t.kind != space && t.kind != comment && t.kind != definition)
        addargument(&s->args, t);
}

void followend(scenestate *s, const settledrequest *settled)
{
    if (s->name < 0)
        return;
    run(s, settled != nullptr ? settled->reason : passreasons);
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
