// SPDX-License-Identifier: MIT
#include "preview.h"

#include "json.h"
#include "sysfile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The names of the pictures written in the run, by a hash of each, in
// open addressing at most half full; a name's next is the _N that its next
// use tries. Untouched pages of it cost no memory.
struct usedname {
    std::uint64_t hash;
    std::uint32_t next;
};
constexpr std::uint64_t usedslots = 2 * picturesroom;
usedname usednames[usedslots];
long namesused = 0;

std::uint64_t hashof(const std::string &name)
{
    std::uint64_t h = 14695981039346656037ULL; // FNV-1a
    for (char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return h != 0 ? h : 1; // 0 marks a free slot
}

// The slot of the name: its own, or the free one where it would go.
usedname *slotof(std::uint64_t h)
{
    std::uint64_t k = h % usedslots;
    while (usednames[k].hash != 0 && usednames[k].hash != h)
        k = (k + 1) % usedslots;
    return &usednames[k];
}

// A path with words put before its extension.
std::string insertbefore(const std::string &path, const std::string &words)
{
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + words;
    return path.substr(0, dot) + words + path.substr(dot);
}

// A name for a picture that no picture of the run has had: the name
// itself, or with _2, _3 ... before its extension; false past
// picturesroom.
bool unusedname(const std::string &name, std::string *out)
{
    if (namesused == picturesroom)
        return false;
    std::uint64_t h = hashof(name);
    usedname *slot = slotof(h);
    *out = name;
    if (slot->hash != 0) {
        usedname *first = slot;
        do {
            *out = insertbefore(name, "_" + std::to_string(first->next++));
            h = hashof(*out);
            slot = slotof(h);
        } while (slot->hash != 0);
    }
    *slot = {h, 2};
    namesused++;
    return true;
}

// The picture of a frame: its number, four digits at least, before the
// extension.
std::string framepath(const std::string &path, double frame)
{
    char number[64];
    if (frame == std::floor(frame) && std::fabs(frame) < 1e15)
        std::snprintf(number, sizeof number, ".%04lld", static_cast<long long>(frame));
    else
        std::snprintf(number, sizeof number, ".%g", frame);
    return insertbefore(path, number);
}

// A picture is being drawn while its file is open.
bool drawing(const preview *p)
{
    return p->picture.file != nullptr;
}

void begin(preview *p, const camera *view)
{
    if (p->failed || p->passed)
        return;
    if (p->todevice) {
        if (p->device == nullptr)
            p->device = createfile(p->given.c_str());
        if (p->device == nullptr) {
            p->failed = true;
            p->why = "cannot write " + p->given + ": " + std::strerror(errno);
            return;
        }
        startsvg(&p->picture, p->device, view);
    } else {
        std::string name;
        if (!unusedname(p->current, &name)) {
            p->passed = true;
            p->unwritten++;
            return;
        }
        std::string why;
        if (!opensvg(&p->picture, name.c_str(), view, &why)) {
            p->failed = true;
            p->why = "cannot write " + why;
            return;
        }
    }
    p->verdicts = verdicttally{};
}

// Ends the picture being drawn, and readies the next, to bear path.
void finish(preview *p, const std::string &path)
{
    p->current = path;
    p->passed = false;
    if (!drawing(p))
        return;
    verdictcount counts[verdicts];
    for (int v = 0; v < verdicts; v++)
        counts[v] = {verdictnames[v], p->verdicts.counts[v]};
    std::string why;
    if (closesvg(&p->picture, counts, verdicts, &why)) {
        p->written++;
    } else if (!p->failed) {
        p->failed = true;
        p->why = why;
    }
}

// What a browser shows on hover: where the request is, what it is, and
// the verdicts on it. Made in the room of the last one.
void titleof(const placement &where, const judgement &j, std::string *title)
{
    char line[24];
    title->assign(where.file);
    title->append(":", 1);
    title->append(line, static_cast<std::size_t>(std::to_chars(line, line + sizeof line, where.line).ptr - line));
    if (where.type != nullptr)
        title->append(" ", 1).append(where.type, where.typelength).append(where.typecut ? cutmark : "");
    if (where.archive != nullptr)
        title->append(" ", 1).append(where.archive, where.archivelength).append(where.archivecut ? cutmark : "");
    const char *between = " (";
    for (int v = 0; v < verdicts; v++) {
        if (!j.is[v])
            continue;
        title->append(between).append(verdictnames[v]);
        between = ", ";
    }
    if (between[0] == ',')
        title->append(")", 1);
}

// A box's twelve edges as the picture draws them: through the camera, or
// in the three-quarter view.
int edgesof(const placement &where, const bound6 &box, segment edges[12])
{
    if (where.view != nullptr)
        return rasteredges(*where.view, where.samples[0], box, edges);
    threequarteredges(where.samples[0], box, edges);
    return 12;
}

} // namespace

preview::~preview()
{
    if (device != nullptr)
        std::fclose(device);
}

bool startpreview(preview *p, const char *path)
{
    p->given = p->path = p->current = path;
    // Names from a run before, in the same process (the fuzzer's).
    if (namesused > 0)
        std::memset(usednames, 0, sizeof usednames);
    namesused = 0;
    pathkind kind = whatisat(path);
    if (kind == pathkind::folder) {
        p->failed = true;
        p->why = std::string("cannot write ") + path + ": it is a folder, not the path of a picture";
        return false;
    }
    p->todevice = kind == pathkind::device;
    return true;
}

void previewfile(preview *p, const char *scene)
{
    std::string name = scene;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    for (const char *extension : {".gz", ".rib"}) {
        std::size_t n = std::strlen(extension);
        if (name.size() > n && name.compare(name.size() - n, n, extension) == 0)
            name.resize(name.size() - n);
    }
    p->path = insertbefore(p->given, "." + name);
    finish(p, p->path);
}

void previewframe(preview *p, double frame)
{
    finish(p, framepath(p->path, frame));
}

void previewframeend(preview *p)
{
    finish(p, p->path);
}

void drawplacement(preview *p, const placement &where, const judgement &j)
{
    if (!drawing(p))
        begin(p, where.view);
    if (!drawing(p))
        return;
    tally(&p->verdicts, j);
    std::string &title = p->title;
    titleof(where, j, &title);
    if (has(j, verdict::offscreen))
        svgoffscreen(&p->picture, title.data(), title.size());
    if (!j.hasworld)
        return;
    segment edges[12];
    int count = edgesof(where, where.bound, edges);
    // The measured geometry's box beside the declared one, dashed.
    segment measured[12];
    int measuredcount = 0;
    if (where.checked && where.noarchive == nullptr && where.geometry.measured)
        measuredcount = edgesof(where, where.geometry.box, measured);
    bool any = false;
    for (bool v : j.is)
        any = any || v;
    boxstyle style = has(j, verdict::clipped) ? boxstyle::clipped : any ? boxstyle::verdict : boxstyle::sound;
    svgbox(&p->picture, style, title.data(), title.size(), edges, count, measured, measuredcount);
}

bool endpreview(preview *p)
{
    finish(p, p->path);
    if (p->device != nullptr) {
        errno = 0;
        if (std::fclose(p->device) != 0 && !p->failed) {
            p->failed = true;
            p->why = std::string("cannot write the preview: ") + std::strerror(errno != 0 ? errno : EIO);
        }
        p->device = nullptr;
    }
    return !p->failed;
}

std::string previewsummary(const preview &p)
{
    std::string said = "; " + std::to_string(p.written) + (p.written == 1 ? " picture" : " pictures") + " written";
    if (p.unwritten > 0)
        said += ", " + std::to_string(p.unwritten) + " more not: past " + std::to_string(picturesroom) + " in one run";
    return said;
}

namespace {

void drawplaced(void *context, const placement &where, const judgement &j)
{
    drawplacement(static_cast<preview *>(context), where, j);
}

void framebegins(void *context, double frame)
{
    previewframe(static_cast<preview *>(context), frame);
}

void frameends(void *context)
{
    previewframeend(static_cast<preview *>(context));
}

} // namespace

placementconsumer previewconsumer(preview *p)
{
    return {drawplaced, framebegins, frameends, nullptr, p};
}
