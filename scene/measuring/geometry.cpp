// SPDX-License-Identifier: MIT
#include "geometry.h"

#include "ribnumber.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double notnumber = std::numeric_limits<double>::quiet_NaN();

// How a kind's extent is found.
enum class extentway : unsigned char { positions, quadric, none };

struct primitiveinfo {
    const char *name;
    extentway how;
    int strings; // positional strings before its parameters: a type, a wrap mode
    int numbers; // a quadric's positional numbers that its box needs
};

// In the order of primitivekind.
const primitiveinfo infos[] = {
    {"Polygon", extentway::positions, 0, 0},
    {"GeneralPolygon", extentway::positions, 0, 0},
    {"PointsPolygons", extentway::positions, 0, 0},
    {"PointsGeneralPolygons", extentway::positions, 0, 0},
    {"SubdivisionMesh", extentway::positions, 1, 0},
    {"HierarchicalSubdivisionMesh", extentway::positions, 1, 0},
    {"Patch", extentway::positions, 1, 0},
    {"PatchMesh", extentway::positions, 3, 0},
    {"NuPatch", extentway::positions, 0, 0},
    {"Curves", extentway::positions, 2, 0},
    {"Points", extentway::positions, 0, 0},
    {"Sphere", extentway::quadric, 0, 3},
    {"Cylinder", extentway::quadric, 0, 3},
    {"Cone", extentway::quadric, 0, 2},
    {"Disk", extentway::quadric, 0, 2},
    {"Paraboloid", extentway::quadric, 0, 3},
    {"Hyperboloid", extentway::quadric, 0, 6},
    {"Torus", extentway::quadric, 0, 2},
    {"Blobby", extentway::none, 0, 0},
    {"Volume", extentway::none, 1, 0},
    {"Geometry", extentway::none, 1, 0},
};
constexpr int kinds = static_cast<int>(sizeof infos / sizeof infos[0]);
static_assert(kinds == static_cast<int>(primitivekind::notprimitive), "a row for every kind");

// The row of a kind other than notprimitive.
const primitiveinfo &infoof(primitivekind kind)
{
    return infos[static_cast<int>(kind)];
}

// Curves and points have a width.
bool thick(primitivekind kind)
{
    return kind == primitivekind::curves || kind == primitivekind::points;
}

// Patch and PatchMesh may give heights alone, "Pz".
bool haspz(primitivekind kind)
{
    return kind == primitivekind::patch || kind == primitivekind::patchmesh;
}

// The value of a number's whole text; not a number for any other text.
double valueof(const char *text, std::size_t length)
{
    double value = notnumber;
    return numbervalue(text, length, &value) ? value : notnumber;
}

bool finite3(double x, double y, double z)
{
    // Any infinity or NaN makes the sum a NaN, which equals nothing.
    return x * 0 + y * 0 + z * 0 == 0;
}

// Grows the box x0 x1 y0 y1 z0 z1 to hold the point.
void include(double *box, double x, double y, double z)
{
    box[0] = x < box[0] ? x : box[0];
    box[1] = x > box[1] ? x : box[1];
    box[2] = y < box[2] ? y : box[2];
    box[3] = y > box[3] ? y : box[3];
    box[4] = z < box[4] ? z : box[4];
    box[5] = z > box[5] ? z : box[5];
}

// Puts an object-space point, through every sample, into their boxes;
// a point that is not finite there is noted and left out.
void place(primitivemeasure *m, double x, double y, double z)
{
    if (m->identity) {
        if (!finite3(x, y, z)) {
            m->notes.notanumber = true;
            return;
        }
        include(m->boxes[0], x, y, z);
        m->placed = true;
        return;
    }
    for (int s = 0; s < m->context.count; s++) {
        const double(*a)[4] = m->context.samples[s].m;
        int slot = s < primitivesamples ? s : primitivesamples - 1;
        double px = x * a[0][0] + y * a[1][0] + z * a[2][0] + a[3][0];
        double py = x * a[0][1] + y * a[1][1] + z * a[2][1] + a[3][1];
        double pz = x * a[0][2] + y * a[1][2] + z * a[2][2] + a[3][2];
        if (m->projective[slot]) {
            double w = x * a[0][3] + y * a[1][3] + z * a[2][3] + a[3][3];
            px /= w;
            py /= w;
            pz /= w;
        }
        if (!finite3(px, py, pz)) {
            m->notes.notanumber = true;
            continue;
        }
        include(m->boxes[slot], px, py, pz);
        m->placed = true;
    }
}

// A whole "P" or "Pw" position; a weight of 0 leaves its point out, one
// below 0 keeps it, but the control hull no longer bounds the surface. A
// weight that is not finite is no number to divide by: an infinite one
// would make any point the origin.
void position(primitivemeasure *m)
{
    const double *p = m->point;
    if (m->stride == 3) {
        place(m, p[0], p[1], p[2]);
        return;
    }
    double w = p[3];
    if (!std::isfinite(w)) {
        m->notes.notanumber = true;
        return;
    }
    if (!(w > 0)) {
        m->notes.weight = true;
        if (w == 0)
            return;
    }
    place(m, p[0] / w, p[1] / w, p[2] / w);
}

// Takes one value of the request where its role says.
void value(primitivemeasure *m, double v)
{
    switch (m->role) {
    case valuerole::position:
        m->point[m->have++] = v;
        if (m->have == m->stride) {
            m->have = 0;
            position(m);
        }
        return;
    case valuerole::positional:
        if (m->numbercount < static_cast<int>(sizeof m->numbers / sizeof m->numbers[0]))
            m->numbers[m->numbercount++] = v;
        return;
    default:
        break;
    }
    if (!std::isfinite(v)) {
        m->notes.notanumber = true;
        return;
    }
    if (m->role == valuerole::pz) {
        m->pzmin = v < m->pzmin ? v : m->pzmin;
        m->pzmax = v > m->pzmax ? v : m->pzmax;
    } else if (m->role == valuerole::width) {
        m->widest = std::fabs(v) > m->widest ? std::fabs(v) : m->widest;
        m->haswidth = true;
    } else if (m->role == valuerole::constantwidth) {
        m->constantwidth = std::fabs(v);
        m->hasconstantwidth = true;
    }
}

// A parameter's value has ended: a position left in part is noted.
void endvalue(primitivemeasure *m)
{
    if (!m->expectvalue)
        return;
    m->expectvalue = false;
    if (m->role == valuerole::position && m->have != 0)
        m->notes.count = true;
    m->have = 0;
    m->role = valuerole::skip;
}

// A value token outside an array is the whole value.
void endbare(primitivemeasure *m)
{
    if (!m->inarray)
        endvalue(m);
}

// Gathers the last word of a string, piece by piece: a parameter's name
// is the last word of its declaration, as in "vertex point P".
void gather(primitivemeasure *m, const ribtoken &t)
{
    if (!t.tail) {
        m->wordlength = 0;
        m->wordlong = m->wordended = m->wordunread = false;
    }
    if (t.text == nullptr || (t.textcut && !t.more)) {
        m->wordunread = true;
        return;
    }
    const char *word = nullptr;
    std::size_t n = lastword(t.text, t.textlength, &word);
    // A blank before the word in this piece, or at the end of the last,
    // parts it from the word so far.
    if (n > 0 && (word > t.text || m->wordended)) {
        m->wordlength = 0;
        m->wordlong = false;
    }
    std::size_t room = sizeof m->word - m->wordlength;
    std::memcpy(m->word + m->wordlength, word, n < room ? n : room);
    m->wordlength += n < room ? n : room;
    m->wordlong = m->wordlong || n > room;
    if (n > 0 || t.textlength > 0)
        m->wordended = word + n < t.text + t.textlength;
}

bool wordis(const primitivemeasure &m, const char *word)
{
    return !m.wordlong && !m.wordunread && istext(m.word, m.wordlength, word);
}

// What the values of the parameter just named are for this kind.
void nameparameter(primitivemeasure *m)
{
    m->inparameters = true;
    m->expectvalue = true;
    m->have = 0;
    m->role = valuerole::skip;
    if (m->wordunread)
        m->notes.unreadname = true;
    if (infoof(m->kind).how == extentway::positions && (wordis(*m, "P") || wordis(*m, "Pw"))) {
        m->role = valuerole::position;
        m->stride = wordis(*m, "P") ? 3 : 4;
    } else if (haspz(m->kind) && wordis(*m, "Pz")) {
        m->role = valuerole::pz;
    } else if (thick(m->kind) && wordis(*m, "width")) {
        m->role = valuerole::width;
    } else if (thick(m->kind) && wordis(*m, "constantwidth")) {
        m->role = valuerole::constantwidth;
    }
}

// A string outside an array and not a parameter's value: a positional
// string, or the next parameter's name.
void takename(primitivemeasure *m, const ribtoken &t)
{
    gather(m, t);
    if (t.more)
        return;
    if (!m->inparameters && m->stringsleft > 0) {
        if (m->stringsleft == infoof(m->kind).strings)
            m->cubic = !wordis(*m, "bilinear") && !wordis(*m, "linear");
        m->stringsleft--;
        return;
    }
    nameparameter(m);
}

// A string: a positional one, a parameter's name, or a value, which
// where a number should be is not one.
void takestring(primitivemeasure *m, const ribtoken &t)
{
    if (!m->inarray && !m->expectvalue) {
        takename(m, t);
        return;
    }
    if (!t.tail && m->role != valuerole::skip)
        value(m, notnumber);
    if (!t.more)
        endbare(m);
}

// A word in pieces is too long to be a number.
void takeword(primitivemeasure *m, const ribtoken &t)
{
    if (m->role != valuerole::skip && !t.tail)
        value(m, t.more ? notnumber : valueof(t.text, t.textlength));
    if (!t.more)
        endbare(m);
}

// A run of words within an array: the fast path for long arrays of
// numbers, each word taken as a token of its own would be.
void takerun(primitivemeasure *m, const ribtoken &t)
{
    const char *p = t.text;
    const char *e = p + t.textlength;
    if (m->role == valuerole::skip)
        return;
    // Positions that go straight into one box: a coordinate whose text
    // shows it within the box so far on its axis cannot move it, and
    // stands in as the box's own least there, without the cost of its
    // value. The first point is read whole.
    bool straight = m->role == valuerole::position && m->stride == 3 && m->identity;
    for (;;) {
        while (p < e && ribblank(*p))
            p++;
        if (p == e)
            return;
        if (straight && m->placed) {
            double below = 0;
            bool negative = false;
            bool digit = false;
            const char *stop = plaindecimals(p, e, &below, &negative, &digit);
            const double *axis = &m->boxes[0][static_cast<std::size_t>(2 * m->have)];
            // Its value lies from its whole part up to one more, short
            // of it, or as far down when negative.
            double least = negative ? -below : below - 1;
            double most = negative ? 1 - below : below;
            if (digit && (stop == e || ribblank(*stop)) && least >= axis[0] && most <= axis[1]) {
                value(m, axis[0]);
                p = stop;
                continue;
            }
        }
        const char *word = nullptr;
        std::size_t n = nextword(&p, e, &word);
        value(m, valueof(word, n));
    }
}

// An encoded array, or a piece of one: its floats decoded only when they
// are wanted.
void takefloats(primitivemeasure *m, const ribtoken &t)
{
    if (m->role != valuerole::skip) {
        std::uint64_t count = t.textlength / 4 < t.count ? t.textlength / 4 : t.count;
        for (std::uint64_t i = 0; i < count; i++)
            value(m, static_cast<double>(floatvalue(t.text + 4 * i)));
    }
    if (!t.more)
        endbare(m);
}

// The object-space box of a quadric from its positional numbers; false,
// with the reason noted, when they are too few or not numbers.
bool quadricbox(primitivemeasure *m, bound6 *b)
{
    const double *n = m->numbers;
    int needed = infoof(m->kind).numbers;
    if (m->numbercount < needed) {
        m->notes.missing = true;
        return false;
    }
    for (int i = 0; i < needed; i++)
        if (!std::isfinite(n[i])) {
            m->notes.notanumber = true;
            return false;
        }
    // Sphere, Cylinder and Paraboloid: a radius, then z from and to.
    double r = std::fabs(n[0]);
    double z0 = n[1];
    double z1 = n[2];
    if (m->kind == primitivekind::cone || m->kind == primitivekind::disk) {
        r = std::fabs(n[1]);
        z0 = m->kind == primitivekind::cone ? 0 : n[0];
        z1 = n[0];
    } else if (m->kind == primitivekind::hyperboloid) {
        r = std::fmax(std::hypot(n[0], n[1]), std::hypot(n[3], n[4]));
        z0 = n[2];
        z1 = n[5];
    } else if (m->kind == primitivekind::torus) {
        r = std::fabs(n[0]) + std::fabs(n[1]);
        z0 = -std::fabs(n[1]);
        z1 = std::fabs(n[1]);
    }
    *b = {{-r, r, -r, r, std::fmin(z0, z1), std::fmax(z0, z1)}};
    return true;
}

// Places an object-space box's eight corners.
void placebox(primitivemeasure *m, const bound6 &b)
{
    for (int k = 0; k < 8; k++) {
        point3 p = corner(b, k);
        place(m, p.x, p.y, p.z);
    }
}

// How far a sphere of radius 1 reaches along each axis through the
// affine part of a sample: the length of that axis' column.
void reach(const matrix &a, double *out)
{
    for (int j = 0; j < 3; j++)
        out[j] = std::sqrt(a.m[0][j] * a.m[0][j] + a.m[1][j] * a.m[1][j] + a.m[2][j] * a.m[2][j]);
}

// The radius every point is widened by in object space: half a curve's or
// a point's width, and the displacement bound.
double radiusof(primitivemeasure *m)
{
    double r = 0;
    if (thick(m->kind))
        r = (m->haswidth ? m->widest : m->hasconstantwidth ? m->constantwidth : 1) / 2;
    double d = m->context.displacement;
    if (!std::isfinite(d)) {
        m->notes.notanumber = true;
        return r;
    }
    if (d != 0 && m->context.displacementestimate)
        m->notes.displacementspace = true;
    return r + std::fabs(d);
}

// Widens each sample's box by the radius, exactly as a sphere of that
// radius around every point reaches through the sample, and joins it.
void joinsamples(primitivemeasure *m, double radius, extent6 *extent)
{
    double widen[primitivesamples][3] = {};
    if (!m->identity)
        for (int s = 0; s < m->context.count; s++) {
            int slot = s < primitivesamples ? s : primitivesamples - 1;
            double r[3];
            reach(m->context.samples[s], r);
            for (int j = 0; j < 3; j++)
                widen[slot][j] = std::fmax(widen[slot][j], radius * r[j]);
        }
    else
        widen[0][0] = widen[0][1] = widen[0][2] = radius;
    for (int s = 0; s < m->samples; s++) {
        const double *b = m->boxes[s];
        const double *w = widen[s];
        if (b[0] > b[1])
            continue; // no point came through this sample finite
        joinbox(extent, {{b[0] - w[0], b[1] + w[0], b[2] - w[1], b[3] + w[1], b[4] - w[2], b[5] + w[2]}});
    }
}

// Sets in into whatever n has set.
void joinnotes(primitivenotes *into, const primitivenotes &n)
{
    into->unmeasured |= n.unmeasured;
    into->basis = into->basis || n.basis;
    into->displacementspace = into->displacementspace || n.displacementspace;
    into->weight = into->weight || n.weight;
    into->notanumber = into->notanumber || n.notanumber;
    into->count = into->count || n.count;
    into->missing = into->missing || n.missing;
    into->unreadname = into->unreadname || n.unreadname;
}

// Whether the matrix is exactly the identity.
bool isidentity(const matrix &a)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (a.m[i][j] != (i == j ? 1 : 0))
                return false;
    return true;
}

// Takes the context's samples: the identity alone, or each sample's box,
// empty, and whether it divides by w.
void startsamples(primitivemeasure *m, const primitivecontext &context)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    m->context = context;
    if (context.samples == nullptr || context.count < 1) {
        m->context.samples = nullptr;
        m->context.count = 0;
    }
    m->identity = m->context.count == 0 || (m->context.count == 1 && isidentity(m->context.samples[0]));
    m->samples = m->identity ? 1 : m->context.count < primitivesamples ? m->context.count : primitivesamples;
    for (int s = 0; s < m->samples; s++) {
        m->projective[s] = false;
        for (int j = 0; j < 6; j += 2) {
            m->boxes[s][j] = inf;
            m->boxes[s][j + 1] = -inf;
        }
    }
    for (int s = 0; !m->identity && s < m->context.count; s++) {
        const matrix &a = m->context.samples[s];
        bool affine = a.m[0][3] == 0 && a.m[1][3] == 0 && a.m[2][3] == 0 && a.m[3][3] == 1;
        int slot = s < primitivesamples ? s : primitivesamples - 1;
        m->projective[slot] = m->projective[slot] || !affine;
    }
    m->placed = false;
}

} // namespace

primitivekind primitiveof(const char *name, std::size_t length)
{
    for (int k = 0; k < kinds; k++)
        if (istext(name, length, infos[k].name))
            return static_cast<primitivekind>(k);
    return primitivekind::notprimitive;
}

const char *primitivename(primitivekind kind)
{
    return kind == primitivekind::notprimitive ? "" : infoof(kind).name;
}

void beginprimitive(primitivemeasure *m, primitivekind kind, const primitivecontext &context)
{
    m->kind = kind;
    startsamples(m, context);
    m->ignored = kind == primitivekind::notprimitive || infoof(kind).how == extentway::none;
    m->stringsleft = m->ignored ? 0 : infoof(kind).strings;
    m->cubic = false;
    m->inparameters = m->inarray = m->expectvalue = false;
    m->role = !m->ignored && infoof(kind).how == extentway::quadric ? valuerole::positional : valuerole::skip;
    m->stride = 3;
    m->have = 0;
    m->numbercount = 0;
    m->widest = m->constantwidth = 0;
    m->haswidth = m->hasconstantwidth = false;
    m->pzmin = std::numeric_limits<double>::infinity();
    m->pzmax = -m->pzmin;
    m->wordlength = 0;
    m->wordlong = m->wordended = m->wordunread = false;
    m->notes = primitivenotes{};
}

void primitivetoken(primitivemeasure *m, const ribtoken &t)
{
    if (m->ignored)
        return;
    switch (t.kind) {
    case tokenkind::word:
        if (t.run)
            takerun(m, t);
        else
            takeword(m, t);
        return;
    case tokenkind::floats:
        takefloats(m, t);
        return;
    case tokenkind::string:
        takestring(m, t);
        return;
    case tokenkind::arraystart:
        m->inarray = true;
        return;
    case tokenkind::arrayend:
        if (m->inarray) {
            m->inarray = false;
            endvalue(m);
        }
        return;
    default:
        return;
    }
}

void endprimitive(primitivemeasure *m, extent6 *extent, primitivenotes *notes)
{
    if (m->kind == primitivekind::notprimitive)
        return;
    if (m->ignored) {
        notes->unmeasured |= std::uint32_t{1} << static_cast<int>(m->kind);
        return;
    }
    // An array that the request never closes ends with it.
    m->inarray = false;
    endvalue(m);
    bound6 b;
    if (infoof(m->kind).how == extentway::quadric && quadricbox(m, &b))
        placebox(m, b);
    if (m->pzmin <= m->pzmax)
        placebox(m, {{0, 1, 0, 1, m->pzmin, m->pzmax}});
    if (m->placed) {
        joinsamples(m, radiusof(m), extent);
    } else if (!m->notes.notanumber) {
        m->notes.missing = true;
    }
    bool basisdrawn = haspz(m->kind) || m->kind == primitivekind::curves;
    m->notes.basis = m->placed && basisdrawn && m->cubic && m->context.basisestimate;
    joinnotes(notes, m->notes);
}

bool joinbox(extent6 *extent, const bound6 &box)
{
    for (double v : box.v)
        if (std::isnan(v))
            return false;
    double *e = extent->box.v;
    if (!extent->measured) {
        extent->box = box;
        extent->measured = true;
        return true;
    }
    for (std::size_t axis = 0; axis < 3; axis++) {
        e[2 * axis] = std::fmin(e[2 * axis], box.v[2 * axis]);
        e[2 * axis + 1] = std::fmax(e[2 * axis + 1], box.v[2 * axis + 1]);
    }
    return true;
}
