// SPDX-License-Identifier: MIT
// The files that a fuzzer writes in a folder of its own, for the code it
// drives to read.
#ifndef PROCBOX_FUZZ_OWNFILES_H
#define PROCBOX_FUZZ_OWNFILES_H

#include "check.h"

#include <cstddef>
#include <cstdio>
#include <string>

// Writes the file at path whole, made new or over what it held.
inline void writeown(const std::string &path, const char *bytes, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    require(f != nullptr, "a file of the fuzzer's own can be written");
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

#endif
