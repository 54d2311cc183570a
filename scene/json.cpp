// SPDX-License-Identifier: MIT
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The bytes that JSON takes as they are: printable ASCII but the quote and
// the backslash; and those that a message takes as they are.
constexpr plainbytes jsonplain("\"\\");
constexpr plainbytes terminalplain("");

// Writes the JSON text of the piece of the string at p: a valid UTF-8
// sequence, or one byte. Returns how many input bytes it took; *written
// says how many bytes went to out, at most 6.
std::size_t escapepiece(const unsigned char *p, std::size_t length, char *out, std::size_t *written)
{
    static const char hex[] = "0123456789abcdef";
    unsigned char c = *p;
    const char *shortform = nullptr;
    switch (c) {
    case '"':
        shortform = "\\\"";
        break;
    case '\\':
        shortform = "\\\\";
        break;
    case '\b':
        shortform = "\\b";
        break;
    case '\f':
        shortform = "\\f";
        break;
    case '\n':
        shortform = "\\n";
        break;
    case '\r':
        shortform = "\\r";
        break;
    case '\t':
        shortform = "\\t";
        break;
    default:
        break;
    }
    if (shortform != nullptr) {
        std::memcpy(out, shortform, 2);
        *written = 2;
        return 1;
    }
    int sequence = c < 0x20 ? 0 : utf8sequence(p, length);
    if (sequence == 2 && c == 0xC2 && p[1] < 0xA0) {
        // A C1 control, U+0080 to U+009F: its code is the second byte.
        const char escape[6] = {'\\', 'u', '0', '0', hex[p[1] >> 4], hex[p[1] & 15]};
        std::copy_n(escape, 6, out);
        *written = 6;
        return 2;
    }
    if (sequence > 0) {
        std::memcpy(out, p, static_cast<std::size_t>(sequence));
        *written = static_cast<std::size_t>(sequence);
        return static_cast<std::size_t>(sequence);
    }
    // A control byte, or one that is not valid UTF-8: the latter read back
    // as the Latin-1 character of the byte, so that a file name in another
    // encoding stays readable and its bytes can be had again.
    const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    std::copy_n(escape, 6, out);
    *written = 6;
    return 1;
}

// Escapes the string's bytes from *at on into out, while a piece still
// fits in room, those of plain as they are; returns how many bytes it
// wrote and moves *at past them.
std::size_t escapeinto(const char *bytes, std::size_t length, std::size_t *at, char *out, std::size_t room,
                       const plainbytes &plain = jsonplain)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t used = 0;
    std::size_t written;
    while (*at < length && room - used >= 6) {
        // A run of the bytes JSON takes as they are, most of any name, goes
        // in one copy.
        std::size_t most = std::min(length - *at, room - used);
        std::size_t run = 0;
        while (run < most && plain.is[p[*at + run]])
            run++;
        std::memcpy(out + used, p + *at, run);
        used += run;
        *at += run;
        if (*at == length || room - used < 6)
            break;
        *at += escapepiece(p + *at, length - *at, out + used, &written);
        used += written;
    }
    return used;
}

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

std::size_t jsonstring(char *out, const char *bytes, std::size_t length)
{
    std::size_t at = 0;
    out[0] = '"';
    std::size_t used = 1 + escapeinto(bytes, length, &at, out + 1, 6 * length);
    out[used++] = '"';
    return used;
}

void putjsonstring(textout *t, const char *bytes, std::size_t length)
{
    puttext(t, "\"", 1);
    for (std::size_t at = 0; at < length;)
        textused(t, escapeinto(bytes, length, &at, textroom(t, textroomlimit), textroomlimit));
    puttext(t, "\"", 1);
}

std::string jsonescaped(const char *bytes, std::size_t length)
{
    std::string text(6 * length, '\0');
    std::size_t at = 0;
    text.resize(escapeinto(bytes, length, &at, text.data(), text.size()));
    return text;
}

std::string jsonquoted(const char *bytes, std::size_t length)
{
    return "\"" + jsonescaped(bytes, length) + "\"";
}

std::string terminaltext(const std::string &text)
{
    std::string shown(6 * text.size(), '\0');
    std::size_t at = 0;
    shown.resize(escapeinto(text.data(), text.size(), &at, shown.data(), shown.size(), terminalplain));
    return shown;
}

int utf8sequence(const unsigned char *p, std::size_t length)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int n;
    // The second byte's range.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;  // not overlong
        high = c == 0xED ? 0x9F : 0xBF; // not a surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;  // not overlong
        high = c == 0xF4 ? 0x8F : 0xBF; // not past U+10FFFF
    } else {
        return 0;
    }
    if (length < static_cast<std::size_t>(n) || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}
