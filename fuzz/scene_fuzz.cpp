// SPDX-License-Identifier: MIT
// Runs procbox-scene's whole reading over arbitrary bytes, ASCII and binary
// RIB, procbox played by a stand-in in process, and checks its promises:
// every input ends, either copied or with a message at the first bytes that
// cannot be read; each box stands where the stand-in put it; and with the
// boxes cut out the output is the input up to there. The first byte
// chooses the stand-in's draws, the size of the pieces read, and whether
// the scene's state is followed as well, for a report and a preview, in a
// folder of the fuzzer's own where part.rib and self.rib can be read in
// place.
#include "check.h"
#include "follow.h"
#include "preview.h"
#include "report.h"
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
follower state;
char folder[] = "/tmp/procbox-fuzz-XXXXXX";
std::string reportpath, previewpath;

// A folder of the fuzzer's own, where scenes find the files they read in
// place: one that places a procedural, one that reads itself.
void makefolder()
{
    require(mkdtemp(folder) != nullptr, "a folder of the fuzzer's own");
    std::string path = folder;
    reportpath = path + "/report.json";
    previewpath = path + "/view.svg";
    std::FILE *part = std::fopen((path + "/part.rib").c_str(), "w");
    std::FILE *self = std::fopen((path + "/self.rib").c_str(), "w");
    require(part != nullptr && self != nullptr, "files to read in place");
    std::fputs("AttributeBegin\nTranslate 1 0 0\nProcedural \"a\" [] [0 1 0 1 0 1]\nAttributeEnd\n", part);
    std::fputs("Procedural \"a\" [] [0 1 0 1 0 1]\nReadArchive \"self.rib\"\n", self);
    std::fclose(part);
    std::fclose(self);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (infile == nullptr) {
        infile = std::tmpfile();
        outfile = std::tmpfile();
        require(infile != nullptr && outfile != nullptr, "temporary files can be made");
        makefolder();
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
    // A scene that names no path beyond the fuzzer's folder: never a file
    // of the machine's.
    bool following = (first & 8) != 0 && text.find('/') == std::string::npos;
    report rep;
    preview pics;
    tokenconsumer follows{};
    if (following) {
        require(openreport(&rep, reportpath.c_str()), "a report can be made");
        startpreview(&pics, previewpath.c_str());
        state.consumercount = 0;
        addconsumer(&state, reportconsumer(&rep));
        addconsumer(&state, previewconsumer(&pics));
        state.searchfolder = folder;
        state.quiet = true;
        // Each input is a run of its own, with the run's budget of replays.
        state.replayed = 0;
        startfollowing(&state, "text");
        follows = followtokens(&state);
    }
    sceneresult r = boxfile(infile, outfile, &procbox, piece, following ? &follows : nullptr);
    if (following) {
        endfollowing(&state);
        require(closereport(&rep), "the report is written");
        endpreview(&pics);
    }

    require(!answers.wrongline, "procbox is sent only lines of a bound, whole and framed");
    // Text that starts as gzip does is unpacked: it must end, copied or
    // with a message.
    if (text.rfind("\x1F\x8B", 0) == 0) {
        require(r.end == sceneend::copied || (r.end == sceneend::faulted && !r.why.empty()),
                "gzip data ends, copied or reported");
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
