// SPDX-License-Identifier: MIT
#include "filter.h"
#include "settings.h"

#include <climits>
#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
#ifdef SIGPIPE
    // The host owns the pipe. If the reader of our output goes away, the
    // writes fail quietly and procbox keeps reading and answering until its
    // input ends, then exits 0, instead of dying in the middle of a render.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Full buffering whatever standard output is, so that a reply leaves at
    // its flush and not line by line, and room for the longest reply whole,
    // so that stdio never writes part of one by itself: runfilter writes
    // each reply at its end, waiting where stdio would drop bytes. Pages are
    // touched only as long replies reach them.
    static char outbuffer[replylength];
    static_assert(replylength <= INT_MAX, "Windows' setvbuf takes no larger buffer");
    std::setvbuf(stdout, outbuffer, _IOFBF, sizeof outbuffer);

    static boxsettings settings;
    parseoptions(argc, argv, &settings);
    runfilter(settings, 0, stdout);
    return 0;
}
