// SPDX-License-Identifier: MIT
#include "fixvalues.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

const char *const leftreasonwords[leftreasons] = {"noarchive", "empty",   "notmeasured", "unmeasured",
                                                  "elsewhere", "toolong", "beyondfloat"};

float nearestfloat(double v)
{
    // A double past the largest float converts to an infinity, as a
    // renderer's reading of its text does.
    return static_cast<float>(v);
}

float outwardfloat(double v, bool maximum)
{
    float f = nearestfloat(v);
    if (maximum && static_cast<double>(f) < v)
        return std::nextafter(f, std::numeric_limits<float>::infinity());
    if (!maximum && static_cast<double>(f) > v)
        return std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

std::size_t floatdecimal(char *out, float f)
{
    if (f == 0)
        f = 0; // -0 reads as 0 to every reader of a bound
    std::to_chars_result r = std::to_chars(out, out + floattextroom, f);
    return static_cast<std::size_t>(r.ptr - out);
}

std::size_t fixtext(char *out, const fixing &f, int k)
{
    if (!f.exact[k])
        return floatdecimal(out, nearestfloat(f.bound.v[k]));
    std::to_chars_result r = std::to_chars(out, out + fixtextroom, f.bound.v[k]);
    return static_cast<std::size_t>(r.ptr - out);
}

std::string boundwords(const bound6 &b)
{
    fixing f{};
    f.bound = b;
    return fixwords(f);
}

std::string fixwords(const fixing &f)
{
    std::string words = "[";
    for (int k = 0; k < 6; k++) {
        char text[fixtextroom];
        words += std::string(k == 0 ? "" : " ") + std::string(text, fixtext(text, f, k));
    }
    return words + "]";
}

namespace {

// The box of the geometry, each side the float on its outside.
bool outwardbox(const bound6 &g, bound6 *out)
{
    for (int k = 0; k < 6; k++) {
        float f = outwardfloat(g.v[k], k % 2 == 1);
        if (!std::isfinite(f))
            return false;
        out->v[k] = f;
    }
    return true;
}

// Whether any verdict that the mode mends is given.
bool mendable(const judgement &j, fixmode mode)
{
    if (has(j, verdict::clipped) || has(j, verdict::inverted))
        return true;
    return mode == fixmode::all && (has(j, verdict::loose) || has(j, verdict::huge));
}

// Why a bound whose archive was not measured whole is left.
leftreason unmeasuredreason(const judgement &j)
{
    return has(j, verdict::noarchive)     ? leftreason::noarchive
           : has(j, verdict::notmeasured) ? leftreason::notmeasured
           : has(j, verdict::empty)       ? leftreason::empty
                                          : leftreason::unmeasured;
}

// Which values go as a double's decimal: those whose float's shortest
// text, read as a double, would lie inside the geometry g.
void exacttexts(fixing *f, const bound6 &g)
{
    for (int k = 0; k < 6; k++) {
        char text[floattextroom];
        double read = 0;
        std::size_t n = floatdecimal(text, nearestfloat(f->bound.v[k]));
        std::from_chars(text, text + n, read);
        f->exact[k] = k % 2 == 0 ? read > g.v[k] : read < g.v[k];
    }
}

} // namespace

fixing fixof(const placement &p, const judgement &j, fixmode mode)
{
    fixing f{};
    f.why = leftreason::none;
    // A request of another layout has no bound where a renderer reads one.
    bool bounded = p.reason == passreason::none || p.reason == passreason::toolong;
    if (mode == fixmode::none || !p.hasbound || !bounded || has(j, verdict::nonfinite))
        return f;
    bool judged = p.checked && p.noarchive == nullptr && p.geometry.measured && !has(j, verdict::notmeasured);
    bool keptfrommeasure = has(j, verdict::noarchive) || has(j, verdict::empty) || has(j, verdict::notmeasured);
    if (!judged) {
        if (!mendable(j, mode) && !keptfrommeasure)
            return f;
        f.left = true;
        f.why = unmeasuredreason(j);
        return f;
    }
    if (!mendable(j, mode))
        return f;
    bound6 measured{};
    if (!outwardbox(p.geometry.box, &measured)) {
        f.left = true;
        f.why = leftreason::beyondfloat;
        return f;
    }
    f.what = has(j, verdict::inverted)  ? verdict::inverted
             : has(j, verdict::clipped) ? verdict::clipped
             : has(j, verdict::huge)    ? verdict::huge
                                        : verdict::loose;
    f.bound = measured;
    // Under --fix=all every bound mended is the geometry's box: a union
    // that kept the author's room could be loose or huge, and mended
    // again by a second run.
    if (f.what == verdict::clipped && mode != fixmode::all)
        // The room the author left stays: the declared bound, as the
        // renderer reads it, grows to hold the geometry.
        for (int k = 0; k < 6; k++) {
            double declared = nearestfloat(p.bound.v[k]);
            f.bound.v[k] = k % 2 == 0 ? std::fmin(declared, measured.v[k]) : std::fmax(declared, measured.v[k]);
        }
    for (int k = 0; k < 6; k++)
        f.mended = f.mended || static_cast<double>(nearestfloat(p.bound.v[k])) != f.bound.v[k];
    exacttexts(&f, p.geometry.box);
    return f;
}
