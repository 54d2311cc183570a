// SPDX-License-Identifier: MIT
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Writes v as the shortest text that reads back as it, the text to_chars
// gives, when v is a decimal of at most six places and fifteen digits that
// reads best without an exponent: most bounds are written so, and this
// finds their text without the general search. False for any other value.
bool shortdecimal(char *out, double v, std::size_t *length)
{
    static const double tens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    double scaled = std::fabs(v) * 1e6;
    if (!(scaled < 1e15) || scaled == 0)
        return false;
    // A whole number, found by a conversion and not a call to floor.
    auto n = static_cast<std::uint64_t>(scaled);
    if (static_cast<double>(n) != scaled)
        return false;
    int decimals = 6;
    while (decimals > 0 && n % 10 == 0) {
        n /= 10;
        decimals--;
    }
    // Below 2^53 both are exact, and so is the quotient's rounding: n over
    // its power of ten reads back as v, and being of fifteen digits at most
    // no other text of as few digits does.
    if (static_cast<double>(n) / tens[decimals] != std::fabs(v))
        return false;
    char digits[24];
    int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    int significant = count;
    while (digits[significant - 1] == '0')
        significant--;
    // The text to_chars gives is the shorter of the fixed and the
    // exponent form, the fixed one on a tie; the exponent, from -6 to 14,
    // has two digits.
    int fixed = decimals == 0 ? count : count > decimals ? count + 1 : 2 + decimals;
    int exponent = significant + (significant > 1 ? 1 : 0) + 4;
    if (fixed > exponent)
        return false;
    char *o = out;
    if (v < 0)
        *o++ = '-';
    if (decimals == 0) {
        std::memcpy(o, digits, static_cast<std::size_t>(count));
        o += count;
    } else if (count > decimals) {
        std::memcpy(o, digits, static_cast<std::size_t>(count - decimals));
        o += count - decimals;
        *o++ = '.';
        std::memcpy(o, digits + count - decimals, static_cast<std::size_t>(decimals));
        o += decimals;
    } else {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<std::size_t>(decimals - count));
        o += decimals - count;
        std::memcpy(o, digits, static_cast<std::size_t>(count));
        o += count;
    }
    *length = static_cast<std::size_t>(o - out);
    return true;
}

} // namespace

std::size_t jsonnumber(char *out, double v)
{
    if (!std::isfinite(v)) {
        std::copy_n("null", 4, out);
        return 4;
    }
    std::size_t length;
    if (shortdecimal(out, v, &length))
        return length;
    return static_cast<std::size_t>(std::to_chars(out, out + jsonnumberroom, v).ptr - out);
}

void putjsonnumber(textout *t, double v)
{
    textused(t, jsonnumber(textroom(t, jsonnumberroom), v));
}

void putjsonstring(textout *t, const char *bytes, std::size_t length)
{
    puttext(t, "\"", 1);
    for (std::size_t at = 0; at < length;)
        textused(t, escapeinto(bytes, length, &at, textroom(t, textroomlimit), textroomlimit, jsonplain));
    puttext(t, "\"", 1);
}
