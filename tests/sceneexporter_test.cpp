// SPDX-License-Identifier: MIT
// Scenes re-encoded in binary as an exporter writes them, through the real
// binaries: every ASCII fixture, the example scenes with their archives,
// and frames made here in an exporter's shape (hundreds of strings, ids
// past 255, procedurals among attributes) must be boxed, reported and
// checked as their ASCII text is.
#include "casename.h"
#include "exportertwin.h"
#include "scenerun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct twincase {
    const char *name;
    std::vector<scenefile> files; // the scene first
    std::vector<std::string> words;
};

// The names of rows made from files, for as long as the tests run.
const char *kept(const std::string &name)
{
    static std::deque<std::string> names;
    names.push_back(name);
    return names.back().c_str();
}

// Each ASCII fixture, with its keywords; then the two example scenes, the
// shot with its archives.
std::vector<twincase> examplerows()
{
    std::vector<twincase> rows;
    for (const auto &entry : fs::directory_iterator(SCENE_FIXTURES)) {
        std::string file = entry.path().filename().string();
        std::size_t dot = file.find('.');
        if (file.substr(dot) != ".rib" || !exporter::asexporter(readfile(entry.path())).ascii)
            continue;
        twincase row{kept("fixture " + file.substr(0, dot)), {{file, readfile(entry.path())}}, {}};
        std::ifstream words(entry.path().parent_path() / (file.substr(0, dot) + ".words"));
        for (std::string word; words >> word;)
            row.words.push_back(word);
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const twincase &a, const twincase &b) { return std::string(a.name) < b.name; });
    fs::path examples = SCENE_EXAMPLES;
    rows.push_back({"example scene", {{"scene.rib", readfile(examples / "scene.rib")}}, {"linewidth", "0.02"}});
    twincase shot{"example shot", {{"shot.rib", readfile(examples / "shot.rib")}}, {}};
    for (const auto &entry : fs::directory_iterator(examples / "archives"))
        shot.files.push_back({"archives/" + entry.path().filename().string(), readfile(entry.path())});
    rows.push_back(shot);
    return rows;
}

// A number written so that a 32-bit float holds it exactly.
std::string eighths(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", n / 8.0);
    return text;
}

// A frame as an exporter writes one: options, a camera, a world of many
// attributes with a string of their own each, and among them procedurals
// of both kinds that name archives, some there, some of which clip their
// bound, and some missing; the archives beside it.
std::vector<scenefile> exporterframe(int procedurals, int attributes)
{
    std::string rib = "##RenderMan RIB\nversion 3.04\n"
                      "Option \"searchpath\" \"string archive\" [\"archives:.\"]\n"
                      "FrameBegin 1\nFormat 960 540 1\n"
                      "Display \"frame.0001.exr\" \"openexr\" \"rgba\" \"string filter\" [\"gaussian\"]\n"
                      "Projection \"perspective\" \"fov\" [40]\nClipping 0.1 10000\nShutter 0 0.5\n"
                      "Translate 0 -2 30\nRotate -15 1 0 0\nWorldBegin\n";
    std::vector<scenefile> files = {{"frame.rib", ""}};
    int attribute = 0;
    for (int p = 0; p < procedurals; p++) {
        for (int a = 0; a < attributes; a++, attribute++)
            rib += "Attribute \"user\" \"string attr_" + std::to_string(attribute) + "\" [\"value " +
                   std::to_string(attribute) + "\"]\n" + (a % 7 == 6 ? "Sides 2\n" : "");
        std::string archive = "piece_" + std::to_string(p) + ".rib";
        std::string bound = eighths(-p - 8) + " " + eighths(p + 8) + " " + eighths(-12) + " " + eighths(4 * p + 1) +
                            " " + eighths(-3) + " " + eighths(5);
        rib += "AttributeBegin\nTranslate " + eighths(3 * p - 40) + " 0 " + eighths(-p) + "\n";
        if (p % 2 == 0)
            rib += "Procedural \"DelayedReadArchive\" [\"" + archive + "\"] [" + bound + "]\n";
        else
            rib += "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" [\"" + archive +
                   "\"] \"float[6] bound\" [" + bound + "]\n";
        rib += "AttributeEnd\n";
        // One archive in three is missing; of the others one in two
        // reaches past its bound's top.
        if (p % 3 == 2)
            continue;
        std::string top = eighths(4 * p + 1 + (p % 2 == 0 ? 3 : 0));
        files.push_back({"archives/" + archive, "##RenderMan RIB\nAttributeBegin\nPolygon \"P\" [-1 -1 0  1 -1 0  1 " +
                                                    top + " 0  -1 " + top +
                                                    " 0]\nSphere 0.5 -0.5 0.5 360\n"
                                                    "AttributeEnd\n"});
    }
    files[0].text = rib + "WorldEnd\nFrameEnd\n";
    return files;
}

// A scene that reads a frame in place: its strings are kept in the room
// of a file read within another.
std::vector<scenefile> readinplace(std::vector<scenefile> frame)
{
    frame[0].path = "inner.rib";
    frame.insert(frame.begin(), {"outer.rib", "##RenderMan RIB\nReadArchive \"inner.rib\"\n"});
    return frame;
}

std::vector<twincase> rows()
{
    std::vector<twincase> all = examplerows();
    all.push_back({"frame read in place", readinplace(exporterframe(6, 300)), {}});
    all.push_back({"frame of 300 strings", exporterframe(10, 15), {}});
    all.push_back({"frame of 600 strings", exporterframe(30, 10), {"replace", "0"}});
    all.push_back({"frame of 2,000 strings", exporterframe(50, 20), {}});
    return all;
}

class exportertwin : public testing::TestWithParam<twincase> {};

TEST_P(exportertwin, asText)
{
    const twincase &c = GetParam();
    expecttwinsame(c.files, c.words);
}

INSTANTIATE_TEST_SUITE_P(twins, exportertwin, testing::ValuesIn(rows()), casename());

// The frames made here have an exporter's shape: string ids past 255,
// one-byte ids of 0x80 and more referred to again and again, requests
// defined and referred to, and ASCII names right before binary bytes.
TEST(exportertwin, framesHaveAnExportersShape)
{
    exporter::exported twin = exporter::asexporter(exporterframe(30, 10)[0].text);
    EXPECT_GT(twin.strings, 300u);
    EXPECT_GT(twin.requests, 10);
    int highreferences = 0;
    for (const exporter::readtoken &t : exporter::readtokens(twin.bytes))
        highreferences += t.bytes.size() == 2 && t.bytes[0] == '\xCF' && static_cast<unsigned char>(t.bytes[1]) >= 0x80;
    EXPECT_GT(highreferences, 100);
    EXPECT_NE(twin.bytes.find(std::string("Format") + encode::integer(960)), std::string::npos);
}

} // namespace
