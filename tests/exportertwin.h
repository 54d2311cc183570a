// SPDX-License-Identifier: MIT
// A scene beside its twin, the same files re-encoded in binary as an
// exporter writes them, each run through procbox-scene as its users run
// it: boxed, reported and checked. The twin must give what its ASCII text
// gives but for where each request stands in the file, its byte offset and
// line; a box's numbers are compared as numbers, since procbox copies each
// value as the file spells it (1e3 in the text, 1000 once encoded).
#ifndef PROCBOX_TESTS_EXPORTERTWIN_H
#define PROCBOX_TESTS_EXPORTERTWIN_H

#include "exporterencoder.h"
#include "program.h"
#include "scenerun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A file of a scene, by its path within the scene's folder.
struct scenefile {
    std::string path;
    std::string text;
};

// The files, the first of which is the scene itself, re-encoded.
inline std::vector<scenefile> twinof(const std::vector<scenefile> &files)
{
    std::vector<scenefile> twin;
    for (const scenefile &f : files)
        twin.push_back({f.path, exporter::asexporter(f.text).bytes});
    return twin;
}

// What procbox-scene makes of a scene in the three ways its users run it.
struct sceneruns {
    programrun boxed, reported, checked;
    std::string report;
};

// Boxes are found by the surface that marks them.
inline const char boxmark[] = "exporter-twin-mark";

// Runs procbox-scene on the files, written into folder; words follow FILE.
inline sceneruns runscene(const std::filesystem::path &folder, const std::vector<scenefile> &files,
                          const std::vector<std::string> &words)
{
    for (const scenefile &f : files) {
        std::filesystem::create_directories((folder / f.path).parent_path());
        writefile(folder / f.path, f.text);
    }
    std::vector<std::string> boxing = {files[0].path};
    boxing.insert(boxing.end(), words.begin(), words.end());
    boxing.insert(boxing.end(), {"surface", boxmark});
    std::vector<std::string> reporting = {"--report", "report.json"};
    reporting.insert(reporting.end(), boxing.begin(), boxing.end());
    sceneruns r;
    r.boxed = runprogram(scene(boxing), "", folder.string());
    r.reported = runprogram(scene(reporting), "", folder.string());
    r.report = readfile(folder / "report.json");
    r.checked = runprogram(scene({"--check", files[0].path}), "", folder.string());
    return r;
}

// The text with the digits after each of the marks left out.
inline std::string digitsout(std::string text, const std::vector<std::string> &marks)
{
    for (const std::string &mark : marks)
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            std::size_t from = at + mark.size();
            std::size_t to = from;
            while (to < text.size() && text[to] >= '0' && text[to] <= '9')
                to++;
            if (to > from)
                text.replace(from, to - from, "_");
        }
    return text;
}

// A text with every place in a file left out: a report's offsets and
// lines, and the line after a file's name in a message.
inline std::string placeless(const std::string &text)
{
    return digitsout(text, {"\"offset\": ", "\"line\": ", ".rib:", ".rib.gz:"});
}

// The boxes in an output, each its words, brackets apart.
inline std::vector<std::vector<std::string>> boxesof(const std::string &out)
{
    std::vector<std::vector<std::string>> boxes;
    const std::string first = std::string("Surface \"") + boxmark + "\"";
    for (std::size_t at = out.find(first); at != std::string::npos; at = out.find(first, at + 1)) {
        // The box's blocks, from its Surface to the AttributeEnd that ends it.
        std::vector<std::string> words;
        int depth = 1;
        for (std::size_t p = at; p < out.size() && depth > 0;) {
            std::size_t end = out.find_first_of(" \t\r\n[]", p);
            if (end == p)
                end++;
            if (end == std::string::npos)
                end = out.size();
            std::string word = out.substr(p, end - p);
            p = end;
            if (word.find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            depth += word == "AttributeBegin" ? 1 : word == "AttributeEnd" ? -1 : 0;
            words.push_back(word);
        }
        boxes.push_back(words);
    }
    return boxes;
}

inline bool samewords(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); k++) {
        char *aend = nullptr;
        char *bend = nullptr;
        double x = std::strtod(a[k].c_str(), &aend);
        double y = std::strtod(b[k].c_str(), &bend);
        bool numbers = !a[k].empty() && !b[k].empty() && *aend == '\0' && *bend == '\0';
        if (numbers ? x != y : a[k] != b[k])
            return false;
    }
    return true;
}

inline std::string shownbox(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &w : words)
        text += w + " ";
    return text;
}

inline void expectsameboxes(const std::string &ascii, const std::string &binary)
{
    auto want = boxesof(ascii);
    auto got = boxesof(binary);
    ASSERT_EQ(got.size(), want.size()) << "boxes";
    for (std::size_t k = 0; k < want.size(); k++)
        EXPECT_TRUE(samewords(got[k], want[k])) << "box " << k << ":\n"
                                                << shownbox(got[k]) << "\nwhere the text gives\n"
                                                << shownbox(want[k]);
}

// Runs the scene and its twin, and checks that the twin gives what the
// scene gives.
inline void expecttwinsame(const std::vector<scenefile> &files, const std::vector<std::string> &words = {})
{
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("procbox-twin-" + std::to_string(getpid()));
    sceneruns ascii = runscene(folder / "ascii", files, words);
    sceneruns binary = runscene(folder / "binary", twinof(files), words);
    std::filesystem::remove_all(folder);
    for (const programrun *run :
         {&ascii.boxed, &ascii.reported, &ascii.checked, &binary.boxed, &binary.reported, &binary.checked})
        ASSERT_TRUE(run->ended);
    EXPECT_EQ(binary.boxed.status, ascii.boxed.status);
    EXPECT_EQ(binary.boxed.err, ascii.boxed.err);
    expectsameboxes(ascii.boxed.out, binary.boxed.out);
    EXPECT_EQ(binary.reported.status, ascii.reported.status);
    EXPECT_EQ(placeless(binary.reported.err), placeless(ascii.reported.err));
    expectsameboxes(ascii.reported.out, binary.reported.out);
    EXPECT_EQ(placeless(binary.report), placeless(ascii.report));
    EXPECT_EQ(binary.checked.status, ascii.checked.status);
    EXPECT_EQ(placeless(binary.checked.err), placeless(ascii.checked.err));
}

#endif
