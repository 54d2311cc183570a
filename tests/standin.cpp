// SPDX-License-Identifier: MIT
// A procbox that fails, in the way its first word names, for the tests of
// procbox-scene's reports: the same program on every platform.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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
    const char *way = argc > 1 ? argv[1] : "";
    auto is = [&](const char *name) { return std::strcmp(way, name) == 0; };
    if (is("exit3"))
        return 3;
    if (is("hello")) {
        say("Hello\n");
        return 0;
    }
    if (is("silent"))
        sleepforever();
    say("Procedural\n");
    if (is("noread"))
        sleepforever();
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
        if (is("stall"))
            sleepforever();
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
    return 0;
}
