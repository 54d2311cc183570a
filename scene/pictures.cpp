// SPDX-License-Identifier: MIT
#include "pictures.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A path with words put before its extension.
std::string insertbefore(const std::string &path, const std::string &words)
{
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + words;
    return path.substr(0, dot) + words + path.substr(dot);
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
bool drawing(const pictures *p)
{
    return p->picture.file != nullptr;
}

void begin(pictures *p, const std::string &path, const camera *view)
{
    if (p->failed)
        return;
    std::string why;
    if (!openpreview(&p->picture, path.c_str(), view, &why)) {
        p->failed = true;
        p->why = "cannot write " + why;
        return;
    }
    std::memset(p->counts, 0, sizeof p->counts);
}

void finish(pictures *p)
{
    if (!drawing(p))
        return;
    verdictcount counts[verdicts];
    for (int v = 0; v < verdicts; v++)
        counts[v] = {verdictnames[v], p->counts[v]};
    std::string why;
    if (!closepreview(&p->picture, counts, verdicts, &why) && !p->failed) {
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
        title->append(" ", 1).append(where.type, where.typelength);
    if (where.archive != nullptr)
        title->append(" ", 1).append(where.archive, where.archivelength);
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

void startpictures(pictures *p, const char *path)
{
    p->given = p->path = p->current = path;
}

void picturefile(pictures *p, const char *scene)
{
    finish(p);
    std::string name = scene;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    p->path = p->current = insertbefore(p->given, "." + name);
}

void pictureframe(pictures *p, double frame)
{
    finish(p);
    // The picture begins with the frame's world, which brings its camera.
    p->current = framepath(p->path, frame);
}

void pictureframeend(pictures *p)
{
    finish(p);
    p->current = p->path;
}

void pictureworld(pictures *p, const camera &view)
{
    if (!drawing(p))
        begin(p, p->current, &view);
}

void drawplacement(pictures *p, const placement &where, const judgement &j)
{
    if (!drawing(p))
        begin(p, p->current, nullptr);
    if (!drawing(p))
        return;
    for (int v = 0; v < verdicts; v++)
        p->counts[v] += j.is[v] ? 1 : 0;
    std::string &title = p->title;
    titleof(where, j, &title);
    if (j.is[offscreen])
        previewoffscreen(&p->picture, title.data(), title.size());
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
    boxstyle style = j.is[clipped] ? clippedbox : any ? verdictbox : soundbox;
    previewbox(&p->picture, style, title.data(), title.size(), edges, count, measured, measuredcount);
}

bool endpictures(pictures *p)
{
    finish(p);
    return !p->failed;
}
