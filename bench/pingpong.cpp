// SPDX-License-Identifier: MIT
// Round-trip latency as a host that waits sees it: send one request, read
// until its reply's 0xFF byte, send the next. Two responders run side by
// side and take turns request by request (in swapped order every other
// round), so that both meet the same load on a shared machine.
//
// usage: procbox_pingpong REQUESTS ROUNDS -- PROGRAM [WORD...] -- PROGRAM [WORD...]
// Prints, for each program, the median and the 99th percentile in
// microseconds. The requests are the lines of the file REQUESTS, in turn.
#include "exchange.h"

#include <sched.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The exchange with each responder is procbox-scene's, in strict turns.
struct responder {
    std::vector<const char *> words;
    std::unique_ptr<procboxchild> child = std::make_unique<procboxchild>();
    std::vector<double> trips;
};

std::string reply;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

bool trip(responder &r, const std::string &request, bool keep)
{
    double t0 = now();
    if (!askprocbox(r.child.get(), request, &reply)) {
        std::fprintf(stderr, "%s: %s\n", r.words[0], r.child->why);
        return false;
    }
    if (keep)
        r.trips.push_back(now() - t0);
    return true;
}

double percentile(std::vector<double> &v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<responder> responders;
    for (int i = 3; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0)
            responders.emplace_back();
        else if (!responders.empty())
            responders.back().words.push_back(argv[i]);
    }
    if (argc < 3 || responders.size() != 2 || responders[0].words.empty() || responders[1].words.empty()) {
        std::fprintf(stderr, "usage: %s REQUESTS ROUNDS -- PROGRAM [WORD...] -- PROGRAM [WORD...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> requests;
    std::ifstream file(argv[1]);
    for (std::string line; std::getline(file, line);)
        requests.push_back(line + "\n");
    long rounds = std::atol(argv[2]);
    if (requests.empty() || rounds < 1) {
        std::fprintf(stderr, "no requests or no rounds\n");
        return 2;
    }

    // All three processes on one core: on a shared machine a responder that
    // lands on a core busy with other work waits out time slices there, and
    // which responder that is would decide the comparison.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(sched_getcpu(), &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
    for (responder &r : responders) {
        r.words.push_back(nullptr);
        if (!startprocbox(r.child.get(), r.words.data(), 30)) {
            std::fprintf(stderr, "%s\n", r.child->why);
            return 1;
        }
    }
    // The first rounds only warm the caches and the scheduler up.
    long warmup = std::min(rounds / 10 + 1, 1000L);
    for (long i = 0; i < warmup + rounds; i++) {
        const std::string &request = requests[static_cast<std::size_t>(i) % requests.size()];
        for (int k = 0; k < 2; k++)
            if (!trip(responders[static_cast<std::size_t>((i + k) % 2)], request, i >= warmup))
                return 1;
    }
    for (responder &r : responders) {
        endinput(r.child.get());
        awaitexit(r.child.get());
    }
    for (responder &r : responders) {
        const char *name = std::strrchr(r.words[0], '/');
        std::printf("%s median %.2f p99 %.2f\n", name ? name + 1 : r.words[0], percentile(r.trips, 0.5),
                    percentile(r.trips, 0.99));
    }
    return 0;
}
