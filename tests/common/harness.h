// SPDX-License-Identifier: MIT
// What the tests and the request-loop fuzzer share: settings made from
// command-line words, input from a string and the bytes that code writes to
// a stream.
#ifndef PROCBOX_HARNESS_H
#define PROCBOX_HARNESS_H

#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Parses words as procbox's command line, its own name put in front.
inline void parsewords(std::vector<const char *> words, boxsettings *settings)
{
    words.insert(words.begin(), "procbox");
    parseoptions(static_cast<int>(words.size()), words.data(), settings);
}

inline boxsettings settingsfor(const std::vector<const char *> &words)
{
    boxsettings settings;
    parsewords(words, &settings);
    return settings;
}

// A temporary file holding bytes, to be read from its start through its
// file descriptor, as the request loop reads; nullptr if none can be made.
inline std::FILE *inputfile(const std::string &bytes)
{
    std::FILE *file = std::tmpfile();
    if (file == nullptr)
        return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    std::rewind(file);
    return file;
}

// Everything that write(out) writes to the stream it is given.
template <typename writer> std::string captured(writer write)
{
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    write(out);
    std::fclose(out);
    std::string bytes(text, size);
    std::free(text);
    return bytes;
}

#endif
