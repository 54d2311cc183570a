// SPDX-License-Identifier: MIT
#include "casename.h"
#include "harness.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Expected result for the overflow rows; EXPECT_EQ counts two infinities of the same sign as
// equal, so they can be compared like any other value.
const double inf = std::numeric_limits<double>::infinity();

// One row for numberword: name labels the instantiated test, word is the text parsed and value the
// exact double expected; words that hold no number it accepts, such as inf or nan, expect 0.
struct numbercase {
    const char *name;
    const char *word;
    double value;
};

// The rows give the form the tests expect: optional blanks and sign, digits with an optional
// point, then an exponent led by e, E, d or D whose sign and digits may be missing, with anything
// after the number ignored. So 2d-2 is 2 times 10 to the -2, or 0.02, and 1,5 gives 1. Hexadecimal
// stops at the x after 0, and a lone point, sign or exponent gives 0. Overflow goes to an infinity
// of the word's sign, and underflow goes to zero.
const numbercase numbers[] = {
    {"integer", "1", 1},
    {"fraction", "0.25", 0.25},
    {"leading point", ".5", 0.5},
    {"trailing point", "5.", 5},
    {"plus sign", "+2", 2},
    {"minus sign", "-1", -1},
    {"leading blanks", " \t\n\v\f\r3", 3},
    {"bare e", "2e", 2},
    {"bare e and sign", "2e+", 2},
    {"d exponent", "2d-2", 0.02},
    {"D exponent", "2D2", 200},
    {"letters after", "1E3x", 1000},
    {"comma", "1,5", 1},
    {"hexadecimal", "0x10", 0},
    {"inf", "inf", 0},
    {"infinity", "-infinity", 0},
    {"nan", "nan", 0},
    {"letter", "x", 0},
    {"empty", "", 0},
    {"point alone", ".", 0},
    {"sign alone", "-", 0},
    {"exponent alone", "e5", 0},
    {"overflow", "1e400", inf},
    {"negative overflow", "-1e400", -inf},
    {"huge exponent", "1d99999999999999999999", inf},
    {"underflow", "1e-400", 0},
    {"one tenth", "0.1", 0.1},
    // Needs every digit to round correctly: just above the halfway point
    // between 1 and the next double.
    {"every digit counts", "1.00000000000000011102230246251565404236316680908203125000001", 1.0000000000000002},
};

class numbertable : public testing::TestWithParam<numbercase> {};

TEST_P(numbertable, converts)
{
    double got = numberword(GetParam().word);
    EXPECT_EQ(got, GetParam().value) << "word: " << GetParam().word;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own: every zero row
    // expects a positive zero, even -infinity, while -1e400 must keep its minus.
    EXPECT_EQ(std::signbit(got), std::signbit(GetParam().value)) << "word: " << GetParam().word;
}

// casename() is passed as the name generator, so each row's test is named after the row rather
// than its index.
INSTANTIATE_TEST_SUITE_P(words, numbertable, testing::ValuesIn(numbers), casename());

TEST(numberword, longMantissaWithLargeExponent)
{
    // 1e-300 written out in full, then scaled back up.
    std::string word = "0." + std::string(299, '0') + "1e400";
    // 0. followed by 299 zeros and a 1 is 1e-300, and scaling by e400 gives 1e100. The word is
    // only right if neither the long run of zeros nor the exponent 400 on its own drives the
    // result to zero or infinity.
    EXPECT_EQ(numberword(word.c_str()), 1e100);
}

TEST(numberword, underflowKeepsTheSign)
{
    // -1e-400 underflows to zero, but the result must be a negative zero, which compares equal to
    // 0.0 with its sign bit set.
    EXPECT_TRUE(std::signbit(numberword("-1e-400")));
    EXPECT_EQ(numberword("-1e-400"), 0.0);
}

struct integercase {
    const char *name;
    const char *word;
    std::int32_t value;
};

// Values past the int32 range clamp to its nearer end rather than wrap, so 2147483648 and
// 4294967296 both give 2147483647. The smallest is written -2147483647 - 1 because the literal
// 2147483648 does not fit in an int. Digits end at the first other character, so +12x gives 12 and
// 0x1 gives 0.
const integercase integers[] = {
    {"zero", "0", 0},
    {"one", "1", 1},
    {"negative", "-7", -7},
    {"plus sign and letter", "+12x", 12},
    {"leading blanks", "  42", 42},
    {"no digits", "yes", 0},
    {"hexadecimal", "0x1", 0},
    {"empty", "", 0},
    {"largest", "2147483647", 2147483647},
    {"one above the largest", "2147483648", 2147483647},
    {"two to the 32nd", "4294967296", 2147483647},
    {"smallest", "-2147483648", -2147483647 - 1},
    {"far below the smallest", "-99999999999999999999999999", -2147483647 - 1},
    {"leading zeros", "000000000000000000000000001", 1},
};

class integertable : public testing::TestWithParam<integercase> {};

TEST_P(integertable, converts)
{
    EXPECT_EQ(integerword(GetParam().word), GetParam().value) << "word: " << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(words, integertable, testing::ValuesIn(integers), casename());

// Runs the parser over the words (the program name is added) and returns
// what it wrote on standard error.
std::string parse(std::vector<const char *> words, boxsettings *settings)
{
    testing::internal::CaptureStderr();
    parsewords(words, settings);
    return testing::internal::GetCapturedStderr();
}

TEST(parseoptions, defaultsWithoutWords)
{
    boxsettings s;
    // With every byte of s filled first, each field checked below must have been written by
    // parsewords rather than left over.
    std::memset(&s, 0x5A, sizeof s);
    // No words means nothing on standard error, and each field takes its default: -1 for colour
    // parts, 1 for the alphas and replace, and 0 for the widths.
    EXPECT_EQ(parse({}, &s), "");
    EXPECT_EQ(s.boxalpha, 1);
    EXPECT_EQ(s.boxcolor[0], -1);
    EXPECT_EQ(s.linewidth, 0);
    EXPECT_EQ(s.linealpha, 1);
    EXPECT_EQ(s.linecolor[2], -1);
    EXPECT_STREQ(s.linetype, "polyline");
    EXPECT_EQ(s.cornerwidth, 0);
    EXPECT_EQ(s.corneralpha, 1);
    EXPECT_EQ(s.cornercolor[1], -1);
    EXPECT_STREQ(s.surface, "defaultsurface");
    EXPECT_EQ(s.replace, 1);
}

TEST(parseoptions, everyKeywordSetsItsField)
{
    boxsettings s;
    // Each colour keyword takes three values and every other keyword takes one; no dashes are
    // used.
    EXPECT_EQ(parse({"boxalpha", "0.5",       "boxcolor",    "1",         "2",           "3",       "linewidth",
                     "0.02",     "linealpha", "0.3",         "linecolor", "4",           "5",       "6",
                     "linetype", "cubic",     "cornerwidth", "0.1",       "corneralpha", "0.7",     "cornercolor",
                     "7",        "8",         "9",           "surface",   "plastic",     "replace", "0"},
                    &s),
              "");
    EXPECT_EQ(s.boxalpha, 0.5);
    EXPECT_EQ(s.boxcolor[0], 1);
    EXPECT_EQ(s.boxcolor[2], 3);
    EXPECT_EQ(s.linewidth, 0.02);
    EXPECT_EQ(s.linealpha, 0.3);
    EXPECT_EQ(s.linecolor[1], 5);
    EXPECT_STREQ(s.linetype, "cubic");
    EXPECT_EQ(s.cornerwidth, 0.1);
    EXPECT_EQ(s.corneralpha, 0.7);
    EXPECT_EQ(s.cornercolor[2], 9);
    EXPECT_STREQ(s.surface, "plastic");
    EXPECT_EQ(s.replace, 0);
}

TEST(parseoptions, lastOccurrenceWins)
{
    boxsettings s;
    // boxalpha x is still taken: a value that is not a number sets the field to what numberword
    // gives, here 0, and it overrides the earlier 2.
    parse({"linecolor", "1", "2", "3", "boxalpha", "2", "linecolor", "4", "5", "6", "boxalpha", "x"}, &s);
    EXPECT_EQ(s.linecolor[0], 4);
    EXPECT_EQ(s.linecolor[1], 5);
    EXPECT_EQ(s.linecolor[2], 6);
    EXPECT_EQ(s.boxalpha, 0);
}

// errors is the whole expected standard error, with one Unknown option line for each word that is
// skipped.
struct badwordscase {
    const char *name;
    std::vector<const char *> words;
    const char *errors;
};

// A keyword with too few values left is not taken: boxcolor 1 0 has two of three, so each word is
// reported on its own. In keyword thrice, the first linewidth takes the second as its value, so
// only the third is reported.
const badwordscase badwords[] = {
    {"short colour", {"boxcolor", "1", "0"}, "Unknown option: boxcolor\nUnknown option: 1\nUnknown option: 0\n"},
    {"dashed keyword", {"-boxalpha", "0.5"}, "Unknown option: -boxalpha\nUnknown option: 0.5\n"},
    {"keyword without value", {"replace"}, "Unknown option: replace\n"},
    {"keyword as a value", {"surface", "boxalpha", "0.5"}, "Unknown option: 0.5\n"},
    {"capitals", {"BoxAlpha", "1"}, "Unknown option: BoxAlpha\nUnknown option: 1\n"},
    {"empty word", {""}, "Unknown option: \n"},
    {"keyword thrice", {"linewidth", "linewidth", "linewidth"}, "Unknown option: linewidth\n"},
};

class badwordstable : public testing::TestWithParam<badwordscase> {};

TEST_P(badwordstable, reportsEachBadWord)
{
    boxsettings s;
    EXPECT_EQ(parse(GetParam().words, &s), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(words, badwordstable, testing::ValuesIn(badwords), casename());

TEST(parseoptions, keywordsAndDashesAreTakenAsValues)
{
    boxsettings s;
    // boxcolor takes the empty word, replace and 2 as its values, giving 0, 0 and 2, so replace is
    // never seen as a keyword and keeps its default 1.
    EXPECT_EQ(parse({"surface", "boxalpha", "linetype", "-x", "boxcolor", "", "replace", "2"}, &s), "");
    EXPECT_STREQ(s.surface, "boxalpha");
    EXPECT_STREQ(s.linetype, "-x");
    EXPECT_EQ(s.boxcolor[0], 0);
    EXPECT_EQ(s.boxcolor[1], 0);
    EXPECT_EQ(s.boxcolor[2], 2);
    EXPECT_EQ(s.replace, 1);
    EXPECT_EQ(s.boxalpha, 1);
}

TEST(parseoptions, missingColourValuesLeaveTheDefault)
{
    boxsettings s;
    parse({"boxcolor", "1", "0"}, &s);
    // A rejected boxcolor leaves the whole colour at its default -1.
    EXPECT_EQ(s.boxcolor[0], -1);
}

TEST(parseoptions, namesAreCutTo99Bytes)
{
    std::string longname(150, 's');
    std::string exact(99, 'e');
    boxsettings s;
    // surface keeps only the first 99 of 150 bytes, while a name of exactly 99 bytes is kept
    // whole.
    parse({"surface", longname.c_str(), "linetype", exact.c_str()}, &s);
    EXPECT_EQ(std::string(s.surface), std::string(99, 's'));
    EXPECT_EQ(std::string(s.linetype), exact);
}

} // namespace
