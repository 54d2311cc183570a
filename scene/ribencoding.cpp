// SPDX-License-Identifier: MIT
#include "ribencoding.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The exact decimal text of a signed integer over 256 to the power d.
std::size_t fixedtext(std::int64_t value, int d, char *out)
{
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int bits = 8 * d;
    std::uint64_t whole = magnitude >> bits;
    std::uint64_t fraction = magnitude & ((std::uint64_t{1} << bits) - 1);
    int n = std::snprintf(out, 32, "%s%llu", value < 0 ? "-" : "", static_cast<unsigned long long>(whole));
    if (fraction != 0)
        out[n++] = '.';
    // Each step leaves a fraction below 2^bits: ten times it fits easily.
    while (fraction != 0) {
        fraction *= 10;
        out[n++] = static_cast<char>('0' + (fraction >> bits));
        fraction &= (std::uint64_t{1} << bits) - 1;
    }
    return static_cast<std::size_t>(n);
}

} // namespace

std::uint64_t bigendian(const char *p, int n)
{
    std::uint64_t value = 0;
    for (int k = 0; k < n; k++)
        value = value << 8 | static_cast<unsigned char>(p[k]);
    return value;
}

// The encodedshape of the encoded token at p; false when the bytes up to e do not
// hold all of its header.
bool shapeof(const char *p, const char *e, encodedshape *s)
{
    auto b = static_cast<unsigned char>(*p);
    std::ptrdiff_t have = e - p;
    if (b <= 0x8F) {
        *s = {encoded::number, 1, static_cast<std::uint64_t>((b & 3) + 1)};
    } else if (b <= 0x9F) {
        *s = {encoded::text, 1, static_cast<std::uint64_t>(b - 0x90)};
    } else if (b <= 0xA3 || (b >= 0xC8 && b <= 0xCB)) {
        // A string's bytes, or an array's floats, counted in 1 to 4 bytes.
        int l = (b <= 0xA3 ? b - 0xA0 : b - 0xC8) + 1;
        if (have < 1 + l)
            return false;
        std::uint64_t count = bigendian(p + 1, l);
        *s = {b <= 0xA3 ? encoded::text : encoded::floatarray, static_cast<std::size_t>(1 + l),
              b <= 0xA3 ? count : 4 * count};
    } else if (b == 0xA4 || b == 0xA5) {
        *s = {encoded::number, 1, b == 0xA4 ? 4U : 8U};
    } else if (b == 0xA6) {
        *s = {encoded::request, 1, 1};
    } else if (b == 0xCC) {
        *s = {encoded::definerequest, 2, 0};
    } else if (b == 0xCD || b == 0xCE) {
        *s = {encoded::definestring, static_cast<std::size_t>(b - 0xCD + 2), 0};
    } else if (b == 0xCF || b == 0xD0) {
        *s = {encoded::reference, 1, static_cast<std::uint64_t>(b - 0xCF + 1)};
    } else {
        *s = {encoded::reserved, 1, 0};
    }
    return have >= static_cast<std::ptrdiff_t>(s->header);
}

// What the encoded token that starts with the byte b is, for messages.
const char *describe(unsigned char b)
{
    if (b <= 0x8F)
        return (b & 0x0C) == 0 ? "an integer" : "a fixed-point number";
    if (b <= 0xA3)
        return "a string";
    if (b == 0xA4 || b == 0xA5)
        return b == 0xA4 ? "a 32-bit float" : "a 64-bit float";
    if (b == 0xA6)
        return "a request code";
    if (b >= 0xC8 && b <= 0xCB)
        return "an array of floats";
    if (b == 0xCC)
        return "a request definition";
    if (b == 0xCD || b == 0xCE)
        return "a string definition";
    return "a string reference";
}

// The text of the encoded number at p, whose bytes are all there.
std::size_t numbertext(const char *p, char *out)
{
    auto b = static_cast<unsigned char>(*p);
    if (b <= 0x8F) {
        int bytes = (b & 3) + 1;
        int d = (b >> 2) & 3;
        std::uint64_t raw = bigendian(p + 1, bytes);
        // Two's complement in the operand's own width.
        std::uint64_t sign = std::uint64_t{1} << (8 * bytes - 1);
        auto value = static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
        return fixedtext(value, d, out);
    }
    if (b == 0xA4)
        return floattext(p + 1, out);
    std::uint64_t bits = bigendian(p + 1, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<std::size_t>(std::to_chars(out, out + 32, value).ptr - out);
}

std::size_t floattext(const char *bigendian, char *text)
{
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; k++)
        bits = bits << 8 | static_cast<unsigned char>(bigendian[k]);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<std::size_t>(std::to_chars(text, text + 32, value).ptr - text);
}
