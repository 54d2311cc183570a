// SPDX-License-Identifier: MIT
// The boxing pipeline's parts one at a time: what the assembler settles of
// each procedural, what the output writes of a box in its request's place,
// and how the queue frames procbox's replies, through the stand-in.
#include "casename.h"
#include "ribencoder.h"
#include "scenecheck.h"

#include "assembler.h"
#include "output.h"
#include "readloop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

std::FILE *filewith(const std::string &text)
{
    std::FILE *file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
    std::rewind(file);
    return file;
}

std::string contentsof(std::FILE *file)
{
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}

// What the assembler settled of each Procedural and Procedural2 request.
struct settled {
    passreason reason;
    bool valued;
    std::vector<double> values;
};

bool keepsettled(void *context, const ribtoken &, const requeststep &step, const assembler &a)
{
    if (step.ended && step.settled) {
        const settledrequest &r = settledof(a);
        std::vector<double> values;
        if (r.valued)
            values.assign(r.values, r.values + 6);
        static_cast<std::vector<settled> *>(context)->push_back({r.reason, r.valued, values});
    }
    return true;
}

void keeplast(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    keepsettled(context, t, step, a);
}

std::vector<settled> settledin(const std::string &text)
{
    std::FILE *file = filewith(text);
    auto in = std::make_unique<ribinput>();
    openinputfd(in.get(), fileno(file), "text");
    auto buffers = std::make_unique<scenebuffers>();
    auto f = std::make_unique<filereading>();
    std::vector<settled> got;
    readingasks asks;
    asks.values = true;
    tokenconsumer c{keepsettled, keeplast, &got, asks};
    startreading(f.get(), in.get(), roomof(buffers.get()), asks);
    endtokens(f.get(), c, readtokens(f.get(), c));
    std::fclose(file);
    return got;
}

constexpr double inf = std::numeric_limits<double>::infinity();

struct assemblerrow {
    const char *name;
    std::string text;
    passreason reason;
    std::vector<double> values; // empty: the bound has no values
};

class assembling : public testing::TestWithParam<assemblerrow> {};

const std::string request = "Procedural \"DelayedReadArchive\" [\"a.rib\"] ";
const std::string request2 = "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"filename\" \"a.rib\" ";

// The record settled for each form a bound takes, and each reason one has
// no box; a bound's values are read once, here, by the one rule of a
// number, out-of-range values as the renderer reads them.
const assemblerrow assemblerrows[] = {
    {"ascii", request + "[-1 1 -2 2 -3 3]\n", passreason::none, {-1, 1, -2, 2, -3, 3}},
    {"procedural2", request2 + "\"float[6] bound\" [0 1 0 1 0 .5]", passreason::none, {0, 1, 0, 1, 0, 0.5}},
    {"declaredAsUniform", request2 + "\"uniform float[6] bound\" [0 1 0 1 0 1]", passreason::none, {0, 1, 0, 1, 0, 1}},
    {"encodedFloats",
     request + encode::floats({0.5F, -1, 2, 1e-16F, 3, 4}),
     passreason::none,
     {0.5, -1, 2, static_cast<double>(1e-16F), 3, 4}},
    {"encodedNumbersInBrackets",
     request + "[" + encode::integer(-7) + encode::float32(2.5F) + " 1 2 3 4]",
     passreason::none,
     {-7, 2.5, 1, 2, 3, 4}},
    {"outOfRange", request + "[-1e999 1e999 0 1 0 1]", passreason::none, {-inf, inf, 0, 1, 0, 1}},
    {"fiveValues", request + "[0 1 0 1 0]", passreason::nobound, {}},
    {"noBound", request2 + "\"float blur\" [1]", passreason::nobound, {}},
    {"aString", request + "[0 1 0 1 0 \"x\"]", passreason::notnumber, {}},
    {"cutShort", request + "[0 1 0 1 0 1", passreason::cut, {}},
};

TEST_P(assembling, settles)
{
    const assemblerrow &row = GetParam();
    std::vector<settled> got = settledin(row.text + "\nWorldEnd\n");
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(static_cast<int>(got[0].reason), static_cast<int>(row.reason));
    EXPECT_EQ(got[0].values, row.values);
}

INSTANTIATE_TEST_SUITE_P(rows, assembling, testing::ValuesIn(assemblerrows), casename());

// The output of one request, `Procedural ... [0 1 0 1 0 1]`, and after it
// the text's next bytes.
struct outputrow {
    const char *name;
    bool crlf, echoed, afterword, spaceafter, boxed;
    std::vector<std::string> pieces; // of the box, as they come
    const char *after;
    std::string want;
};

class writing : public testing::TestWithParam<outputrow> {};

const std::string held = "Procedural \"D\" [\"a\"] [0 1 0 1 0 1]";

// A box takes its request's place in the scene's own line ends; its last
// line feed gives way to the line end that follows the request.
const outputrow outputrows[] = {
    {"box", false, false, false, true, true, {"Box\n"}, "\nNext", "Box\nNext"},
    {"inPieces", false, false, false, true, true, {"B", "", "o", "x\n"}, "\nNext", "Box\nNext"},
    {"echoed", false, true, false, true, true, {"Box\n"}, "\nNext", held + "\nBox\nNext"},
    {"crlf", true, false, false, true, true, {"A\nB\n"}, "\r\nNext", "A\r\nB\r\nNext"},
    {"nothingAfter", false, false, false, false, true, {"Box\n"}, "Next", "Box\nNext"},
    {"afterAWord", false, false, true, true, true, {"Box\n"}, " Next", "\nBox Next"},
    {"unboxed", false, false, false, true, false, {}, "\nNext", held + "\nNext"},
};

TEST_P(writing, putsTheBoxInItsPlace)
{
    const outputrow &row = GetParam();
    std::FILE *file = std::tmpfile();
    auto out = std::make_unique<output>();
    scenefault fault;
    startoutput(out.get(), fileno(file), row.crlf, &fault);
    answered a{{held.data(), 0}, 0, held.size(), nullptr, 0, row.echoed, row.spaceafter, row.afterword};
    if (row.boxed) {
        beginbox(out.get(), a);
        for (const std::string &piece : row.pieces)
            putbox(out.get(), piece.data(), piece.size());
        endbox(out.get(), a);
    } else {
        putunboxed(out.get(), a);
    }
    putscene(out.get(), row.after, std::strlen(row.after));
    flushoutput(out.get());
    EXPECT_FALSE(out->gone);
    EXPECT_EQ(contentsof(file), row.want);
    std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(rows, writing, testing::ValuesIn(outputrows), casename());

// The queue through a stand-in that answers every line alike.
struct queuerow {
    const char *name;
    const char *reply; // for each line, before the 0xFF that ends it; $ is the line
    std::string want;
    long boxed, noreply;
};

class queueing : public testing::TestWithParam<queuerow> {};

// Answers every whole line with the same reply, $ standing for the line.
struct standinreply {
    std::string partial; // a line not yet sent whole
    const char *reply;
};

std::string sameanswer(const char *bytes, std::size_t size, void *state)
{
    auto *s = static_cast<standinreply *>(state);
    std::string answers;
    s->partial.append(bytes, size);
    for (std::size_t feed; (feed = s->partial.find('\n')) != std::string::npos;) {
        std::string line = s->partial.substr(0, feed);
        s->partial.erase(0, feed + 1);
        for (const char *c = s->reply; *c != '\0'; c++)
            answers += *c == '$' ? line : std::string(1, *c);
        answers += '\xFF';
    }
    return answers;
}

const std::string twice = held + "\nAttributeBegin\n" + held + "\n";

// Each reply framed: procbox's repeat of the line under replace 0 and
// Windows' CR LF undone, a reply without a box passed through as it is.
const queuerow queuerows[] = {
    {"box", "Box\n", "Box\nAttributeBegin\nBox\n", 2, 0},
    {"lineRepeated", "$\nBox\n", held + "\nBox\nAttributeBegin\n" + held + "\nBox\n", 2, 0},
    {"crlf", "Box\r\n", "Box\nAttributeBegin\nBox\n", 2, 0},
    {"lineRepeatedCrlf", "$\r\nBox\r\n", held + "\nBox\nAttributeBegin\n" + held + "\nBox\n", 2, 0},
    {"nothing", "", twice, 0, 2},
    {"lineAlone", "$\n", twice, 0, 2},
};

TEST_P(queueing, framesEachReply)
{
    const queuerow &row = GetParam();
    procboxchild procbox;
    standinreply replies{"", row.reply};
    startstandin(&procbox, sameanswer, &replies);
    std::FILE *in = filewith(twice);
    std::FILE *out = std::tmpfile();
    sceneresult r = boxfile(in, out, &procbox, SIZE_MAX);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(r.end, sceneend::copied) << r.why;
    EXPECT_EQ(r.out, row.want);
    EXPECT_EQ(r.counts.boxed, row.boxed);
    EXPECT_EQ(r.counts.passed[static_cast<int>(passreason::noreply)], row.noreply);
}

INSTANTIATE_TEST_SUITE_P(rows, queueing, testing::ValuesIn(queuerows), casename());

} // namespace
