// SPDX-License-Identifier: MIT
#include "ribencoding.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Narrows each int field to the unsigned char that encodedcode stores, so that each table row
// below fits on one line.
constexpr encodedcode row(coderole role, int operand, int countbytes, int unit, const char *name)
{
    return {role, static_cast<unsigned char>(operand), static_cast<unsigned char>(countbytes),
            static_cast<unsigned char>(unit), name};
}

// The RIB binary encoding's table of first bytes, in octal as it is
// written: 0200 + 4d + w is a number of w + 1 bytes, the last d of them
// after the point; 0220 + n a string of n bytes; 0240 + l a string whose
// length takes l + 1 bytes; 0310 + l likewise an array of floats.
constexpr struct codetable {
    encodedcode of[256];
    // Value-initializing of first leaves no row unset before the loops fill every byte from 0x00
    // to 0xFF, all at compile time.
    constexpr codetable() : of{}
    {
        for (int b = 0; b < 0x80; b++)
            of[b] = row(coderole::reserved, 0, 0, 0, "text");
        for (int b = 0x80; b <= 0x8F; b++)
            of[b] = row(coderole::number, (b & 3) + 1, 0, 0, (b & 0x0C) == 0 ? "an integer" : "a fixed-point number");
        for (int b = 0x90; b <= 0x9F; b++)
            of[b] = row(coderole::string, b - 0x90, 0, 1, "a string");
        for (int b = 0xA0; b <= 0xA3; b++)
            of[b] = row(coderole::string, 0, b - 0xA0 + 1, 1, "a string");
        of[0xA4] = row(coderole::number, 4, 0, 0, "a 32-bit float");
        of[0xA5] = row(coderole::number, 8, 0, 0, "a 64-bit float");
        of[0xA6] = row(coderole::request, 1, 0, 0, "a request code");
        for (int b = 0xA7; b <= 0xC7; b++)
            of[b] = row(coderole::reserved, 0, 0, 0, "a reserved code");
        for (int b = 0xC8; b <= 0xCB; b++)
            of[b] = row(coderole::floats, 0, b - 0xC8 + 1, 4, "an array of floats");
        of[0xCC] = row(coderole::definerequest, 1, 0, 0, "a request definition");
        of[0xCD] = row(coderole::definestring, 1, 0, 0, "a string definition");
        of[0xCE] = row(coderole::definestring, 2, 0, 0, "a string definition");
        of[0xCF] = row(coderole::stringref, 1, 0, 0, "a string reference");
        of[0xD0] = row(coderole::stringref, 2, 0, 0, "a string reference");
        for (int b = 0xD1; b <= 0xFF; b++)
            of[b] = row(coderole::reserved, 0, 0, 0, "a reserved code");
    }
} table;

// Takes up to 8 bytes; more would shift the first ones out of the 64-bit value.
std::uint64_t bigendian(const char *p, int n)
{
    std::uint64_t value = 0;
    for (int k = 0; k < n; k++)
        value = value << 8 | static_cast<unsigned char>(p[k]);
    return value;
}

// The exact decimal text of a signed integer over 256 to the power d.
std::size_t fixedtext(std::int64_t value, int d, char *out)
{
    // Negating in unsigned arithmetic keeps the most negative value from overflowing.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int bits = 8 * d;
    std::uint64_t whole = magnitude >> bits;
    std::uint64_t fraction = magnitude & ((std::uint64_t{1} << bits) - 1);
    // The whole part is written first, with its sign, even when it is 0.
    int n = std::snprintf(out, 32, "%s%llu", value < 0 ? "-" : "", static_cast<unsigned long long>(whole));
    if (fraction != 0)
        out[n++] = '.';
    // Each step leaves a fraction below 2^bits: ten times it fits easily.
    while (fraction != 0) {
        // Each step multiplies the binary fraction by ten and takes the digit above the point:
        // -384 with d = 1 gives whole 1 and fraction 128, then 1280 >> 8 = 5 with nothing left, so
        // "-1.5".
        fraction *= 10;
        out[n++] = static_cast<char>('0' + (fraction >> bits));
        fraction &= (std::uint64_t{1} << bits) - 1;
    }
    return static_cast<std::size_t>(n);
}

std::size_t numbertext(const char *p, char *out)
{
    auto b = static_cast<unsigned char>(*p);
    if (b <= 0x8F) {
        int bytes = (b & 3) + 1;
        int d = (b >> 2) & 3;
        std::uint64_t raw = bigendian(p + 1, bytes);
        // Two's complement in the operand's own width.
        std::uint64_t sign = std::uint64_t{1} << (8 * bytes - 1);
        // With one byte, raw 0xFF gives 0x7F - 0x80 = -1, while raw 0x7F gives 0xFF - 0x80 = 127.
        auto value = static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
        return fixedtext(value, d, out);
    }
    if (b == 0xA4)
        return floattext(p + 1, out);
    // Only 0xA4 and 0xA5 are numbers above 0x8F, so this is the 8-byte double, its bits moved by
    // memcpy.
    std::uint64_t bits = bigendian(p + 1, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<std::size_t>(std::to_chars(out, out + numberroom, value).ptr - out);
}

} // namespace

const encodedcode &codeof(char first)
{
    // The cast sends bytes from 0x80 up to rows 128 to 255 whether char is signed or not.
    return table.of[static_cast<unsigned char>(first)];
}

bool sizeofencoded(const char *p, const char *e, encodedsize *size)
{
    const encodedcode &c = codeof(*p);
    std::ptrdiff_t have = e - p;
    switch (c.role) {
    case coderole::definerequest:
    case coderole::definestring:
        *size = {std::size_t{1} + c.operand, 0};
        break;
    case coderole::reserved:
        *size = {1, 0};
        break;
    default:
        // Numbers, short strings, request codes and string references carry their size in the row
        // itself.
        if (c.countbytes == 0) {
            *size = {1, c.operand};
            break;
        }
        // The count must be present before it can be read; otherwise the caller has to supply more
        // bytes.
        if (have < 1 + c.countbytes)
            return false;
        *size = {std::size_t{1} + c.countbytes, c.unit * bigendian(p + 1, c.countbytes)};
        break;
    }
    // Only the head is checked against e; whether the body is all there is left to the caller.
    return have >= static_cast<std::ptrdiff_t>(size->head);
}

void decodeencoded(const char *p, const encodedsize &size, char *number, decoded *out)
{
    const encodedcode &c = codeof(*p);
    *out = {p + size.head, static_cast<std::size_t>(size.body), 0, 0};
    switch (c.role) {
    case coderole::number:
        out->text = number;
        out->length = numbertext(p, number);
        return;
    case coderole::floats:
        out->count = size.body / 4;
        return;
    case coderole::request:
    case coderole::stringref:
    case coderole::definerequest:
    case coderole::definestring:
        // A definition's code or id is in its head: its body is empty.
        out->code = static_cast<unsigned>(bigendian(p + 1, c.operand));
        return;
    default:
        return;
    }
}

float floatvalue(const char *bigendian4)
{
    // memcpy turns the bits into a float without reading one type through another.
    auto bits = static_cast<std::uint32_t>(bigendian(bigendian4, 4));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::size_t floattext(const char *bigendian4, char *text)
{
    return static_cast<std::size_t>(std::to_chars(text, text + numberroom, floatvalue(bigendian4)).ptr - text);
}
