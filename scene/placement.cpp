// SPDX-License-Identifier: MIT
#include "placement.h"

#include <cmath>

// Indexed by verdict, so its order must match the verdict enumeration; verdictsummary prints these
// names beside their counts.
const char *const verdictnames[verdicts] = {
    "inverted", "nonfinite", "huge", "offscreen", "notfollowed", "nobound", "notnumber", "layout", "cut",
};

namespace {

// Grows into so that it also covers b: on each axis the low value (even index) takes the smaller
// of the two and the high value (odd index) the larger.
void unite(bound6 *into, const bound6 &b)
{
    for (int axis = 0; axis < 3; axis++) {
        into->v[2 * axis] = std::fmin(into->v[2 * axis], b.v[2 * axis]);
        into->v[2 * axis + 1] = std::fmax(into->v[2 * axis + 1], b.v[2 * axis + 1]);
    }
}

// The verdict on a request that procbox-scene passes through for a fault
// of its bound: its own limits (a bound too long for procbox's line, a
// request too large) are not the bound's.
void passverdict(passreason reason, judgement *j)
{
    // Only these four reasons become verdicts; every other reason, none included, leaves j as
    // judge reset it.
    switch (reason) {
    case nobound:
        j->is[boundmissing] = true;
        return;
    case notnumber:
        j->is[boundword] = true;
        return;
    case shape:
        j->is[boundlayout] = true;
        return;
    case cut:
        j->is[boundcut] = true;
        return;
    default:
        return;
    }
}

} // namespace

// Resets j first, so verdicts from an earlier placement never carry over. The bound checks run
// before the notfollowed return, so a bound of [1 0 0 1 0 1] is still marked inverted when nothing
// else is judged. samples[0] is read whatever samplecount is.
void judge(const placement &p, judgement *j)
{
    *j = judgement{};
    passverdict(p.reason, j);
    if (!p.hasbound)
        return;
    const bound6 &b = p.bound;
    for (int axis = 0; axis < 3; axis++)
        if (b.v[2 * axis] > b.v[2 * axis + 1])
            j->is[inverted] = true;
    // Each value is either nonfinite or huge, never both: 1e6 and -2e6 are huge, an infinity only
    // nonfinite.
    for (double v : b.v) {
        if (!std::isfinite(v))
            j->is[nonfinite] = true;
        else if (std::fabs(v) >= 1e6)
            j->is[huge] = true;
    }
    if (p.notfollowed != nullptr) {
        j->is[notfollowed] = true;
        return;
    }
    j->hasworld = true;
    j->world = worldbox(p.samples[0], b);
    for (int k = 1; k < p.samplecount; k++)
        unite(&j->world, worldbox(p.samples[k], b));
    // Without a camera, or with a nonfinite value, no raster is tried and offscreen stays false.
    if (p.view == nullptr || j->is[nonfinite])
        return;
    // Samples that boundraster cannot place are skipped; the first one placed sets the raster, and
    // each later one widens it.
    for (int k = 0; k < p.samplecount; k++) {
        rasterrect r{};
        if (!boundraster(*p.view, p.samples[k], b, &r))
            continue;
        if (!j->hasraster) {
            j->raster = r;
            j->hasraster = true;
            continue;
        }
        j->raster = {std::fmin(j->raster.xmin, r.xmin), std::fmin(j->raster.ymin, r.ymin),
                     std::fmax(j->raster.xmax, r.xmax), std::fmax(j->raster.ymax, r.ymax)};
    }
    // A projection that gives no picture position says nothing of where
    // the procedural falls.
    if (p.view->projection == noprojection)
        return;
    // Offscreen when no sample could be placed at all, or when offpicture finds the union outside
    // the picture.
    j->is[offscreen] = !j->hasraster || offpicture(*p.view, j->raster);
}

// Counts {2, 0, 0, 1, 0, …} give "; verdicts: 2 inverted, 1 offscreen"; all zero gives "; no
// verdicts".
std::string verdictsummary(const long counts[verdicts])
{
    std::string said;
    for (int v = 0; v < verdicts; v++)
        if (counts[v] > 0)
            said += (said.empty() ? "; verdicts: " : ", ") + std::to_string(counts[v]) + " " + verdictnames[v];
    return said.empty() ? "; no verdicts" : said;
}
