// SPDX-License-Identifier: MIT
// The parse floor: what measuring an ASCII archive must at least cost when
// each number is read. It reads the file through a 64 KiB buffer, as
// procbox-scene's reader does, turns every number of it into a float with
// std::from_chars and keeps their least and greatest: no requests, no
// parameters, no transformation. bench/scene.py times --check against it.
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

char buffer[2 << 16];

bool innumber(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    float least = 0;
    float most = 0;
    long numbers = 0;
    std::size_t kept = 0; // a number cut by the buffer's end, carried to its front
    for (bool last = false; !last;) {
        std::size_t n = std::fread(buffer + kept, 1, 1 << 16, f);
        std::size_t end = kept + n;
        last = n == 0;
        kept = 0;
        for (std::size_t at = 0; at < end;) {
            if (!innumber(buffer[at])) {
                at++;
                continue;
            }
            std::size_t start = at;
            while (at < end && innumber(buffer[at]))
                at++;
            if (at == end && !last && end - start <= (1 << 16)) {
                kept = end - start;
                std::memmove(buffer, buffer + start, kept);
                break;
            }
            float v = 0;
            if (std::from_chars(buffer + start, buffer + at, v).ec == std::errc()) {
                least = numbers == 0 || v < least ? v : least;
                most = numbers == 0 || v > most ? v : most;
                numbers++;
            }
        }
    }
    std::fclose(f);
    std::printf("%ld numbers from %g to %g\n", numbers, static_cast<double>(least), static_cast<double>(most));
    return 0;
}
