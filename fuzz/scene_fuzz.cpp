// SPDX-License-Identifier: MIT
// Runs procbox-scene's whole reading over arbitrary bytes, ASCII and binary
// RIB, procbox played by a stand-in in process, and checks its promises:
// every input ends, either copied or with a message at the first bytes that
// cannot be read; each box stands where the stand-in put it; and with the
// boxes cut out the output is the input up to there. The first byte
// chooses the stand-in's draws and the size of the pieces read.
#include "check.h"
#include "scenecheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

// One input file and one output file for the whole run.
std::FILE *infile;
std::FILE *outfile;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (infile == nullptr) {
        infile = std::tmpfile();
        outfile = std::tmpfile();
        require(infile != nullptr && outfile != nullptr, "temporary files can be made");
    }
    unsigned first = data[0];
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The boxes are told apart from the text by their mark.
    if (text.find(standinmark) != std::string::npos)
        return 0;
    std::rewind(infile);
    require(ftruncate(fileno(infile), 0) == 0 && ftruncate(fileno(outfile), 0) == 0, "the files can be emptied");
    std::fwrite(text.data(), 1, text.size(), infile);
    std::fflush(infile);

    standinstate answers{std::mt19937(first), "", false};
    procboxchild procbox;
    startstandin(&procbox, standinanswers, &answers);
    std::size_t piece = (first & 7) == 0 ? SIZE_MAX : first & 7;
    sceneresult r = boxfile(infile, outfile, &procbox, piece);

    require(!answers.wrongline, "procbox is sent only lines of a bound, whole and framed");
    // Text that starts as gzip does is unpacked: it must end, copied or
    // with a message.
    if (text.rfind("\x1F\x8B", 0) == 0) {
        require(r.end == copied || (r.end == faulted && !r.why.empty()), "gzip data ends, copied or reported");
        return 0;
    }
    std::size_t end = textend(text, r);
    require(end != std::string::npos, "the run ends copied, or at binary RIB it cannot read");
    require(end <= text.size(), "a fault lies within the text");
    require(occurrences(r.out, standinmark) == static_cast<std::size_t>(r.counts.boxed), "one box for each boxed");
    require(cutboxes(r.out, text.substr(0, end), standinmark, standinmark, lineendof(text)) == text.substr(0, end),
            "with the boxes cut out, the output is the input");
    return 0;
}
