// SPDX-License-Identifier: MIT
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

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
// fits in room; returns how many bytes it wrote and moves *at past them.
std::size_t escapeinto(const char *bytes, std::size_t length, std::size_t *at, char *out, std::size_t room)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t used = 0;
    std::size_t written;
    while (*at < length && room - used >= 6) {
        *at += escapepiece(p + *at, length - *at, out + used, &written);
        used += written;
    }
    return used;
}

} // namespace

std::size_t jsonnumber(char *out, double v)
{
    if (!std::isfinite(v)) {
        std::copy_n("null", 4, out);
        return 4;
    }
    return static_cast<std::size_t>(std::to_chars(out, out + jsonnumberroom, v).ptr - out);
}

void writejsonnumber(std::FILE *f, double v)
{
    char text[jsonnumberroom];
    std::fwrite(text, 1, jsonnumber(text, v), f);
}

std::size_t jsonstring(char *out, const char *bytes, std::size_t length)
{
    std::size_t at = 0;
    out[0] = '"';
    std::size_t used = 1 + escapeinto(bytes, length, &at, out + 1, 6 * length);
    out[used++] = '"';
    return used;
}

void writejsonstring(std::FILE *f, const char *bytes, std::size_t length)
{
    char text[4096];
    std::fputc('"', f);
    for (std::size_t at = 0; at < length;)
        std::fwrite(text, 1, escapeinto(bytes, length, &at, text, sizeof text), f);
    std::fputc('"', f);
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
