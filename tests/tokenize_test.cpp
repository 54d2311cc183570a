// SPDX-License-Identifier: MIT
#include "tokenize.h"

#include "casename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One table row: name labels the test instance, text is what gets tokenized, and tokens lists
// every token it must give, in order.
struct tokencase {
    const char *name;
    std::string text;
    std::vector<std::string> tokens;
};

// tokenize writes zero bytes into the text it splits, so text goes into a NUL-ended copy, and the
// tokens are turned into strings before that copy is freed.
std::vector<std::string> split(std::string text, int limit = 256)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // There is one slot past 256, so even a full count of 256 leaves a slot that can be checked to
    // still be nullptr.
    std::vector<char *> slots(256 + 1, nullptr);
    int count = tokenize(buffer.data(), limit, slots.data());
    EXPECT_EQ(slots[static_cast<std::size_t>(count)], nullptr) << "slot past the count was written";
    return std::vector<std::string>(slots.begin(), slots.begin() + count);
}

// Brackets and quotes give their contents without the delimiters and need no blank around them:
// "[a][b]\"c\"\"d\"" gives a, b, c and d.
const tokencase cases[] = {
    {"empty", "", {}},
    {"blanks only", " \t\r\n\x01 ", {}},
    {"request",
     "Procedural \"DynamicLoad\" [\"a.so\" \"x\"] [-1 1 -2 2 0 3]\n",
     {"Procedural", "DynamicLoad", "\"a.so\" \"x\"", "-1 1 -2 2 0 3"}},
    {"bound keeps inner blanks", "[ 1 2 3 4 5 6 ]", {" 1 2 3 4 5 6 "}},
    {"empty brackets", "[]", {""}},
    {"no blank after closers", "\"a\"b[c]d", {"a", "b[c]d"}},
    {"closer then opener", "[a][b]\"c\"\"d\"", {"a", "b", "c", "d"}},
    {"openers inside a word", "a[b\"c d", {"a[b\"c", "d"}},
    {"brackets do not nest", "[a [b\" c] d]", {"a [b\" c", "d]"}},
    {"no escape inside quotes", "\"a\\\" b\"", {"a\\", "b\""}},
    {"unclosed bracket runs on", "x [1 2\n", {"x", "1 2\n"}},
    {"unclosed quote runs on", "x \"1 ] 2\n", {"x", "1 ] 2\n"}},
    {"line feed ends a word", "word\n", {"word"}},
    {"high byte after a word",
     "ab\xE9"
     "cd",
     {"ab", "cd"}},
    {"high byte starts a token", "\xE9", {""}},
    {"two high bytes in a word", "a\xC3\xA9z", {"a", "", "z"}},
    {"blank then high bytes", "a \xC3\xA9z", {"a", "", "", "z"}},
    {"high byte between blanks", " \xFF ", {""}},
    {"high byte ends a bracket", "[1 \xE9 2]", {"1 ", "2]"}},
    {"openers after high byte", "[1\xE9\"2 ]\" [3]", {"1", "2 ]", "3"}},
    {"high bytes inside quotes", "\"caf\xC3\xA9 x\"", {"caf\xC3\xA9 x"}},
    {"high byte after a closer",
     "[a]\xFF"
     "b",
     {"a", "", "b"}},
};

class tokenizetable : public testing::TestWithParam<tokencase> {};

TEST_P(tokenizetable, givestokens)
{
    EXPECT_EQ(split(GetParam().text), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(shapes, tokenizetable, testing::ValuesIn(cases), casename());

TEST(tokenize, stopsAtTheLimitLeavingTheRestUntouched)
{
    std::string text;
    // With 300 words, the limit of 256 is reached with 44 words still in the text.
    for (int i = 0; i < 300; i++)
        text += "w" + std::to_string(i) + " ";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // This copy, taken before tokenizing, is what every byte after the cut must still equal.
    std::vector<char> before = buffer;
    std::vector<char *> slots(256);
    // Here there are exactly 256 slots and none to spare, so the count must stop at the limit.
    ASSERT_EQ(tokenize(buffer.data(), 256, slots.data()), 256);
    EXPECT_STREQ(slots[255], "w255");

    // Only the blank that ended the 256th word became a zero byte.
    std::size_t cut = static_cast<std::size_t>(slots[255] - buffer.data()) + 4;
    EXPECT_EQ(buffer[cut], '\0');
    EXPECT_TRUE(std::equal(buffer.begin() + static_cast<long>(cut) + 1, buffer.end(),
                           before.begin() + static_cast<long>(cut) + 1));
}

// Limits of 0 and -5 both give just the first token, while 2 gives two.
TEST(tokenize, limitBelowOneStillYieldsTheFirstToken)
{
    EXPECT_EQ(split("a b c", 0), std::vector<std::string>{"a"});
    EXPECT_EQ(split("a b c", -5), std::vector<std::string>{"a"});
    EXPECT_EQ(split("a b c", 2), (std::vector<std::string>{"a", "b"}));
}

// The first pass keeps the bracket's contents, " -1 1 -2 2 0 3 ", as one token, and a second call
// splits it into its values.
TEST(tokenize, secondPassOverTheBoundFindsSixValues)
{
    char line[] = "Procedural \"RunProgram\" [\"prog\" \"\"] [ -1 1 -2 2 0 3 ]\n";
    char *slots[256];
    ASSERT_EQ(tokenize(line, 256, slots), 4);
    // slots[3] is passed by value, and its text lives in line, so writing the six new tokens over
    // slots loses nothing.
    ASSERT_EQ(tokenize(slots[3], 256, slots), 6);
    EXPECT_STREQ(slots[0], "-1");
    EXPECT_STREQ(slots[5], "3");
}

} // namespace
