// SPDX-License-Identifier: MIT
#include "pictures.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The picture of a frame: its number, four digits at least, before the
// extension.
std::string framepath(const std::string &path, double frame)
{
    char number[64];
    if (frame == std::floor(frame) && std::fabs(frame) < 1e15)
        std::snprintf(number, sizeof number, ".%04lld", static_cast<long long>(frame));
    else
        std::snprintf(number, sizeof number, ".%g", frame);
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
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
    p->open = true;
    std::memset(p->counts, 0, sizeof p->counts);
}

void finish(pictures *p)
{
    if (!p->open)
        return;
    p->open = false;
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
// the verdicts on it.
std::string titleof(const placement &where, const judgement &j)
{
    std::string title = std::string(where.file) + ":" + std::to_string(where.line);
    if (where.type != nullptr)
        title += " " + std::string(where.type, where.typelength);
    if (where.archive != nullptr)
        title += " " + std::string(where.archive, where.archivelength);
    std::string said;
    for (int v = 0; v < verdicts; v++)
        if (j.is[v])
            said += (said.empty() ? "" : ", ") + std::string(verdictnames[v]);
    return said.empty() ? title : title + " (" + said + ")";
}

} // namespace

void startpictures(pictures *p, const char *path)
{
    p->path = p->current = path;
    p->open = false;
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
    if (!p->open)
        begin(p, p->current, &view);
}

void drawplacement(pictures *p, const placement &where, const judgement &j)
{
    if (!p->open)
        begin(p, p->current, nullptr);
    if (!p->open)
        return;
    for (int v = 0; v < verdicts; v++)
        p->counts[v] += j.is[v] ? 1 : 0;
    std::string title = titleof(where, j);
    if (j.is[offscreen])
        previewoffscreen(&p->picture, title.data(), title.size());
    if (!j.hasworld)
        return;
    segment edges[12];
    int count = 12;
    if (where.view != nullptr)
        count = rasteredges(*where.view, where.samples[0], where.bound, edges);
    else
        threequarteredges(where.samples[0], where.bound, edges);
    bool any = false;
    for (bool v : j.is)
        any = any || v;
    previewbox(&p->picture, any ? verdictbox : soundbox, title.data(), title.size(), edges, count);
}

bool endpictures(pictures *p)
{
    finish(p);
    return !p->failed;
}
