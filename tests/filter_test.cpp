// SPDX-License-Identifier: MIT
#include "casename.h"
#include "filter.h"
#include "golden.h"
#include "harness.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The request loop over an in-memory input, as the host would see it.
std::string filtered(std::vector<const char *> words, const std::string &input)
{
    // The settings come from the words alone, so a case lists only what it changes from the
    // defaults, such as "replace" "0".
    boxsettings settings = settingsfor(words);
    std::FILE *in = inputfile(input);
    // runfilter reads the input through its descriptor and writes every reply to the captured
    // stream; the input is closed only after it returns.
    std::string result = captured([&](std::FILE *out) { runfilter(settings, fileno(in), out); });
    std::fclose(in);
    return result;
}

const std::string box = defaultbox;
// Every answered line ends with this byte, whether or not a box was written for it: the "empty
// line" case gets it alone.
const std::string end = "\xFF";
// With no words this line is answered with the box, and under "replace" "0" it is echoed before
// the box.
const std::string request = "Procedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1 0 1]\n";

struct loopcase {
    const char *name;
    std::vector<const char *> words;
    std::string input;
    std::string replies;
};

// A line gets a box only when its third token is a bound of six values: five or seven values, or
// only three tokens, give the end byte alone. A bound written as a string, quoted values, extra
// tokens after the bound, an unclosed bracket, a carriage return or any first word still give a
// box. Echoes without a box come from "replace" "0" or from a "-options" argument.
const loopcase cases[] = {
    {"no input", {}, "", ""},
    {"request", {}, request, box + end},
    {"echo before the box", {"replace", "0"}, request, request + box + end},
    {"empty line", {}, "\n", end},
    {"empty line echoed", {"replace", "0"}, "\n", "\n" + end},
    {"five values", {}, "Procedural \"a\" [] [0 1 0 1 0]\n", end},
    {"seven values echoed",
     {"replace", "0"},
     "Procedural \"a\" [] [0 1 0 1 0 1 2]\n",
     "Procedural \"a\" [] [0 1 0 1 0 1 2]\n" + end},
    {"three tokens", {}, "Procedural \"a\" [0 1 0 1 0 1]\n", end},
    {"bound as a string", {}, "Procedural \"a\" [] \"0 1 0 1 0 1\"\n", box + end},
    {"any first word", {}, "Whatever \"a\" [] [0 1 0 1 0 1]\n", box + end},
    {"tokens after the bound", {}, "Procedural \"a\" [] [0 1 0 1 0 1] extra [more]\n", box + end},
    {"options pass through",
     {},
     "Procedural \"a\" [\"-options\"] [0 1 0 1 0 1]\n",
     "Procedural \"a\" [\"-options\"] [0 1 0 1 0 1]\n" + end},
    {"options echoed once",
     {"replace", "0"},
     "Procedural \"myoptionsfile\" [] [0 1 0 1 0 1]\n",
     "Procedural \"myoptionsfile\" [] [0 1 0 1 0 1]\n" + end},
    {"Options is not options", {}, "Procedural \"Options\" [] [0 1 0 1 0 1]\n", box + end},
    {"high byte in arguments", {}, "Procedural \"a\" [\"caf\xC3\xA9.rib\"] [0 1 0 1 0 1]\n", end},
    {"high byte in the name", {}, "Procedural \"caf\xC3\xA9\" [] [0 1 0 1 0 1]\n", box + end},
    {"unclosed bound", {}, "Procedural \"a\" [] [0 1 0 1 0 1\n", box + end},
    {"quoted bound values", {}, "Procedural \"a\" [] [\"0\" \"1\" \"0\" \"1\" \"0\" \"1\"]\n", box + end},
    {"zero byte ends text",
     {"replace", "0"},
     std::string("Procedural \"a\" [] [0 1 0 1 0 1]\0x\n", 34),
     "Procedural \"a\" [] [0 1 0 1 0 1]" + box + end},
    {"zero byte before bound", {}, std::string("Procedural \"a\" []\0 [0 1 0 1 0 1]\n", 33), end},
    {"no final line feed", {}, "\nProcedural \"a\" [] [0 1 0 1 0 1]", end + box + end},
    {"CR is a blank", {}, "Procedural \"a\" [] [0 1 0 1 0 1]\r\n", box + end},
};

class looptable : public testing::TestWithParam<loopcase> {};

TEST_P(looptable, answersEveryLine)
{
    // Every output begins with "Procedural\n", even for empty input, so the table lists only what
    // follows it.
    EXPECT_EQ(filtered(GetParam().words, GetParam().input), "Procedural\n" + GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(lines, looptable, testing::ValuesIn(cases), casename());

TEST(runfilter, longLineIsAnsweredInPieces)
{
    // The line is 1,500,001 bytes; under "replace" "0" it is echoed in two replies, its first
    // 999,999 bytes and then the remaining 500,001 w's with the line feed, each closed by the end
    // byte.
    std::string line(1500000, 'w');
    line += '\n';
    std::string out = filtered({"replace", "0"}, line);
    // Compared whole but reported briefly: the texts are megabytes long.
    EXPECT_TRUE(out == "Procedural\n" + line.substr(0, 999999) + end + line.substr(999999) + end) << out.size();
}

TEST(runfilter, lineOfExactlyTheLimitIsOneReplyAndItsLineFeedAnother)
{
    std::string line(999999, 'w');
    // 999,999 w's fill one reply, so the line feed after them is a second empty line and gets its
    // own end byte; 999,998 w's leave room for it in the same reply.
    EXPECT_EQ(filtered({}, line + "\n"), "Procedural\n" + end + end);
    EXPECT_EQ(filtered({}, line.substr(1) + "\n"), "Procedural\n" + end);
}

TEST(runfilter, boundFromAVeryLongLine)
{
    // A bound whose texts fill most of the line still comes out whole.
    std::string x(400000, '1');
    std::string out = filtered({}, "P \"a\" [] [" + x + " 1 0 1 0 1]\n");
    // Only the size is compared: it counts the header and the default box, plus four bytes for
    // each digit of x past its first and one more.
    EXPECT_EQ(out.size(), std::string("Procedural\n").size() + box.size() + 4 * (x.size() - 1) + 1);
}

} // namespace
