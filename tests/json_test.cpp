// SPDX-License-Identifier: MIT
#include "json.h"

#include "casename.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct numbercase {
    const char *name;
    double v;
    const char *want;
};

const numbercase numbers[] = {
    {"tenth", 0.1, "0.1"},
    {"sum of tenths", 0.1 + 0.2, "0.30000000000000004"},
    {"third", 1 / 3.0, "0.3333333333333333"},
    {"integer", 2, "2"},
    {"long integer", 123456789012, "123456789012"},
    {"large", 1e300, "1e+300"},
    {"smallest", 5e-324, "5e-324"},
    {"negative zero", -0.0, "-0"},
    {"negative", -1.5, "-1.5"},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), "null"},
    {"infinity", std::numeric_limits<double>::infinity(), "null"},
    {"minus infinity", -std::numeric_limits<double>::infinity(), "null"},
};

class numbertable : public testing::TestWithParam<numbercase> {};

TEST_P(numbertable, shortestText)
{
    char out[jsonnumberroom];
    EXPECT_EQ(std::string(out, jsonnumber(out, GetParam().v)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(rows, numbertable, testing::ValuesIn(numbers), casename());

// Decimals as bounds are written, which take a short way to their text,
// and values that do not: each must be the text to_chars gives.
TEST(jsonnumbers, sameAsToChars)
{
    std::mt19937_64 random(20);
    char got[jsonnumberroom];
    char want[jsonnumberroom];
    auto check = [&](double v) {
        std::string text(want, static_cast<std::size_t>(std::to_chars(want, want + sizeof want, v).ptr - want));
        ASSERT_EQ(std::string(got, jsonnumber(got, v)), text) << "of " << text;
    };
    for (int i = 0; i < 300000; i++) {
        // Up to seventeen digits, up to eight places, either sign.
        std::uint64_t digits = random() % 100000000000000000U;
        digits /= static_cast<std::uint64_t>(std::pow(10.0, static_cast<double>(random() % 17)));
        double v = static_cast<double>(digits) / std::pow(10.0, static_cast<double>(random() % 9));
        check(i % 2 == 0 ? v : -v);
        // Trailing zeros, where the exponent form can be the shorter.
        check(static_cast<double>(random() % 100) * std::pow(10.0, static_cast<double>(random() % 16)));
        check(std::uniform_real_distribution<double>(-1e4, 1e4)(random));
    }
}

struct stringcase {
    const char *name;
    std::string bytes, want;
};

const stringcase strings[] = {
    {"plain", "scene.rib", "\"scene.rib\""},
    {"empty", "", "\"\""},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {"other controls", std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
    {"delete passes", "\x7f", "\"\x7f\""},
    // U+009B, which a terminal may take for the start of a command.
    {"c1 control", "a\xC2\x9B\xC2\xA0", "\"a\\u009b\xC2\xA0\""},
    {"utf-8 passes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    {"latin-1 byte", "caf\xE9", "\"caf\\u00e9\""},
    {"byte ff", "\xFF", "\"\\u00ff\""},
    {"stray continuation", "\x80", "\"\\u0080\""},
    {"overlong slash", "\xC0\xAF", "\"\\u00c0\\u00af\""},
    {"overlong three bytes", "\xE0\x80\x80", "\"\\u00e0\\u0080\\u0080\""},
    {"surrogate", "\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
    {"past the last character", "\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
    {"last character", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
    // The lead byte goes alone; what follows is read afresh.
    {"cut short", "\xE2\x82", "\"\\u00e2\\u0082\""},
    {"cut by an ascii byte", "\xE2\x82x", "\"\\u00e2\\u0082x\""},
};

class stringtable : public testing::TestWithParam<stringcase> {};

TEST_P(stringtable, escaped)
{
    const std::string &bytes = GetParam().bytes;
    std::vector<char> out(jsonstringroom(bytes.size()));
    EXPECT_EQ(std::string(out.data(), jsonstring(out.data(), bytes.data(), bytes.size())), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(rows, stringtable, testing::ValuesIn(strings), casename());

std::string written(void (*write)(textout *))
{
    std::FILE *f = std::tmpfile();
    textout out;
    starttext(&out, f);
    write(&out);
    EXPECT_TRUE(flushtext(&out));
    std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    text.resize(std::fread(&text[0], 1, text.size(), f));
    std::fclose(f);
    return text;
}

std::string longtext()
{
    // Two-byte characters, one byte out of step, and escapes, so that the
    // writer's buffer fills at each kind of piece.
    std::string text = "x";
    for (int i = 0; i < 3000; i++)
        text += i % 7 == 0 ? "\"\xE9\x01" : "\xC3\xA9";
    return text;
}

TEST(json, fileGetsTheSameText)
{
    const std::string text = longtext();
    std::vector<char> out(jsonstringroom(text.size()));
    std::string want(out.data(), jsonstring(out.data(), text.data(), text.size()));
    EXPECT_EQ(written([](textout *t) {
                  const std::string text = longtext();
                  putjsonstring(t, text.data(), text.size());
              }),
              want);
    EXPECT_EQ(written([](textout *t) { putjsonnumber(t, -0.25); }), "-0.25");
}

} // namespace
