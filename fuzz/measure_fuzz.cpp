// SPDX-License-Identifier: MIT
// Measures arbitrary bytes as an archive that a procedural names, ASCII and
// binary RIB, through the whole reader and the measure of an archive, and
// checks its promises: every archive ends, one that cannot be read says
// why, and the extent of one read whole, when anything was measured, is a
// box of numbers whose minimum lies below its maximum on every axis. The
// archive lies in a folder of the fuzzer's own, beside files that it may
// read in place: one of geometry, one that reads the archive back.
#include "check.h"
#include "measure.h"
#include "ownfiles.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

measurestate state;
char folder[] = "/tmp/procbox-measure-XXXXXX";
std::string archive;

void makefolder()
{
    require(mkdtemp(folder) != nullptr, "a folder of the fuzzer's own");
    std::string path = folder;
    archive = path + "/archive.rib";
    const char part[] = "AttributeBegin\nTranslate 1 0 0\nSphere 1 -1 1 360\nAttributeEnd\n";
    const char back[] = "ReadArchive \"archive.rib\"\nPoints \"P\" [0 0 0]\n";
    writeown(path + "/part.rib", part, sizeof part - 1);
    writeown(path + "/back.rib", back, sizeof back - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    // An archive that names no path beyond the fuzzer's folder: never a
    // file of the machine's.
    if (text.find('/') != std::string::npos)
        return 0;
    if (archive.empty())
        makefolder();
    writeown(archive, text.data(), text.size());
    std::string why;
    // Damaged bytes stop the reading, with the reason and its place.
    bool whole = measurefile(&state, archive.c_str(), folder, true, &why);
    require(whole || !why.empty(), "an archive that cannot be read says why");
    if (whole && state.extent.measured) {
        const double *v = state.extent.box.v;
        for (int axis = 0; axis < 3; axis++)
            require(!std::isnan(v[2 * axis]) && !std::isnan(v[2 * axis + 1]) && v[2 * axis] <= v[2 * axis + 1],
                    "a measured extent is a box of numbers, its minimum below its maximum");
    }
    return 0;
}
