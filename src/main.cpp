// SPDX-License-Identifier: MIT
#include "filter.h"
#include "settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#ifdef __GLIBC__
#include <unistd.h>
#endif

namespace {

#ifdef __GLIBC__
// Writes all of bytes to standard output for the stream that procbox writes
// through, waiting while a non-blocking output is full, where stdio would
// drop the rest of the reply. Any other failure loses the bytes: the host
// owns the pipe, and procbox goes on answering.
ssize_t writewhole(void * /*cookie*/, const char *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(1, bytes + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || (errno != EINTR && !waitedforoutput(1)))
            break;
    }
    return static_cast<ssize_t>(done);
}

// Standard output as a stream whose writes wait when it is non-blocking; the
// C library's own stdout when no such stream can be made.
std::FILE *output()
{
    cookie_io_functions_t functions = {nullptr, writewhole, nullptr, nullptr};
    std::FILE *out = fopencookie(nullptr, "w", functions);
    return out != nullptr ? out : stdout;
}
#else
// The C library's stdout as it is: Windows' _write has no non-blocking mode
// to wait through.
std::FILE *output()
{
    return stdout;
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef SIGPIPE
    // The host owns the pipe. If the reader of our output goes away, the
    // writes fail quietly and procbox keeps reading and answering until its
    // input ends, then exits 0, instead of dying in the middle of a render.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Full buffering whatever standard output is, so that a reply leaves at
    // its flush and not line by line; a larger buffer takes long lines in
    // fewer system calls.
    static char outbuffer[1 << 16];
    std::FILE *out = output();
    std::setvbuf(out, outbuffer, _IOFBF, sizeof outbuffer);

    static boxsettings settings;
    parseoptions(argc, argv, &settings);
    runfilter(settings, 0, out);
    return 0;
}
