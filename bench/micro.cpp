// SPDX-License-Identifier: MIT
// Micro-benchmarks of the per-request work: splitting a typical request,
// finding its bound, and writing its box; and of measuring an archive's
// point data.
#include "boxwriter.h"
#include "filter.h"
#include "geometry.h"
#include "settings.h"
#include "tokenize.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

const char request[] = "Procedural \"DelayedReadArchive\" [\"models/tree000042.rib\"] [-1.25 3.5 0 12.75 -0.5 8]\n";

char line[sizeof request];
char *slots[tokenlimit];

// tokenize cuts the line up in place, so every iteration starts from a fresh
// copy; the copy of 88 bytes is part of what is measured.
void BM_tokenize(benchmark::State &state)
{
    for (auto _ : state) {
        std::memcpy(line, request, sizeof request);
        benchmark::DoNotOptimize(tokenize(line, tokenlimit, slots));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations()) * static_cast<long>(sizeof request - 1));
}
BENCHMARK(BM_tokenize);

// The two calls of the request loop: the line, then its fourth token.
void BM_findbound(benchmark::State &state)
{
    for (auto _ : state) {
        std::memcpy(line, request, sizeof request);
        int count = tokenize(line, tokenlimit, slots);
        if (count >= 4)
            count = tokenize(slots[3], tokenlimit, slots);
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations()) * static_cast<long>(sizeof request - 1));
}
BENCHMARK(BM_findbound);

const char *const bound[6] = {"-1.25", "3.5", "0", "12.75", "-0.5", "8"};

const char *const defaultwords[] = {"procbox"};
// clang-format off
const char *const allwords[] = {
    "procbox",
    "linewidth", "0.01", "linecolor", "1", "0", "0",
    "cornerwidth", "0.05", "cornercolor", "0.5", "0.5", "0.5",
    "boxalpha", "0.25", "boxcolor", "0", "0", "1"};
// clang-format on

// Into a stream on /dev/null with procbox's own buffer size, so that the
// stream's flushes cost what they cost procbox when its buffer fills.
void writeboxes(benchmark::State &state, const char *const *words, int count)
{
    boxsettings settings;
    parseoptions(count, words, &settings);
    static boxtext box;
    preparebox(settings, &box);
    std::FILE *out = std::fopen("/dev/null", "w");
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    long before = std::ftell(out);
    writebox(box, bound, out);
    long size = std::ftell(out) - before;
    for (auto _ : state)
        writebox(box, bound, out);
    std::fclose(out);
    state.SetBytesProcessed(static_cast<long>(state.iterations()) * size);
}

void BM_writebox_defaults(benchmark::State &state)
{
    writeboxes(state, defaultwords, static_cast<int>(std::size(defaultwords)));
}
BENCHMARK(BM_writebox_defaults);

void BM_writebox_allelements(benchmark::State &state)
{
    writeboxes(state, allwords, static_cast<int>(std::size(allwords)));
}
BENCHMARK(BM_writebox_allelements);

// A "P" array of 30,000 numbers written as an exporter writes them, and
// its tokens as the reader hands them out, white space left out.
struct pointdata {
    std::string text;
    std::vector<ribtoken> tokens;
    pointdata()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> coordinate(-100, 100);
        std::vector<std::size_t> starts;
        text = "\"P\" [";
        for (int i = 0; i < 30000; i++) {
            char number[32];
            int n = std::snprintf(number, sizeof number, "%.7g ", coordinate(rng));
            starts.push_back(text.size());
            text.append(number, static_cast<std::size_t>(n));
        }
        text += "]";
        tokens.push_back(token(tokenkind::string, 1, 1));
        tokens.push_back(token(tokenkind::arraystart, text.find('['), 0));
        for (std::size_t start : starts)
            tokens.push_back(token(tokenkind::word, start, text.find(' ', start) - start));
        tokens.push_back(token(tokenkind::arrayend, text.size() - 1, 0));
    }
    ribtoken token(tokenkind kind, std::size_t at, std::size_t length) const
    {
        ribtoken t{};
        t.kind = kind;
        t.bytes = t.text = text.data() + at;
        t.length = t.textlength = length;
        return t;
    }
};

// The same numbers as one encoded array of big-endian floats.
struct floatdata {
    std::string bytes;
    ribtoken tokens[2] = {};
    floatdata()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> coordinate(-100, 100);
        for (int i = 0; i < 30000; i++) {
            float f = coordinate(rng);
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            for (int b = 24; b >= 0; b -= 8)
                bytes += static_cast<char>((bits >> b) & 0xFF);
        }
        tokens[0].kind = tokenkind::string;
        tokens[0].text = "P";
        tokens[0].textlength = 1;
        tokens[1].kind = tokenkind::floats;
        tokens[1].text = bytes.data();
        tokens[1].textlength = bytes.size();
        tokens[1].count = bytes.size() / 4;
    }
};

// The bytes of point text measured per second, under one sample of the
// CTM, the identity or a turn, or under two.
template <class data>
void measurepoints(benchmark::State &state, const data &d, std::size_t size, const std::vector<matrix> &samples)
{
    primitivecontext context;
    context.samples = samples.data();
    context.count = static_cast<int>(samples.size());
    static primitivemeasure m;
    for (auto _ : state) {
        extent6 extent{};
        primitivenotes notes{};
        beginprimitive(&m, primitivekind::polygon, context);
        for (const ribtoken &t : d.tokens)
            primitivetoken(&m, t);
        endprimitive(&m, &extent, &notes);
        benchmark::DoNotOptimize(extent);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

const pointdata points;
const floatdata encodedpoints;

void BM_measurepoints_identity(benchmark::State &state)
{
    measurepoints(state, points, points.text.size(), {identitymatrix()});
}
BENCHMARK(BM_measurepoints_identity);

void BM_measurepoints_turned(benchmark::State &state)
{
    measurepoints(state, points, points.text.size(), {rotatematrix(30, 1, 2, 3)});
}
BENCHMARK(BM_measurepoints_turned);

void BM_measurepoints_twosamples(benchmark::State &state)
{
    measurepoints(state, points, points.text.size(), {rotatematrix(30, 1, 2, 3), translatematrix(1, 2, 3)});
}
BENCHMARK(BM_measurepoints_twosamples);

// Bytes of the encoded array per second.
void BM_measurepoints_encoded(benchmark::State &state)
{
    measurepoints(state, encodedpoints, encodedpoints.bytes.size(), {rotatematrix(30, 1, 2, 3)});
}
BENCHMARK(BM_measurepoints_encoded);

} // namespace

BENCHMARK_MAIN();
