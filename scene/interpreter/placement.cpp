// SPDX-License-Identifier: MIT
#include "placement.h"

#include <cmath>

const char *const verdictnames[verdicts] = {
    "inverted", "nonfinite", "huge",    "offscreen", "notfollowed", "nobound", "notnumber",
    "layout",   "cut",       "clipped", "loose",     "noarchive",   "empty",   "notmeasured",
};

namespace {

void unite(bound6 *into, const bound6 &b)
{
    for (std::size_t axis = 0; axis < 3; axis++) {
        into->v[2 * axis] = std::fmin(into->v[2 * axis], b.v[2 * axis]);
        into->v[2 * axis + 1] = std::fmax(into->v[2 * axis + 1], b.v[2 * axis + 1]);
    }
}

// The verdict on a request that procbox-scene passes through for a fault
// of its bound: its own limits (a bound too long for procbox's line, a
// request too large) are not the bound's.
void passverdict(passreason reason, judgement *j)
{
    switch (reason) {
    case passreason::nobound:
        mark(j, verdict::boundmissing);
        return;
    case passreason::notnumber:
        mark(j, verdict::boundword);
        return;
    case passreason::shape:
        mark(j, verdict::boundlayout);
        return;
    case passreason::cut:
        mark(j, verdict::boundcut);
        return;
    default:
        return;
    }
}

// A min above its max.
bool insideout(const bound6 &b)
{
    for (std::size_t axis = 0; axis < 3; axis++)
        if (b.v[2 * axis] > b.v[2 * axis + 1])
            return true;
    return false;
}

// Geometry that reaches out of its bound by more than this part of the
// bound's size is cut off; a size of nothing counts as this small.
constexpr double cliptolerance = 1e-4;
constexpr double tinysize = 1e-30;
// A bound more than this many times the geometry's volume is loose. Flat
// geometry counts as a hundredth of the bound's largest side thick, so that
// a ground plane in a thin bound is not loose.
constexpr double loosevolume = 8;
constexpr double flatness = 0.01;

void clip(const bound6 &b, const bound6 &g, judgement *j)
{
    double worst = cliptolerance;
    for (std::size_t axis = 0; axis < 3; axis++) {
        double size = std::fmax(b.v[2 * axis + 1] - b.v[2 * axis], tinysize);
        double below = (b.v[2 * axis] - g.v[2 * axis]) / size;
        double above = (g.v[2 * axis + 1] - b.v[2 * axis + 1]) / size;
        if (below > worst || above > worst) {
            worst = std::fmax(below, above);
            mark(j, verdict::clipped);
            j->clipaxis = static_cast<int>(axis);
            j->clipabove = above >= below;
            j->clipreach = above >= below ? g.v[2 * axis + 1] : g.v[2 * axis];
            j->clipfraction = worst;
        }
    }
}

void loosen(const bound6 &b, const bound6 &g, judgement *j)
{
    double longest = 0;
    for (std::size_t axis = 0; axis < 3; axis++)
        longest = std::fmax(longest, b.v[2 * axis + 1] - b.v[2 * axis]);
    double bound = 1;
    double geometry = 1;
    for (std::size_t axis = 0; axis < 3; axis++) {
        bound *= std::fmax(b.v[2 * axis + 1] - b.v[2 * axis], 0.0);
        geometry *= std::fmax(g.v[2 * axis + 1] - g.v[2 * axis], flatness * longest);
    }
    j->looseness = geometry > 0 ? bound / geometry : 0;
    mark(j, verdict::loose, j->looseness > loosevolume);
}

// The bound's six numbers taken as xmin ymin zmin xmax ymax zmax, when in
// that order they hold the geometry that it clips or that it turns inside
// out.
void hint(const placement &p, judgement *j)
{
    if (!p.checked || p.noarchive != nullptr || !p.geometry.measured || has(*j, verdict::nonfinite) ||
        !(has(*j, verdict::clipped) || has(*j, verdict::inverted)))
        return;
    const double *v = p.bound.v;
    bound6 reordered{{v[0], v[3], v[1], v[4], v[2], v[5]}};
    judgement scratch{};
    clip(reordered, p.geometry.box, &scratch);
    if (has(scratch, verdict::clipped) || insideout(reordered))
        return;
    j->hinted = true;
    j->hint = reordered;
}

// What measuring the archive found, against the declared bound.
void measure(const placement &p, judgement *j)
{
    if (!p.checked)
        return;
    if (p.noarchive != nullptr) {
        mark(j, verdict::noarchive);
        return;
    }
    if (p.notes != nullptr && p.notes->primitives.unmeasured != 0)
        mark(j, verdict::notmeasured);
    if (!p.geometry.measured) {
        mark(j, verdict::empty, !has(*j, verdict::notmeasured));
        return;
    }
    if (!p.hasbound || has(*j, verdict::nonfinite) || has(*j, verdict::inverted))
        return;
    clip(p.bound, p.geometry.box, j);
    loosen(p.bound, p.geometry.box, j);
}

} // namespace

void judge(const placement &p, judgement *j)
{
    *j = judgement{};
    passverdict(p.reason, j);
    if (!p.hasbound) {
        measure(p, j);
        return;
    }
    const bound6 &b = p.bound;
    mark(j, verdict::inverted, insideout(b));
    for (double v : b.v) {
        if (!std::isfinite(v))
            mark(j, verdict::nonfinite);
        else if (std::fabs(v) >= 1e6)
            mark(j, verdict::huge);
    }
    measure(p, j);
    hint(p, j);
    if (p.notfollowed != nullptr) {
        mark(j, verdict::notfollowed);
        return;
    }
    j->hasworld = true;
    j->world = worldbox(p.samples[0], b);
    for (int k = 1; k < p.samplecount; k++)
        unite(&j->world, worldbox(p.samples[k], b));
    if (p.view == nullptr || has(*j, verdict::nonfinite))
        return;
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
    if (p.view->projection == projectionkind::none)
        return;
    mark(j, verdict::offscreen, !j->hasraster || offpicture(*p.view, j->raster));
}

void tally(verdicttally *t, const judgement &j)
{
    for (int v = 0; v < verdicts; v++)
        t->counts[v] += j.is[v] ? 1 : 0;
}

std::string tallywords(const verdicttally &t)
{
    std::string said;
    for (int v = 0; v < verdicts; v++)
        if (t.counts[v] > 0)
            said += (said.empty() ? "" : ", ") + std::to_string(t.counts[v]) + " " + verdictnames[v];
    return said;
}

std::string verdictsummary(const verdicttally &t)
{
    std::string said = tallywords(t);
    return said.empty() ? "; no verdicts" : "; verdicts: " + said;
}
