// SPDX-License-Identifier: MIT
// The bytes that the end-to-end tests expect of a Windows program: with
// PROCBOX_TEXTMODE=windows, what a C library's text mode makes of the line
// feeds it writes.
#ifndef PROCBOX_TESTS_TEXTMODE_H
#define PROCBOX_TESTS_TEXTMODE_H

#include <cstdlib>
#include <string>

inline bool windowstext()
{
    const char *mode = std::getenv("PROCBOX_TEXTMODE");
    return mode != nullptr && std::string(mode) == "windows";
}

// Every line feed of text as it leaves a stream in CR LF text mode.
inline std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// What a program's plain line feeds become on the way out.
inline std::string text(const std::string &bytes)
{
    return windowstext() ? crlf(bytes) : bytes;
}

#endif
