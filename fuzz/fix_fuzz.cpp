// SPDX-License-Identifier: MIT
// Mends arbitrary bytes as a scene with --fix's pipeline, the follower,
// the measure of the archives it names and the fix writer, and checks its
// promises: a scene read whole in which no bound is mended is written back
// byte for byte, and the mended scene mended again is the same bytes, with
// nothing mended. The scene lies in a folder of the fuzzer's own, beside
// archives that it may name: one of geometry, one that reads the scene.
#include "archives.h"
#include "check.h"
#include "diagnostics.h"
#include "fixwriter.h"
#include "follow.h"
#include "ownfiles.h"
#include "ribinput.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

char folder[] = "/tmp/procbox-fix-XXXXXX";
std::string scenepath;
std::FILE *nowhere = nullptr;

void makefolder()
{
    require(mkdtemp(folder) != nullptr, "a folder of the fuzzer's own");
    std::string path = folder;
    scenepath = path + "/scene.rib";
    const char a[] = "Polygon \"P\" [-1 0 -1  1 0 -1  1 5.2 1  -1 0 1]\n";
    const char back[] = "ReadArchive \"scene.rib\"\nSphere 0.1 -0.1 0.1 360\n";
    writeown(path + "/a.rib", a, sizeof a - 1);
    writeown(path + "/back.rib", back, sizeof back - 1);
    nowhere = std::fopen("/dev/null", "w");
    require(nowhere != nullptr, "the null device opens");
}

// Every part of a run, allocated once: each run starts them again.
struct fixrun {
    follower state;
    archives measured;
    checker check;
    fixer fixes;
    fixsink sink;
};

// The scene at path mended under mode: its bytes, whether it was read
// whole, and how many bounds were mended.
std::string mend(fixrun *r, const std::string &path, fixmode mode, bool *whole, long *mended)
{
    r->state.consumercount = 0;
    r->state.searchfolder = folder;
    r->state.quiet = true;
    r->check = checker{};
    r->check.out = nowhere;
    startarchives(&r->measured, folder, true);
    r->state.measurer = archivesmeasurer(&r->measured);
    startfixer(&r->fixes, mode, &r->state, &r->check);
    addconsumer(&r->state, fixconsumer(&r->fixes));
    std::FILE *out = std::tmpfile();
    require(out != nullptr, "a temporary file for the mended scene");
    std::unique_ptr<ribinput> input(new ribinput);
    require(openinput(input.get(), path.c_str()), "the scene opens");
    startsink(&r->sink, out, false);
    startfollowing(&r->state, input->name);
    std::string why;
    *whole = fixscene(&r->fixes, input.get(), &r->sink, &why);
    endfollowing(&r->state);
    require(endsink(&r->sink), "the mended scene is written");
    *mended = r->fixes.filemended;
    std::string bytes;
    std::rewind(out);
    char piece[4096];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, out)) > 0;)
        bytes.append(piece, n);
    std::fclose(out);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static std::unique_ptr<fixrun> run(new fixrun);
    std::string text(reinterpret_cast<const char *>(data), size);
    // A scene that names no path beyond the fuzzer's folder.
    if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos)
        return 0;
    if (scenepath.empty())
        makefolder();
    writeown(scenepath, text.data(), text.size());
    fixmode mode = size % 2 == 0 ? fixmode::losing : fixmode::all;
    bool whole = false;
    long mended = 0;
    std::string once = mend(run.get(), scenepath, mode, &whole, &mended);
    if (!whole)
        return 0;
    require(mended > 0 || once == text, "a scene with nothing mended is written back byte for byte");
    if (mended == 0)
        return 0;
    writeown(scenepath, once.data(), once.size());
    std::string twice = mend(run.get(), scenepath, mode, &whole, &mended);
    require(whole && mended == 0 && twice == once, "a mended scene mended again is the same bytes");
    return 0;
}
