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

std::string boundwords(const bound6 &b)
{
    std::string words = "[";
    for (int k = 0; k < 6; k++) {
        char text[floattextroom];
        words += std::string(k == 0 ? "" : " ") + std::string(text, floatdecimal(text, nearestfloat(b.v[k])));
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

} // namespace

fixing fixof(const placement &p, const judgement &j, fixmode mode)
{
    fixing f{};
    f.why = leftreason::none;
    if (mode == fixmode::none || !p.hasbound || has(j, verdict::nonfinite))
        return f;
    bool judged = p.checked && p.noarchive == nullptr && p.geometry.measured && !has(j, verdict::notmeasured);
    bool keptfrommeasure = has(j, verdict::noarchive) || has(j, verdict::empty) || has(j, verdict::notmeasured);
    if (!judged) {
        if (!mendable(j, mode) && !keptfrommeasure)
            return f;
        f.left = true;
        f.why = has(j, verdict::noarchive)     ? leftreason::noarchive
                : has(j, verdict::notmeasured) ? leftreason::notmeasured
                : has(j, verdict::empty)       ? leftreason::empty
                                               : leftreason::unmeasured;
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
    bool tighten = mode == fixmode::all && (has(j, verdict::loose) || has(j, verdict::huge));
    f.what = has(j, verdict::inverted) ? verdict::inverted
             : tighten                 ? (has(j, verdict::huge) ? verdict::huge : verdict::loose)
                                       : verdict::clipped;
    f.bound = measured;
    if (f.what == verdict::clipped)
        // The room the author left stays: the declared bound, as the
        // renderer reads it, grows to hold the geometry.
        for (int k = 0; k < 6; k++) {
            double declared = nearestfloat(p.bound.v[k]);
            f.bound.v[k] = k % 2 == 0 ? std::fmin(declared, measured.v[k]) : std::fmax(declared, measured.v[k]);
        }
    for (int k = 0; k < 6; k++)
        if (static_cast<double>(nearestfloat(p.bound.v[k])) != f.bound.v[k])
            f.mended = true;
    return f;
}
