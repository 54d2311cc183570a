// SPDX-License-Identifier: MIT
#include "escaping.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes that a message takes as they are.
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

} // namespace

std::size_t escapeinto(const char *bytes, std::size_t length, std::size_t *at, char *out, std::size_t room,
                       const plainbytes &plain)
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

std::size_t jsonstring(char *out, const char *bytes, std::size_t length)
{
    std::size_t at = 0;
    out[0] = '"';
    std::size_t used = 1 + escapeinto(bytes, length, &at, out + 1, 6 * length, jsonplain);
    out[used++] = '"';
    return used;
}

std::string jsonescaped(const char *bytes, std::size_t length)
{
    std::string text(6 * length, '\0');
    std::size_t at = 0;
    text.resize(escapeinto(bytes, length, &at, text.data(), text.size(), jsonplain));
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
