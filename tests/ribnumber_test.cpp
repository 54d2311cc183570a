// SPDX-License-Identifier: MIT
// The one reading of a RIB number: which texts are numbers, whole or fed
// in pieces, and their values, out-of-range ones read as the renderer reads
// them.
#include "casename.h"
#include "ribnumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct numbercase {
    const char *name;
    std::string text;
    bool number;
    double value; // when it is one
};

const std::string tinydecimal = "0." + std::string(400, '0') + "1";
const std::string hugemantissa = "1" + std::string(400, '0') + "e-5";

const numbercase numbercases[] = {
    {"an integer", "42", true, 42},
    {"a plus sign", "+2.5", true, 2.5},
    {"a minus sign", "-7", true, -7},
    {"a point first", "-.5", true, -0.5},
    {"a point last", "1.", true, 1},
    {"an exponent", "2.5e-3", true, 0.0025},
    {"a capital exponent", "1E+2", true, 100},
    {"past the largest", "1e999", true, inf},
    {"past it, negative", "-1e999", true, -inf},
    {"below the smallest", "1e-999", true, 0},
    {"tiny long decimal", tinydecimal, true, 0},
    {"huge long mantissa", hugemantissa, true, inf},
    {"a point alone", ".", false, 0},
    {"a sign alone", "-", false, 0},
    {"two signs", "+-1", false, 0},
    {"bare exponent", "1e", false, 0},
    {"two points", "1.2.3", false, 0},
    {"a d exponent", "1d5", false, 0},
    {"inf", "inf", false, 0},
    {"nan", "nan", false, 0},
    {"hexadecimal", "0x10", false, 0},
    {"blank after", "1 ", false, 0},
    {"empty", "", false, 0},
};

class ribnumbers : public testing::TestWithParam<numbercase> {};

TEST_P(ribnumbers, readsAsTheGrammarSays)
{
    const numbercase &c = GetParam();
    EXPECT_EQ(ribnumber(c.text.data(), c.text.size()), c.number);
    // Fed a byte at a time, as a value that comes in pieces.
    numberstate s = numberstate::nothing;
    for (char byte : c.text)
        s = numberfeed(s, &byte, 1);
    EXPECT_EQ(numberends(s), c.number);
    double value = NAN;
    ASSERT_EQ(numbervalue(c.text.data(), c.text.size(), &value), c.number);
    if (c.number) {
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
}

INSTANTIATE_TEST_SUITE_P(texts, ribnumbers, testing::ValuesIn(numbercases), casename());

// The value's reading takes exactly the texts that the grammar takes.
TEST(ribnumber, valueAndGrammarAgreeOnEveryText)
{
    const char alphabet[] = "0123456789+-.eEinfa x";
    std::mt19937 rng(27);
    for (int k = 0; k < 200000; k++) {
        std::string text;
        for (std::size_t n = rng() % 8; n > 0; n--)
            text += alphabet[rng() % (sizeof alphabet - 1)];
        double value = 0;
        ASSERT_EQ(numbervalue(text.data(), text.size(), &value), ribnumber(text.data(), text.size())) << text;
    }
}

} // namespace
