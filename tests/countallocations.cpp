// SPDX-License-Identifier: MIT
// Preloaded (LD_PRELOAD) into a whole run of procbox by the allocation
// test: counts the heap allocations the process makes, from before main to
// its exit, and writes the count to the file that PROCBOX_ALLOCATIONS names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
// From the library's loading on, before the program's own initialization.
bool counting = true;
long allocations;
} // namespace

#include "countingallocator.h"

// Runs as the process exits, after main has returned.
__attribute__((destructor)) static void writecount()
{
    const char *path = std::getenv("PROCBOX_ALLOCATIONS");
    if (path == nullptr)
        return;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%ld\n", allocations);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write(fd, text, static_cast<std::size_t>(length)) != length)
        unlink(path);
    close(fd);
}
