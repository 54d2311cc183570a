// SPDX-License-Identifier: MIT
#include "textout.h"

#include "casename.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

std::string text(double v)
{
    char out[numbertextroom];
    // numbertext's result is used as the length, so the text does not need a terminator inside
    // out.
    return std::string(out, numbertext(out, v));
}

struct svgnumbercase {
    const char *name;
    double v;
    const char *want;
};

// Expected strings follow printf's %.7g, except that negative zero gives 0 rather than -0. For
// example, 9.9999996e-05 rounds to seven digits as 1.000000e-04, whose exponent -4 keeps it in
// fixed form as 0.0001.
const svgnumbercase numbers[] = {
    {"zero", 0, "0"},
    {"negative zero", -0.0, "0"},
    {"integer", 1200, "1200"},
    {"negative", -1.5, "-1.5"},
    {"third", 1 / 3.0, "0.3333333"},
    {"rounded up", 123456.78, "123456.8"},
    {"rounded to 1000000", 999999.96, "1000000"},
    {"smallest fixed", 0.00012345678, "0.0001234568"},
    {"rounded into fixed", 9.9999996e-05, "0.0001"},
    {"small", 2.5e-7, "2.5e-07"},
    {"the clipping limit", -1e6, "-1000000"},
    {"large", 1e300, "1e+300"},
};

class svgnumbertable : public testing::TestWithParam<svgnumbercase> {};

TEST_P(svgnumbertable, sevenDigits)
{
    EXPECT_EQ(text(GetParam().v), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(rows, svgnumbertable, testing::ValuesIn(numbers), casename());

// The fast way must give what the general one gives, over the magnitudes
// a picture's coordinates take and past them.
TEST(svgnumber, sameAsPrintf)
{
    // A fixed seed gives the same 200000 values on every run: 10 raised to a power from -6 to 8,
    // with alternating signs.
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> exponent(-6, 8);
    char want[64];
    for (int i = 0; i < 200000; i++) {
        double v = std::pow(10.0, exponent(random)) * (i % 2 == 0 ? 1 : -1);
        std::snprintf(want, sizeof want, "%.7g", v);
        // ASSERT ends the test at the first mismatch, instead of reporting up to 200000.
        ASSERT_EQ(text(v), want) << "of " << v;
    }
}

// Pieces larger than the buffer, and many small ones that fill it, reach
// the file whole and in order.
TEST(textout, piecesOfEverySizeInOrder)
{
    std::FILE *f = std::tmpfile();
    textout out;
    starttext(&out, f);
    std::string want;
    std::string large(textoutsize + 10, 'L');
    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 5000; k++) {
            puttext(&out, "ab", 2);
            // putnumber is expected to write an integer as std::to_string does, for example 4999
            // for 4999.
            putnumber(&out, k);
            want += "ab" + std::to_string(k);
        }
        puttext(&out, large.data(), large.size());
        want += large;
    }
    ASSERT_TRUE(flushtext(&out));
    // got is one byte longer than want, so a file with extra bytes shows up as a size mismatch
    // rather than being cut to fit.
    std::string got(want.size() + 1, '\0');
    std::rewind(f);
    got.resize(std::fread(&got[0], 1, got.size(), f));
    std::fclose(f);
    // EXPECT_TRUE is used because EXPECT_EQ would print both long strings when they differ.
    EXPECT_TRUE(got == want);
}

} // namespace
