// SPDX-License-Identifier: MIT
// Runs the procbox binary through pipes, as a host does.
//
// PROCBOX_COMMAND, when set, is the command that runs procbox, split on
// blanks (for example "wine procbox.exe"); PROCBOX_TEXTMODE=windows then
// expects the bytes that the Windows C library's text mode makes of the
// same exchange.
#include "casename.h"
#include "exchange.h"
#include "golden.h"
#include "program.h"
#include "spawned.h"
#include "textmode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> command()
{
    std::vector<std::string> words = commandwords("PROCBOX_COMMAND");
    return words.empty() ? std::vector<std::string>{PROCBOX_PATH} : words;
}

// procbox, started and greeted through procbox-scene's exchange.
struct child {
    std::unique_ptr<procboxchild> procbox;
    int err = -1;       // procbox's standard error
    std::string unread; // its greeting, until a reply or pump hands it on
};

// Starts procbox with its standard input a pipe from us or, when given,
// the descriptor stdinfd.
child start(std::vector<std::string> words, int stdinfd = -1)
{
    std::vector<std::string> all = command();
    all.insert(all.end(), words.begin(), words.end());
    std::vector<const char *> argv;
    for (const std::string &w : all)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    child c{std::make_unique<procboxchild>(), -1, ""};
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for procbox's standard error";
        return c;
    }
    // A minute for each wait: under valgrind procbox starts slowly. A
    // reply left unflushed fails the test instead of hanging it.
    if (startprocbox(c.procbox.get(), argv.data(), 60, err[1], stdinfd))
        c.unread = c.procbox->greeting;
    else
        ADD_FAILURE() << c.procbox->why;
    close(err[1]);
    c.err = err[0];
    return c;
}

// Whether start left procbox running; when not, it has failed the test, and
// the exchange has nothing to talk to.
bool started(const child &c)
{
    return c.procbox->ways != nullptr;
}

// Ends procbox's input, reads its output to the end and waits for its exit:
// status 0 to 255, or -signal when killed: a crash is never a mismatch. A
// procbox that does not end is killed.
int finish(child &c, std::string *err = nullptr)
{
    if (!started(c))
        return -1;
    procboxchild *p = c.procbox.get();
    endinput(p);
    char buffer[65536];
    std::size_t sent = 0;
    std::size_t received = 0;
    while (transfer(p, nullptr, 0, &sent, buffer, sizeof buffer, &received, true) == moved) {}
    if (!awaitexit(p))
        stopprocbox(p);
    for (ssize_t n; (n = read(c.err, buffer, sizeof buffer)) > 0;)
        if (err != nullptr)
            err->append(buffer, static_cast<std::size_t>(n));
    close(c.err);
    c.err = -1;
    return p->status;
}

struct result {
    std::string out, err;
    int status;
};

// Writes all of input while handing procbox's output, from its greeting
// on, to take, so neither side can block the other, then ends procbox's
// input and waits for the exit.
template <typename sink> int pump(child &c, const std::string &input, sink take, std::string *err)
{
    if (!started(c))
        return -1;
    take(c.unread.data(), c.unread.size());
    c.unread.clear();
    procboxchild *p = c.procbox.get();
    std::size_t sent = 0;
    char buffer[65536];
    for (;;) {
        if (sent == input.size())
            endinput(p);
        std::size_t now = 0;
        std::size_t received = 0;
        exchangeresult r =
            transfer(p, input.data() + sent, input.size() - sent, &now, buffer, sizeof buffer, &received, true);
        sent += now;
        take(buffer, received);
        if (r == refused)
            sent = input.size();
        else if (r != moved)
            break;
    }
    return finish(c, err);
}

result run(std::vector<std::string> words, const std::string &input)
{
    child c = start(std::move(words));
    result r{"", "", 0};
    r.status = pump(
        c, input, [&r](const char *bytes, std::size_t n) { r.out.append(bytes, n); }, &r.err);
    return r;
}

// Sends a line, which may be empty, and reads the reply, in strict
// ping-pong: the greeting has no end byte of its own and leads the first.
bool ask(child &c, const std::string &line, std::string *reply)
{
    if (!started(c))
        return false;
    bool answered = askprocbox(c.procbox.get(), line, reply);
    reply->insert(0, c.unread);
    c.unread.clear();
    return answered;
}

const std::string request = "Procedural \"DynamicLoad\" [\"grass.so\" \"density 4\"] [-1 1 -2 2 0 3]\n";
// A request for the unit box, and the box it gets with no keywords.
const std::string unit = "Procedural \"a\" [] [0 1 0 1 0 1]\n";
const std::string box = defaultbox;

TEST(procbox, drawsTheWorkedExample)
{
    std::vector<std::string> words(std::begin(workedwords), std::end(workedwords));
    result r = run(words, request);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text(std::string("Procedural\n") + workedbox) + "\xFF");
}

TEST(procbox, reportsUnknownWordsAndKeepsGoing)
{
    result r = run({"boxalpha", "0", "-linewidth", "1", "boxcolor", "1", "0"}, "\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, text("Unknown option: -linewidth\nUnknown option: 1\nUnknown option: boxcolor\n"
                          "Unknown option: 1\nUnknown option: 0\n"));
    EXPECT_EQ(r.out, text("Procedural\n") + "\xFF\xFF");
}

TEST(procbox, inputClosedAtOnce)
{
    result r = run({}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text("Procedural\n"));
}

TEST(procbox, longLinesThroughAPipe)
{
    std::string line(1500000, 'x');
    result r = run({"replace", "0"}, line + "\n" + unit);
    std::string want = text("Procedural\n") + line.substr(0, 999999) + "\xFF" + line.substr(999999) + text("\n") +
                       "\xFF" + text(unit + defaultbox) + "\xFF";
    EXPECT_EQ(r.status, 0);
    // Compared whole but reported briefly: the texts are megabytes long.
    EXPECT_TRUE(r.out == want) << "got " << r.out.size() << " bytes, want " << want.size();
}

// A pseudo-terminal's two ends: false, with errno set, where none can be
// opened, as in a chroot, container or build root without /dev/pts.
bool openterminal(int *terminal, int *other)
{
    *terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (*terminal < 0)
        return false;
    const char *name = grantpt(*terminal) == 0 && unlockpt(*terminal) == 0 ? ptsname(*terminal) : nullptr;
    *other = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (*other >= 0)
        return true;
    int why = errno;
    close(*terminal);
    errno = why;
    return false;
}

// A pseudo-terminal whose other end has closed reads as an error (EIO) once
// its bytes are taken: the line read before the error still gets its reply,
// whether or not it ends in a line feed.
TEST(procbox, lineBeforeAReadErrorIsAnswered)
{
    if (windowstext())
        GTEST_SKIP() << "a POSIX pseudo-terminal";
    for (std::string ending : {"", "\n"}) {
        int terminal = -1;
        int other = -1;
        if (!openterminal(&terminal, &other))
            GTEST_SKIP() << "no pseudo-terminal can be opened here, as in a chroot without /dev/pts: "
                         << std::strerror(errno);
        // Raw: bytes pass at once and unchanged, not a line at a time.
        termios raw;
        ASSERT_EQ(tcgetattr(other, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(other, TCSANOW, &raw), 0);

        child c = start({}, terminal);
        close(terminal);
        std::string line = unit.substr(0, unit.size() - 1) + ending;
        ASSERT_EQ(write(other, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(other);
        std::string out, err;
        int status = pump(
            c, "", [&out](const char *bytes, std::size_t n) { out.append(bytes, n); }, &err);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "Procedural\n" + box + "\xFF") << (ending.empty() ? "without" : "with") << " a line feed";
    }
}

// O_NONBLOCK belongs to the open file, so a host that sets it on its pipe
// sets it for procbox's standard input too: a read then finds nothing ready
// whenever procbox is ahead of the host, and that is no end of input. The
// pauses make sure that procbox meets it, before a request and inside one.
TEST(procbox, nonBlockingInputIsWaitedFor)
{
    if (windowstext())
        GTEST_SKIP() << "O_NONBLOCK on a POSIX pipe";
    // Close-on-exec: procbox must not hold the end we write to.
    int requests[2];
    ASSERT_EQ(pipe2(requests, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(requests[0], F_SETFL, fcntl(requests[0], F_GETFL) | O_NONBLOCK), 0);
    child c = start({"replace", "0"}, requests[0]);
    close(requests[0]);
    int host = requests[1];
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };

    // Each request names itself, so that a reply shows which line it answers.
    const struct {
        const char *how;
        bool pausefirst, split;
    } sends[] = {
        {"after a pause", true, false},
        {"at once", false, false},
        {"in two pieces, a pause between", false, true},
        {"after another pause", true, false},
    };
    std::string reply;
    for (std::size_t i = 0; i < std::size(sends); i++) {
        std::string line = "Procedural \"a" + std::to_string(i) + "\" [] [0 1 0 1 0 1]\n";
        std::size_t first = sends[i].split ? line.size() / 2 : line.size();
        if (sends[i].pausefirst)
            pause();
        ASSERT_EQ(write(host, line.data(), first), static_cast<ssize_t>(first))
            << "procbox stopped reading before the request sent " << sends[i].how;
        if (sends[i].split) {
            pause();
            ASSERT_EQ(write(host, line.data() + first, line.size() - first), static_cast<ssize_t>(line.size() - first));
        }
        ASSERT_TRUE(ask(c, "", &reply)) << "no reply to the request sent " << sends[i].how;
        EXPECT_EQ(reply, (i == 0 ? "Procedural\n" : "") + line + box) << "the request sent " << sends[i].how;
    }
    close(host);
    std::string out, err;
    int status = pump(
        c, "", [&out](const char *bytes, std::size_t n) { out.append(bytes, n); }, &err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// Words and requests that make some 750 KB of replies, many pipefuls.
// Two long bounds make replies of some 200 KB each, and a long line one of
// 100 KB whose echo procbox writes on its own: more than a pipeful each,
// which a non-blocking pipe takes in parts.
const std::vector<std::string> pipefulwords = {"linewidth", "1", "cornerwidth", "1", "replace", "0"};

std::string pipefulrequests()
{
    std::string input;
    for (int i = 0; i < 300; i++) {
        std::string name = "a" + std::to_string(i), xmin = "0";
        if (i == 99 || i == 299)
            xmin.assign(10000, '1');
        if (i == 199)
            name.append(100000, 'n');
        input += "Procedural \"" + name + "\" [] [" + xmin + " 1 0 1 0 1]\n";
    }
    return input;
}

// A pipe for the requests that takes them all at once (Linux's
// F_SETPIPE_SZ): the tests write them before they read a reply.
bool requestpipe(int fds[2], const std::string &input)
{
    auto size = static_cast<int>(input.size());
    return pipe2(fds, O_CLOEXEC) == 0 && fcntl(fds[1], F_SETPIPE_SZ, size) >= size;
}

// Starts procbox with pipefulwords on the descriptors in and out, as
// spawnwith does, and closes in.
pid_t startpipeful(int in, int out)
{
    std::vector<std::string> all = command();
    all.insert(all.end(), pipefulwords.begin(), pipefulwords.end());
    pid_t pid = spawnwith(all, in, out, 2);
    close(in);
    return pid;
}

// O_NONBLOCK on procbox's standard output, which the host may set as it
// may on the input, makes a write fail whenever the host reads slower than
// procbox answers: procbox waits and writes on, and every reply arrives
// whole, as through a blocking pipe.
TEST(procbox, nonBlockingOutputIsWaitedFor)
{
    if (windowstext())
        GTEST_SKIP() << "O_NONBLOCK on a POSIX pipe";
    std::string input = pipefulrequests();
    int requests[2], replies[2];
    ASSERT_TRUE(requestpipe(requests, input));
    ASSERT_EQ(pipe2(replies, O_CLOEXEC), 0);
    ASSERT_EQ(write(requests[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(requests[1]);
    ASSERT_EQ(fcntl(replies[1], F_SETFL, fcntl(replies[1], F_GETFL) | O_NONBLOCK), 0);
    pid_t pid = startpipeful(requests[0], replies[1]);
    close(replies[1]);
    ASSERT_GE(pid, 0);

    // A slow reader: the pipe fills before the first read and between
    // reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out = readslowly(replies[0], 16384, std::chrono::milliseconds(5));
    EXPECT_EQ(exitstatus(pid), 0);
    std::string want = run(pipefulwords, input).out;
    EXPECT_TRUE(out == want) << "got " << out.size() << " bytes, want " << want.size();
}

// The host may also make the output non-blocking while procbox runs, on
// the open file they share, and tell procbox nothing: the first write that
// finds the pipe full is waited on like any other, and every reply arrives
// whole, that write's own included.
TEST(procbox, outputMadeNonBlockingLaterLosesNoByte)
{
    if (windowstext())
        GTEST_SKIP() << "O_NONBLOCK on a POSIX pipe";
    std::string input = pipefulrequests();
    int requests[2], replies[2];
    ASSERT_TRUE(requestpipe(requests, input));
    ASSERT_EQ(pipe2(replies, O_CLOEXEC), 0);
    pid_t pid = startpipeful(requests[0], replies[1]);
    ASSERT_GE(pid, 0);

    // The greeting comes after procbox has written to a blocking output.
    std::string out(11, '\0');
    ASSERT_EQ(read(replies[0], out.data(), out.size()), static_cast<ssize_t>(out.size()));
    ASSERT_EQ(fcntl(replies[1], F_SETFL, fcntl(replies[1], F_GETFL) | O_NONBLOCK), 0);
    close(replies[1]);
    ASSERT_EQ(write(requests[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(requests[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    out += readslowly(replies[0], 16384, std::chrono::milliseconds(5));
    EXPECT_EQ(exitstatus(pid), 0);
    std::string want = run(pipefulwords, input).out;
    EXPECT_TRUE(out == want) << "got " << out.size() << " bytes, want " << want.size();
}

TEST(procbox, answersEachRequestBeforeTheNextIsSent)
{
    child c = start({"linewidth", "0.01", "replace", "0"});
    // The greeting has no end byte of its own: it is the first reply's prefix.
    std::string reply;
    std::string line = request;
    ASSERT_TRUE(ask(c, line, &reply)) << "no first reply";
    EXPECT_EQ(reply.rfind(text("Procedural\n" + request), 0), 0u);
    for (int i = 1; i < 2000; i++) {
        line = i % 3 == 0 ? "\n" : request;
        ASSERT_TRUE(ask(c, line, &reply)) << "no reply to request " << i;
        ASSERT_EQ(reply.rfind(text(line), 0), 0u) << "reply " << i << " is not for its request";
    }
    EXPECT_EQ(finish(c), 0);
}

// Bytes that a text mode may treat specially. Procbox itself reads and
// writes plain line feeds, so on Linux a carriage return is a blank that the
// echo keeps; in Windows text mode CR LF arrives as a line feed, which
// leaves as CR LF again: the same bytes either way.
TEST(procbox, textModeLineEnds)
{
    // The unit request without its line feed.
    const std::string bare = unit.substr(0, unit.size() - 1);
    const struct {
        const char *name;
        std::vector<std::string> words;
        std::string input, want;
    } cases[] = {
        {"a request ended by CR LF is one line", {}, bare + "\r\n\r\n", text(defaultbox) + "\xFF\xFF"},
        {"its echo ends in CR LF", {"replace", "0"}, bare + "\r\n", bare + "\r\n" + text(defaultbox) + "\xFF"},
        {"a line passed back ends in CR LF", {}, "options\r\n", "options\r\n\xFF"},
        {"a lone CR stays", {"replace", "0"}, "a\rb\n", "a\rb" + text("\n") + "\xFF"},
        {"0xFF is echoed unchanged", {"replace", "0"}, "a\xFF\xFF\n", "a\xFF\xFF" + text("\n") + "\xFF"},
    };
    for (const auto &c : cases) {
        result r = run(c.words, c.input);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, text("Procedural\n") + c.want) << c.name;
    }
}

// In Windows text mode, as Wine's C library keeps it, a 0x1A byte read is
// the end of input: the line before it is answered as the last one and the
// rest is never read. Elsewhere it is a blank like any control byte.
TEST(procbox, controlZ)
{
    result r = run({"replace", "0"}, "a\x1A"
                                     "b\nafter\n");
    EXPECT_EQ(r.status, 0);
    if (windowstext())
        EXPECT_EQ(r.out, "Procedural\r\na\xFF");
    else
        EXPECT_EQ(r.out, "Procedural\na\x1A"
                         "b\n\xFF"
                         "after\n\xFF");
}

// Numbers are formatted alike on every platform: two exponent digits and
// inf, never the three digits and 1.#INF of some C libraries.
TEST(procbox, formatsNumbersAlikeEverywhere)
{
    result r = run({"boxalpha", "1e-5", "linewidth", "1234567", "cornerwidth", "1e400"}, "a b c [0 1 0 1 0 1]\n");
    EXPECT_EQ(r.status, 0);
    for (const char *want :
         {"Opacity 1e-05 1e-05 1e-05\n", "\"constantwidth\" [1.23457e+06]\n", "Points \"constantwidth\" [inf]\n"})
        EXPECT_NE(r.out.find(text(want)), std::string::npos) << want;
}

// The host reads the given number of replies in ping-pong, then stops
// reading and closes its end while it goes on sending.
void readerleavesafter(int replies)
{
    child c = start({"cornerwidth", "1", "replace", "0"});
    ASSERT_TRUE(started(c));
    std::string reply;
    for (int i = 0; i < replies; i++)
        ASSERT_TRUE(ask(c, request, &reply)) << "no reply to request " << i;
    closeoutput(c.procbox.get());
    // Far more than a pipe holds: it all goes in only if procbox goes on
    // reading after its writes have started to fail.
    std::string many;
    for (int i = 0; i < 20000; i++)
        many += request;
    std::size_t written = 0;
    exchangeresult r = moved;
    while (written < many.size() && r == moved) {
        std::size_t now = 0;
        std::size_t received = 0;
        r = transfer(c.procbox.get(), many.data() + written, many.size() - written, &now, nullptr, 0, &received, true);
        written += now;
    }
    EXPECT_EQ(written, many.size()) << "procbox stopped reading";
    EXPECT_EQ(finish(c), 0);
}

TEST(procbox, keepsAnsweringAfterItsReaderHasGone)
{
    readerleavesafter(0);
}

TEST(procbox, keepsReadingWhenItsReaderGoesAwayMidStream)
{
    readerleavesafter(100);
}

struct hostcase {
    const char *name;
    std::vector<std::string> words;
    std::string input;
    std::string replies;
};

// Lines that a unit test of the loop also sees, here through a real pipe,
// where the end of input and odd bytes come from read calls.
std::string highbytes()
{
    std::string bytes;
    for (int b = 0x80; b <= 0xFF; b++)
        bytes += static_cast<char>(b);
    return bytes;
}

const hostcase hostcases[] = {
    {"zero byte in a line",
     {"replace", "0"},
     "Procedural \"a\" [] [0 1" + std::string(1, '\0') + " 0 1 0 1]\n" + unit,
     "Procedural \"a\" [] [0 1\xFF" + unit + box + "\xFF"},
    {"input ending mid-line", {}, unit + "Procedural \"a\" [] [0 1 0 1 0 1]", box + "\xFF" + box + "\xFF"},
    {"mid-line end echoed", {"replace", "0"}, "Procedural \"a\" [", "Procedural \"a\" [\xFF"},
    // 0xFF inside an echoed line is the host's own byte coming back; only
    // the count of lines tells the replies apart. Inside the bound's
    // brackets a high byte ends the bound, which still holds six values.
    {"high bytes everywhere",
     {"replace", "0"},
     highbytes() + "\n" + "Procedural \"" + highbytes() + "\" [] [0 1 0 1 0 1]\n" + "Procedural \"a\" [\"" +
         highbytes() + "\"] [0 1 0 1 0 1]\n" + "Procedural \"a\" [] [0 1 0 1 0 1" + highbytes() + "]\n",
     highbytes() + "\n\xFF" + "Procedural \"" + highbytes() + "\" [] [0 1 0 1 0 1]\n" + box + "\xFF" +
         "Procedural \"a\" [\"" + highbytes() + "\"] [0 1 0 1 0 1]\n\xFF" + "Procedural \"a\" [] [0 1 0 1 0 1" +
         highbytes() + "]\n" + box + "\xFF"},
};

class hosttable : public testing::TestWithParam<hostcase> {};

TEST_P(hosttable, answersEveryLine)
{
    result r = run(GetParam().words, GetParam().input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text("Procedural\n" + GetParam().replies));
}

INSTANTIATE_TEST_SUITE_P(lines, hosttable, testing::ValuesIn(hostcases), casename());

TEST(procbox, millionRequestsInOneStream)
{
    // Four kinds of line in turn: a request, an empty line, a malformed
    // request and one that passes through. The replies repeat with them,
    // so the output is checked byte by byte as it arrives, never stored.
    const std::string lines[] = {unit, "\n", "Procedural \"a\" [] [0 1 0 1 0]\n",
                                 "Procedural \"a\" [\"options\"] [0 1 0 1 0 1]\n"};
    const std::string cycle = text(box + "\xFF" + "\xFF" + "\xFF" + lines[3] + "\xFF");
    const int requests = 1000000;
    std::string input;
    for (int i = 0; i < requests; i++)
        input += lines[i % 4];

    const std::string greeting = text("Procedural\n");
    std::size_t received = 0;
    std::size_t replies = 0;
    std::size_t mismatches = 0;
    std::string err;
    child c = start({});
    int status = pump(
        c, input,
        [&](const char *bytes, std::size_t n) {
            for (std::size_t k = 0; k < n; k++, received++) {
                char want = received < greeting.size() ? greeting[received]
                                                       : cycle[(received - greeting.size()) % cycle.size()];
                mismatches += bytes[k] != want;
                replies += static_cast<unsigned char>(bytes[k]) == 0xFF;
            }
        },
        &err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(replies, static_cast<std::size_t>(requests));
    EXPECT_EQ(received, greeting.size() + cycle.size() * requests / 4);
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
