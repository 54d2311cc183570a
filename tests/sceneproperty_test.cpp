// SPDX-License-Identifier: MIT
// Properties of procbox-scene's reading over random input, run in process:
// every input ends, and with the boxes cut out the output is the input, up
// to any binary RIB; the size of the pieces in which the text is read
// makes no difference. Through the real procbox, and through a stand-in
// that answers now with a box, now with nothing, now with the line alone.
#include "exportertwin.h"
#include "harness.h"
#include "ribencoder.h"
#include "scenecheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Random RIB-like text, ASCII or binary or both: requests, Procedural ones
// among them, made of well-formed and broken tokens, with comments, CR LF,
// UTF-8, zero and 0xFF bytes, encoded numbers, strings, arrays and
// definitions, and now and then bytes that binary RIB cannot read. String
// ids are drawn from 0 to 65,535 and request codes from 0 to 255, their
// bytes often ones that read as something else; ASCII words and binary
// bytes often touch, without a blank. With ascii, the text holds no binary
// RIB at all.
std::string randomrib(std::mt19937 &rng, bool ascii)
{
    auto pick = [&](const std::vector<std::string> &choices) {
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng)];
    };
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // How often a token is written encoded: never, now and then, mostly.
    int binary = ascii ? 0 : below(3);
    auto encoded = [&] { return binary > 0 && below(4) < binary + 1; };
    // An id's bytes: small, one byte, one that reads as a quote, a hash, a
    // bracket, a letter, a blank or a code, or two bytes.
    const std::vector<int> tricky = {0x0A, 0x20, 0x22, 0x23, 0x41, 0x5B, 0x5D, 0x80, 0xA6, 0xCF, 0xFF};
    auto id = [&] {
        switch (below(5)) {
        case 0:
            return below(8);
        case 1:
            return below(256);
        case 2:
            return tricky[static_cast<std::size_t>(below(static_cast<int>(tricky.size())))];
        case 3:
            return 65535 - below(2) * 0x7F7F;
        default:
            return 256 + below(65280);
        }
    };
    std::vector<int> defined;
    // Each request's code, all of them different, drawn from 0 to 255.
    std::vector<int> codes(256);
    for (int k = 0; k < 256; k++)
        codes[static_cast<std::size_t>(k)] = k;
    std::shuffle(codes.begin(), codes.end(), rng);
    const std::vector<std::string> names = {"Procedural", "Procedural2", "AttributeBegin", "Translate",
                                            "WorldEnd",   "Option",      "Polygon",        "Sphere"};
    auto codeof = [&](const std::string &name) {
        return codes[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin())];
    };
    auto number = [&] {
        if (encoded())
            return pick({encode::integer(below(600) - 300), encode::fixed(below(600) - 300, 1 + below(2), 2),
                         encode::float32(static_cast<float>(below(2000) - 1000) / 8), encode::float64(1e-300)});
        return pick({"0", "1", "-1", "2.5", "-.5", "1e3", "7", "$x", "1.", "+4"});
    };
    auto string = [&] {
        std::string inside = pick({"a.rib", "a.rib", "a.rib", "DelayedReadArchive", "x\\\"y", "a]#b", "line\nfeed",
                                   "options", "for\xC3\xAAt", "\xFF", std::string(1, '\0'), "float[6] bound", "bound",
                                   "uniform bound", "SimpleBound", "\\\\", "\\]", "", "c\r\nd"});
        if (encoded()) {
            // Now and then a string never defined, which the text stops at.
            int k = id();
            if (below(300) == 0)
                return encode::stringref(k);
            switch (below(5)) {
            case 0:
                return encode::string(inside);
            case 1:
                return encode::string(inside, 1 + below(4));
            case 2:
                if (!defined.empty())
                    return encode::stringref(
                        defined[static_cast<std::size_t>(below(static_cast<int>(defined.size())))]);
                break;
            default:
                break;
            }
            defined.push_back(k);
            return encode::definestring(k, inside) + encode::stringref(k);
        }
        // A string left open turns the quotes after it inside out, which
        // ASCII RIB of high bytes in strings cannot afford.
        return "\"" + inside + (below(40) == 0 && !ascii ? "" : "\"");
    };
    auto gap = [&] {
        if (binary > 0 && below(2) == 0)
            return std::string();
        return pick({" ", " ", "\n", "\r\n", "\t", "", "  # note\n", "#\xC3\xA9\r\n", "\n\n"});
    };
    auto array = [&](int values) {
        if (values == 6 && encoded())
            return encode::floats({0.5F, -1, 2, 1e-16F, 3, 4});
        std::string inside;
        for (int k = 0; k < values; k++)
            inside += (k > 0 ? gap() : "") + (below(3) < 2 ? number() : string());
        return "[" + pick({"", " "}) + inside + (below(14) == 0 ? pick({"", "]]"}) : "]");
    };
    auto request = [&](const std::string &name) { return encoded() ? encode::request(codeof(name)) : name; };
    auto boundname = [&] {
        std::string name = pick({"float[6] bound", "bound", "uniform float[6] bound"});
        return encoded() ? encode::string(name) : "\"" + name + "\"";
    };
    auto token = [&] {
        switch (below(5)) {
        case 0:
            return number();
        case 1:
            return string();
        case 2:
            return array(6);
        case 3:
            return array(below(9));
        default:
            if (ascii)
                return pick({"]", "[", "Sphere", "WorldEnd"});
            return pick({"]", "[", "\x80\x01", "Sphere", encode::byte(0xA7), encode::byte(0xA4) + "\x01",
                         encode::request(codes[255]), encode::definerequest(codeof("Sphere"), "Sphere"),
                         encode::definerequest(codeof("Procedural"), "Sphere"), encode::byte(0xCD)});
        }
    };
    std::string text = pick({"", "##RenderMan RIB\r\n", "##RenderMan RIB\n", "\xEF\xBB\xBF"});
    if (binary > 0)
        for (std::size_t k = 0; k < names.size(); k++)
            text += encode::definerequest(codes[k], names[k]) + gap();
    for (int r = 1 + below(29); r > 0; r--) {
        std::vector<std::string> parts;
        int kind = below(6);
        if (kind < 3)
            parts = {request("Procedural"), string(), array(below(3)), array(6)};
        else if (kind == 3)
            parts = {request("Procedural2"), string(), string(), string(), array(1), boundname(), array(6)};
        else
            parts = {binary > 0 && below(2) == 0
                         ? request(pick(names))
                         : pick({"AttributeBegin", "Translate", "WorldEnd", "Option", "Polygon"})};
        if (below(4) == 0)
            parts.insert(parts.begin() + 1 + below(static_cast<int>(parts.size())), token());
        for (const std::string &part : parts)
            text += part + gap();
    }
    return below(5) == 0 ? text.substr(0, static_cast<std::size_t>(below(static_cast<int>(text.size()) + 1))) : text;
}

std::string randomtext(std::mt19937 &rng)
{
    return randomrib(rng, false);
}

// Random bytes, some from all 256 values, most from the bytes that matter
// to RIB's tokens.
std::string randombytes(std::mt19937 &rng)
{
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 199)(rng), '\0');
    const std::string common = std::string("PP\"[]#\\ \n\r\t0.-1eoxrocedual2\xC3\xFF") + '\0';
    bool any = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
    for (char &c : bytes)
        c = any ? static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng))
                : common[std::uniform_int_distribution<std::size_t>(0, common.size() - 1)(rng)];
    return bytes;
}

// procbox-scene's output for text, read at most piece bytes at a time.
sceneresult boxtext(const std::string &text, procboxchild *procbox, std::size_t piece)
{
    std::FILE *in = inputfile(text);
    std::FILE *out = std::tmpfile();
    sceneresult r = boxfile(in, out, procbox, piece);
    std::fclose(in);
    std::fclose(out);
    return r;
}

void checkstandin(const std::string &text, std::mt19937 &rng)
{
    standinstate answers{std::mt19937(static_cast<unsigned>(rng())), "", false};
    standinstate again = answers;
    procboxchild whole;
    startstandin(&whole, standinanswers, &answers);
    sceneresult r = boxtext(text, &whole, SIZE_MAX);
    EXPECT_FALSE(answers.wrongline);
    std::size_t end = textend(text, r);
    ASSERT_NE(end, std::string::npos) << r.why;
    EXPECT_EQ(occurrences(r.out, standinmark), static_cast<std::size_t>(r.counts.boxed));
    EXPECT_EQ(cutboxes(r.out, text.substr(0, end), standinmark, standinmark, lineendof(text)), text.substr(0, end));
    // The same answers, the text read a few bytes at a time.
    procboxchild pieces;
    startstandin(&pieces, standinanswers, &again);
    sceneresult small = boxtext(text, &pieces, 1 + rng() % 8);
    EXPECT_EQ(small.out, r.out);
    EXPECT_EQ(small.why, r.why);
}

// 1,500 inputs that generate makes, each through the stand-in; the first
// failure ends the run, its input shown.
void checkmany(unsigned seed, std::string (*generate)(std::mt19937 &))
{
    std::mt19937 rng(seed);
    for (int i = 0; i < 1500; i++) {
        std::string text = generate(rng);
        SCOPED_TRACE(testing::PrintToString(text));
        checkstandin(text, rng);
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(sceneproperty, randomTextThroughAStandIn)
{
    checkmany(10, randomtext);
}

TEST(sceneproperty, randomBytesThroughAStandIn)
{
    checkmany(11, randombytes);
}

// The real procbox keeps each request before its box: its boxes are the
// only text that begins with this surface.
TEST(sceneproperty, randomTextThroughProcbox)
{
    const char *const words[] = {PROCBOX_PATH, "replace", "0", "surface", "property-mark", nullptr};
    std::mt19937 rng(12);
    for (int i = 0; i < 150; i++) {
        std::string text = randomtext(rng);
        SCOPED_TRACE(testing::PrintToString(text));
        procboxchild procbox;
        ASSERT_TRUE(startprocbox(&procbox, words, 60)) << procbox.why;
        sceneresult r = boxtext(text, &procbox, 1 + rng() % 64);
        std::size_t end = textend(text, r);
        ASSERT_NE(end, std::string::npos) << r.why;
        // The boxes take the line ends of the text's first line.
        std::string le = lineendof(text);
        std::string first = "AttributeBegin" + le + "Surface \"property-mark\"";
        EXPECT_EQ(cutboxes(r.out, text.substr(0, end), first, "AttributeEnd" + le + "AttributeEnd", le),
                  text.substr(0, end));
        EXPECT_EQ(occurrences(r.out, first), static_cast<std::size_t>(r.counts.boxed));
        if (testing::Test::HasFailure())
            return;
    }
}

// Random ASCII scenes beside their twins, re-encoded as an exporter writes
// them, through the real binaries: boxed, reported and checked alike.
TEST(sceneproperty, randomScenesAndTheirExporterTwins)
{
    std::mt19937 rng(13);
    for (int i = 0; i < 50; i++) {
        std::string text = randomrib(rng, true);
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_TRUE(exporter::asexporter(text).ascii);
        expecttwinsame({{"scene.rib", text}});
        if (HasFailure())
            return;
    }
}

} // namespace
