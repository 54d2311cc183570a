// SPDX-License-Identifier: MIT
// procbox-scene on binary RIB, through the real procbox: small encoded
// scenes, written with the tests' encoder, beside the output they must
// give; and a row for each fault in the encoding, with its message.
#include "casename.h"
#include "program.h"
#include "ribencoder.h"
#include "scenerun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace encode;

// Request code 1 is defined as Procedural, so the request(1) bytes in oak and in the rows stand
// for a Procedural request. Each expected output begins with these definition bytes as well,
// because procbox-scene passes them through.
const std::string procedural = definerequest(1, "Procedural");
const std::string procedural2 = definerequest(2, "Procedural2");

// In an expected output, the box that procbox draws for a bound given as
// text, without its last line feed, which the line end after the request
// takes the place of.
std::string box(const std::string &bound)
{
    // This makes only a placeholder. drawn later swaps it for procbox's real answer, so the rows
    // never spell out procbox's output themselves.
    return "<box " + bound + ">";
}

// The expected output with each box drawn: what the real procbox answers
// to the line of the bound's text.
std::string drawn(const std::string &want, const std::vector<std::string> &words)
{
    // Each "<box ...>" in want is replaced in turn, left to right. For want "P<box 0 1>\nX", open
    // is 1, the bound is "0 1", out gets "P" plus procbox's reply, and the tail "\nX" is added
    // after the loop. A want with no placeholder comes back unchanged, which is what the
    // pass-through and fault rows rely on.
    std::string out;
    std::size_t pos = 0;
    for (std::size_t open; (open = want.find("<box ", pos)) != std::string::npos;) {
        std::size_t close = want.find('>', open);
        // The same words the row gives procbox-scene are given to procbox here, so that options
        // such as replace 0 shape both outputs alike.
        std::vector<std::string> command = {PROCBOX_PATH};
        command.insert(command.end(), words.begin(), words.end());
        programrun run = runprogram(command, "Procedural \"\" [] [" + want.substr(open + 5, close - open - 5) + "]\n");
        // Everything up to and including the first line of procbox's output is dropped before the
        // reply is used.
        std::string reply = run.out.substr(run.out.find('\n') + 1);
        // procbox's reply, with replace 0 after the line it was sent.
        if (reply.rfind("Procedural \"\"", 0) == 0)
            reply = reply.substr(reply.find('\n') + 1);
        // Only the text before this placeholder and the reply less its last two bytes are
        // appended. pos then moves past the '>', so the next search starts after this box.
        out += want.substr(pos, open - pos) + reply.substr(0, reply.size() - 2);
        pos = close + 1;
    }
    return out + want.substr(pos);
}

// words go after "-" to procbox-scene and also to procbox in drawn. want holds box placeholders.
// err is the summary line without its "procbox-scene: " prefix.
struct binarycase {
    const char *name;
    std::vector<std::string> words;
    std::string input;
    std::string want;
    std::string err;
};

// Every row that uses oak adds the bound itself, as floats, fixed-point, 64-bit floats or ASCII,
// so one request tests each encoding of the six values.
const std::string oak = request(1) + string("DelayedReadArchive") + "[" + string("oak.rib") + "]";

// Procedural2 requests as a current exporter writes them: the first defines
// the strings that the next one only refers to.
const std::string defined = definestring(0xD8, "DelayedReadArchive2") + definestring(0xD9, "SimpleBound") +
                            definestring(0xDA, "string filename") + definestring(0xDB, "float[6] bound");
// Each of the four strings is defined immediately before its first reference. secondrock only
// refers to them, so it can be read only after firstrock has been. In "strings defined inside" the
// definitions survive into the output ahead of the first box, while the request itself is
// replaced.
const std::string firstrock = request(2) + definestring(0xD8, "DelayedReadArchive2") + stringref(0xD8) +
                              definestring(0xD9, "SimpleBound") + stringref(0xD9) +
                              definestring(0xDA, "string filename") + stringref(0xDA) + "[" + string("a.rib") + "]" +
                              definestring(0xDB, "float[6] bound") + stringref(0xDB) +
                              floats({-0.5F, 0.5F, -1.110223e-16F, 1.110223e-16F, -0.5F, 0.5F});
const std::string secondrock = request(2) + stringref(0xD8) + stringref(0xD9) + stringref(0xDA) + "[" +
                               string("b.rib") + "]" + stringref(0xDB) +
                               floats({-6.1081734F, 10.005304F, -11.512973F, 11.759655F, -0.5F, 0.2690376F});

// A request with more definitions in it than procbox-scene keeps for one.
std::string manydefinitions()
{
    // Ids 0 to 299 are each defined and used inside the request's array. That is more than
    // procbox-scene keeps for one request, so the row expects the request passed through whole
    // with its reason in the summary.
    std::string bytes = request(1) + string("DelayedReadArchive") + "[";
    for (int id = 0; id < 300; id++)
        bytes += definestring(id, "x") + stringref(id);
    return bytes + "]" + floats({0, 1, 0, 1, 0, 1});
}

// Definitions after a request, one to a line: not the request's own.
std::string definitionlines(int count)
{
    // Definitions written after a boxed request belong to no request. The "300 definitions after
    // it" row uses them to check they are echoed and not counted against the request.
    std::string bytes;
    for (int id = 0; id < count; id++)
        bytes += definestring(id, "s") + "\n";
    return bytes;
}

const binarycase cases[] = {
    {"request code defined",
     {},
     procedural + oak + floats({-1, 1, -2, 2, 0, 3}) + "\n",
     procedural + box("-1 1 -2 2 0 3") + "\n",
     "1 request boxed, 0 passed through"},
    {"short and long strings",
     {},
     procedural + request(1) + string("DelayedReadArchive", 2) + "[" + string("models/trees/oak-large.rib") + " " +
         string("x", 4) + "] [0 1 0 1 0 1]\n",
     procedural + box("0 1 0 1 0 1") + "\n",
     "1 request boxed, 0 passed through"},
    {"fixed-point bound",
     {},
     procedural + oak + "[" + integer(-1) + integer(1) + fixed(-144, 1, 2) + fixed(144, 1, 2) + integer(0) +
         integer(300) + "]\n",
     procedural + box("-1 1 -0.5625 0.5625 0 300") + "\n",
     "1 request boxed, 0 passed through"},
    {"64-bit float bound",
     {},
     procedural + oak + "[" + float64(-0.25) + float64(0.25) + float64(1e-300) + float64(2) + float64(-3) +
         float64(4.5) + "]\n",
     procedural + box("-0.25 0.25 1e-300 2 -3 4.5") + "\n",
     "1 request boxed, 0 passed through"},
    {"strings defined inside",
     {},
     procedural2 + firstrock + "\n" + secondrock + "\n",
     procedural2 + defined + box("-0.5 0.5 -1.110223e-16 1.110223e-16 -0.5 0.5") + "\n" +
         box("-6.1081734 10.005304 -11.512973 11.759655 -0.5 0.2690376") + "\n",
     "2 requests boxed, 0 passed through"},
    {"replace 0",
     {"replace", "0"},
     procedural2 + firstrock + "\n" + secondrock + "\n",
     procedural2 + firstrock + "\n" + box("-0.5 0.5 -1.110223e-16 1.110223e-16 -0.5 0.5") + "\n" + secondrock + "\n" +
         box("-6.1081734 10.005304 -11.512973 11.759655 -0.5 0.2690376") + "\n",
     "2 requests boxed, 0 passed through"},
    {"ASCII and encoded mixed",
     {},
     procedural + "WorldBegin" + oak + floats({0, 1, 0, 1, 0, 1}) + "WorldEnd\n",
     procedural + "WorldBegin\n" + box("0 1 0 1 0 1") + "\nWorldEnd\n",
     "1 request boxed, 0 passed through"},
    {"definition after it",
     {},
     procedural + oak + floats({0, 1, 0, 1, 0, 1}) + definestring(5, "later") + "\n",
     procedural + box("0 1 0 1 0 1") + "\n" + definestring(5, "later") + "\n",
     "1 request boxed, 0 passed through"},
    {"300 definitions after it",
     {},
     procedural + oak + floats({0, 1, 0, 1, 0, 1}) + "\n" + definitionlines(300),
     procedural + box("0 1 0 1 0 1") + "\n" + definitionlines(300),
     "1 request boxed, 0 passed through"},
    {"many definitions",
     {},
     procedural + manydefinitions() + "\n",
     procedural + manydefinitions() + "\n",
     "0 requests boxed, 1 passed through (1 with more definitions in it than are kept)"},
    // Each reference's id byte belongs to it: an id of 0x80 or more, or one
    // that reads as a quote, is no token of its own.
    {"high id referred to",
     {},
     definestring(0x92, "ccccc") + stringref(0x92),
     definestring(0x92, "ccccc") + stringref(0x92),
     "0 requests boxed, 0 passed through"},
    {"quote id referred to",
     {},
     definestring(0x22, std::string(25, 'a')) + stringref(0x22) + definestring(0x34, std::string(34, 'b')) +
         stringref(0x34),
     definestring(0x22, std::string(25, 'a')) + stringref(0x22) + definestring(0x34, std::string(34, 'b')) +
         stringref(0x34),
     "0 requests boxed, 0 passed through"},
    {"five floats",
     {},
     procedural + oak + floats({0, 1, 0, 1, 0}) + "\n",
     procedural + oak + floats({0, 1, 0, 1, 0}) + "\n",
     "0 requests boxed, 1 passed through (1 without a bound of six values)"},
};

class scenebinary : public testing::TestWithParam<binarycase> {};

TEST_P(scenebinary, isBoxed)
{
    const binarycase &c = GetParam();
    // "-" comes first, naming standard input as the scene, and the row's own words follow it.
    std::vector<std::string> words = {"-"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // Each row runs twice, once plain and once gzip-compressed, and both runs must give the same
    // output and summary.
    for (bool packed : {false, true}) {
        programrun run = runprogram(scene(words), packed ? gzipped(c.input) : c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, text("procbox-scene: " + c.err + "\n"));
        // drawn gets the row's words, not the "-"-prefixed list, since procbox reads its bound
        // from the input line it is sent.
        EXPECT_EQ(run.out, drawn(c.want, c.words)) << (packed ? "gzip-compressed" : "as it is");
    }
}

// casename() names each instance after the row's name field.
INSTANTIATE_TEST_SUITE_P(binary, scenebinary, testing::ValuesIn(cases), casename());

struct faultcase {
    const char *name;
    std::string input;
    std::string want; // what is written before the fault
    std::string err;  // the message after "cannot read standard input at "
};

// Offsets count bytes from the start of the input. "Display \"a\" " is 12 bytes (7 letters, a
// space, 3 for the quoted a, a space), so the reserved byte sits at offset 12. In the last row,
// the boxed request's bytes plus "\n" come to 72.
const faultcase faults[] = {
    {"reserved code", "Display \"a\" " + byte(0xA7), "Display \"a\" ", "byte offset 12: reserved code 0xA7"},
    {"last reserved code", "Format" + byte(0xD1) + "x", "Format", "byte offset 6: reserved code 0xD1"},
    {"float cut off", "Format " + byte(0xA4) + "\x40\x42", "Format ",
     "byte offset 7: a 32-bit float cut off by the end of the input"},
    {"length cut off", "Option " + byte(0xA2) + "\x01", "Option ",
     "byte offset 7: a string cut off by the end of the input"},
    {"request undefined", "WorldBegin\n" + request(5), "WorldBegin\n",
     "byte offset 11: request code 5 used but never defined"},
    {"string undefined", definestring(3, "x") + "Option " + stringref(300), definestring(3, "x") + "Option ",
     "byte offset 11: string 300 used but never defined"},
    {"string past the end", "Option " + byte(0xA1) + bigendian(256, 2) + "abc", "Option ",
     "byte offset 7: a string of 256 bytes runs past the end of the input"},
    {"array past the end", "Points \"P\" " + byte(0xC9) + bigendian(1000, 2) + std::string(8, '\0'), "Points \"P\" ",
     "byte offset 11: an array of 1000 floats runs past the end of the input"},
    {"length of 4 GB", "Option " + byte(0xA3) + bigendian(0xFFFFFFFF, 4) + "x", "Option ",
     "byte offset 7: a string of 4294967295 bytes runs past the end of the input"},
    {"definition, no string", byte(0xCC) + byte(1) + integer(5), byte(0xCC) + byte(1),
     "byte offset 2: a request definition without its string"},
    {"definition cut off", "WorldBegin " + byte(0xCD), "WorldBegin ",
     "byte offset 11: a string definition cut off by the end of the input"},
    {"boxed, then a fault", procedural + oak + floats({0, 1, 0, 1, 0, 1}) + "\n" + byte(0xFF),
     procedural + box("0 1 0 1 0 1") + "\n", "byte offset 72: reserved code 0xFF"},
};

class scenefault : public testing::TestWithParam<faultcase> {};

TEST_P(scenefault, stopsTheRun)
{
    const faultcase &c = GetParam();
    // No words follow "-", so drawn below uses procbox with no options.
    programrun run = runprogram(scene({"-"}), c.input);
    EXPECT_EQ(run.status, 1);
    // A fault ends the run with status 1 and no summary line; only the "cannot read" message is
    // written.
    EXPECT_EQ(run.err, text("procbox-scene: cannot read standard input at " + c.err + "\n"));
    // Output written before the fault must still reach standard output, with any request boxed
    // before it drawn in full.
    EXPECT_EQ(run.out, drawn(c.want, {}));
}

INSTANTIATE_TEST_SUITE_P(faults, scenefault, testing::ValuesIn(faults), casename());

} // namespace
