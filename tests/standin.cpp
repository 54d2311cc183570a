// SPDX-License-Identifier: MIT
// A procbox that fails, in the way its second word names, for the tests of
// procbox-scene's reports: the same program on every platform. The first is
// surface, since procbox-scene passes on procbox's keywords alone.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void sleepforever()
{
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::exit(0);
}

void say(const char *bytes)
{
    std::fputs(bytes, stdout);
    std::fflush(stdout);
}

// Writes each byte on its own, a little apart: a reply that trickles.
void trickle(const char *bytes)
{
    for (const char *p = bytes; *p != '\0'; p++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::putchar(*p);
        std::fflush(stdout);
    }
}

#ifndef _WIN32
// Leaves a process behind that holds our standard output open for a few
// seconds, its standard error let go.
void leavegrandchild()
{
    if (fork() == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        _exit(0);
    }
}
#endif

bool readline()
{
    char line[1 << 16];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    const char *way = argc > 2 ? argv[2] : "";
    auto is = [&](const char *name) { return std::strcmp(way, name) == 0; };
    if (is("exit3"))
        return 3;
    if (is("hello")) {
        say("Hello\n");
        return 0;
    }
    if (is("silent"))
        sleepforever();
    // Closed before the greeting, so that every line sent finds it closed.
    if (is("closein"))
        std::fclose(stdin);
    say("Procedural\n");
    if (is("noread") || is("closein"))
        sleepforever();
    if (is("greetexit"))
        return 0;
    if (is("stallpid")) {
        std::fprintf(stderr, "pid %d\n", static_cast<int>(getpid()));
        std::fflush(stderr);
    }
    int answered = 0;
    while (readline()) {
        if (is("midreply")) {
            say("Attr");
            return 0;
        }
#ifdef SIGKILL
        if (is("killed"))
            std::raise(SIGKILL);
#endif
        if (is("stall") || is("stallpid"))
            sleepforever();
        if (is("trickle")) {
            trickle("xxxxxxxx\xFF");
            continue;
        }
        if (is("pastend")) {
            say("\xFFmore");
            sleepforever();
        }
        if (answered == 10 && is("tenstall"))
            sleepforever();
        if (answered == 10 && is("tenexit"))
            return 0;
        say(is("twice") ? "\xFF\xFF" : "x\xFF");
        answered++;
    }
    if (is("fail4"))
        return 4;
    if (is("nostop"))
        sleepforever();
#ifndef _WIN32
    if (is("grandchild"))
        leavegrandchild();
#endif
    return 0;
}
