// SPDX-License-Identifier: MIT
// Names as procbox-scene shows them, in its messages and its report alike:
// escaped as a JSON string escapes them, so that a line feed or an escape
// sequence in a scene's names never reaches the terminal, and a name reads
// the same in a warning as in the report.
#ifndef PROCBOX_SCENE_ESCAPING_H
#define PROCBOX_SCENE_ESCAPING_H

#include <cstddef>
#include <string>

// Room for the string of length bytes, its quotes included.
constexpr std::size_t jsonstringroom(std::size_t length)
{
    return 6 * length + 2;
}

// Writes the bytes as a quoted JSON string to out (jsonstringroom bytes);
// returns its length. Valid UTF-8 passes through as it is but for control
// characters, C1's (U+0080 to U+009F) among them, which a terminal may
// act on; a byte that is not part of valid UTF-8 is written \u00XX of its
// value.
std::size_t jsonstring(char *out, const char *bytes, std::size_t length);

// The ellipsis, U+2026, that ends a name cut short, wherever it is shown.
constexpr char cutmark[] = "\xE2\x80\xA6";

// A name as messages show it, escaped as the report writes it but
// without the quotes: a line feed or an escape sequence in a scene's names
// never reaches the terminal.
std::string jsonescaped(const char *bytes, std::size_t length);
// The same, quotes included.
std::string jsonquoted(const char *bytes, std::size_t length);

// A message's text for the terminal: control characters and bytes that
// are not UTF-8 escaped as the report escapes them, quotes and
// backslashes left as they are.
std::string terminaltext(const std::string &text);

// Which bytes a text format takes as they are: printable ASCII but for
// the marks given.
struct plainbytes {
    bool is[256];
    constexpr explicit plainbytes(const char *marks) : is()
    {
        for (int c = 0x20; c < 0x7F; c++)
            is[c] = true;
        for (; *marks != '\0'; marks++)
            is[static_cast<unsigned char>(*marks)] = false;
    }
};

// The length of the valid UTF-8 sequence that starts at p, of at most
// length bytes: 1 to 4, or 0 when no valid sequence starts there (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
int utf8sequence(const unsigned char *p, std::size_t length);

// The bytes that JSON takes as they are: printable ASCII but the quote and
// the backslash.
constexpr plainbytes jsonplain("\"\\");

// Escapes the string's bytes from *at on into out, while a piece still
// fits in room, those of plain as they are; returns how many bytes it
// wrote and moves *at past them.
std::size_t escapeinto(const char *bytes, std::size_t length, std::size_t *at, char *out, std::size_t room,
                       const plainbytes &plain);

#endif
