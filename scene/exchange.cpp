// SPDX-License-Identifier: MIT
// The exchange with procbox that every platform shares: its greeting, a
// request in strict turns, and the words that say how it ended.
#include "exchange.h"

#include "filter.h"

#include <cstdio>
#include <cstring>

namespace {

// A text as a message shows it: printable ASCII as it is, the rest escaped.
std::string shown(const char *bytes, std::size_t length)
{
    std::string text = "\"";
    for (std::size_t i = 0; i < length; i++) {
        auto c = static_cast<unsigned char>(bytes[i]);
        char escape[8];
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (c == '"' || c == '\\')
            text += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7F)
            text += static_cast<char>(c);
        else {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    return text + "\"";
}

void say(procboxchild *c, const std::string &why)
{
    std::snprintf(c->why, sizeof c->why, "%s", why.c_str());
}

// procbox's first line names the request that it answers. In Windows'
// text mode its line feed leaves as CR LF.
bool readgreeting(procboxchild *c)
{
    // A greeting longer than this buffer with no line feed in it fails below with the bytes read
    // so far, not with a read past the buffer.
    char line[64];
    std::size_t got = 0;
    for (;;) {
        std::size_t sent = 0;
        std::size_t received = 0;
        // Each turn sends nothing and waits; bytes from earlier turns stay at the front of line
        // and new ones go after them.
        exchangeresult result = transfer(c, nullptr, 0, &sent, line + got, sizeof line - got, &received, true);
        got += received;
        const void *feed = std::memchr(line, '\n', got);
        if (feed != nullptr) {
            std::size_t length = static_cast<std::size_t>(static_cast<const char *>(feed) - line) + 1;
            // Windows' text mode writes its line feed as CR LF.
            std::size_t plain = sizeof greeting - 1;
            // length counts through the line feed, and plain is the greeting's length with its
            // feed. So if the greeting were 10 bytes, a plain answer has length 10 and a CR LF
            // answer has length 11 with line[9] a CR. Either way the first plain-1 bytes must
            // match.
            bool crlf = length == plain + 1 && line[plain - 1] == '\r';
            if ((length != plain && !crlf) || std::memcmp(line, greeting, plain - 1) != 0) {
                say(c, "procbox greeted with " + shown(line, length) + ", not " + shown(greeting, sizeof greeting - 1));
                return false;
            }
            // In strict turns procbox must write nothing after its greeting until it is asked. Any
            // bytes read past the feed mean it did.
            if (length < got) {
                say(c, "procbox wrote past the end of its greeting");
                return false;
            }
            // The greeting is kept as it came, with a CR if there was one.
            c->greeting.assign(line, length);
            return true;
        }
        if (got == sizeof line) {
            say(c, "procbox greeted with " + shown(line, got) + ", not " + shown(greeting, sizeof greeting - 1));
            return false;
        }
        // The feed is looked for before stalled or closed is checked. A greeting that arrives
        // together with the end of the stream still counts.
        if (result == stalled) {
            say(c, "procbox sent no greeting" + within(*c));
            return false;
        }
        if (result == closed) {
            // The exit is awaited first so that howitended can name the status or signal instead
            // of only a closed output.
            awaitexit(c);
            say(c, "procbox " + howitended(*c) + " before it finished its greeting");
            return false;
        }
    }
}

} // namespace

void startstandin(procboxchild *c, std::string (*answer)(const char *bytes, std::size_t size, void *state), void *state)
{
    c->standin = answer;
    c->standinstate = state;
    c->running = true;
    c->exited = false;
}

exchangeresult transfer(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                        std::size_t room, std::size_t *received, bool wait)
{
    if (c->standin == nullptr)
        return transferpipes(c, send, sendsize, sent, receive, room, received, wait);
    *sent = sendsize;
    if (sendsize > 0)
        c->standinanswers += c->standin(send, sendsize, c->standinstate);
    *received = c->standinanswers.size() < room ? c->standinanswers.size() : room;
    c->standinanswers.copy(receive, *received);
    c->standinanswers.erase(0, *received);
    if (*received == 0 && !c->running)
        return closed;
    // stalled is reported only for a waiting call in which nothing at all moved.
    if (*received == 0 && *sent == 0 && wait)
        return stalled;
    return moved;
}

void endinput(procboxchild *c)
{
    if (c->standin == nullptr) {
        endpipes(c);
        return;
    }
    c->running = false;
    c->exited = true;
    c->status = 0;
}

bool awaitexit(procboxchild *c)
{
    return c->standin == nullptr ? awaitprocess(c) : c->exited;
}

void stopprocbox(procboxchild *c)
{
    if (c->standin == nullptr)
        killprocess(c);
}

procboxchild::~procboxchild()
{
    stopprocbox(this);
}

bool startprocbox(procboxchild *c, const char *const *words, double timeout, int errfd, int stdinfd)
{
    c->timeout = timeout;
    if (!launchprocbox(c, words, errfd, stdinfd))
        return false;
    if (readgreeting(c))
        return true;
    // Stopping procbox here means a failed greeting leaves no child running. The reason is already
    // in c->why.
    stopprocbox(c);
    return false;
}

std::string within(const procboxchild &c)
{
    char text[64];
    // A timeout of 1 gives " within 1 second"; 2.5 gives " within 2.5 seconds".
    std::snprintf(text, sizeof text, " within %g second%s", c.timeout, c.timeout == 1 ? "" : "s");
    return text;
}

std::string howitended(const procboxchild &c)
{
    char text[64];
    if (!c.exited)
        return "closed its output";
    // A negative status stands for a signal, so -9 reads "was killed by signal 9".
    if (c.status >= 0)
        std::snprintf(text, sizeof text, "exited with status %d", c.status);
    else
        std::snprintf(text, sizeof text, "was killed by signal %d", -c.status);
    return text;
}

bool askprocbox(procboxchild *c, const std::string &line, std::string *reply)
{
    reply->clear();
    std::size_t sent = 0;
    char buffer[1 << 16];
    // The loop keeps sending whatever is left of the line while it collects the reply, so a line
    // longer than the pipe can hold at once still goes out.
    for (;;) {
        std::size_t now = 0;
        std::size_t received = 0;
        exchangeresult result =
            transfer(c, line.data() + sent, line.size() - sent, &now, buffer, sizeof buffer, &received, true);
        sent += now;
        reply->append(buffer, received);
        std::size_t end = reply->find(static_cast<char>(replyend));
        if (end != std::string::npos) {
            // In strict turns nothing can follow the reply's end.
            if (end != reply->size() - 1) {
                say(c, "procbox wrote past the end of its reply");
                return false;
            }
            // The end byte is dropped, so the caller sees only the reply's text.
            reply->pop_back();
            return true;
        }
        if (result == stalled) {
            // Whether every byte of the line was taken tells a procbox that stopped reading apart
            // from one that never answered.
            say(c, sent < line.size() ? "procbox did not read the request" + within(*c)
                                      : "procbox sent no reply" + within(*c));
            return false;
        }
        if (result == closed || result == refused) {
            awaitexit(c);
            say(c, "procbox " + howitended(*c) +
                       (sent < line.size() ? " before it read the request" : " before it finished its reply"));
            return false;
        }
    }
}
