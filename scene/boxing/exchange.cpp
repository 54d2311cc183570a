// SPDX-License-Identifier: MIT
#include "exchange.h"

#include "filter.h"

#include <cstdio>
#include <cstring>

namespace {

// " within 30 seconds"
std::string within(const procboxchild &c)
{
    char text[64];
    // %g writes 30 as "30" and 1.5 as "1.5"; only a timeout of exactly 1 drops the "s".
    std::snprintf(text, sizeof text, " within %g second%s", c.timeout, c.timeout == 1 ? "" : "s");
    return text;
}

// How procbox ended: "exited with status 3", "was killed by signal 9", or,
// while it still runs, what it did to its pipes.
std::string howitended(const procboxchild &c)
{
    char text[64];
    // While it runs, refused tells whether it stopped reading or closed its output.
    if (!c.exited)
        return c.refused ? "stopped reading its input" : "closed its output";
    // A status of 0 or more is an exit status; a negative one is the signal number, negated.
    if (c.status >= 0)
        std::snprintf(text, sizeof text, "exited with status %d", c.status);
    else
        std::snprintf(text, sizeof text, "was killed by signal %d", -c.status);
    return text;
}

std::string request(std::int64_t at)
{
    // An offset below 0 is a request in strict turns, which has no place in the text to name.
    if (at < 0)
        return "the request";
    char text[64];
    std::snprintf(text, sizeof text, "the request at byte offset %lld", static_cast<long long>(at));
    return text;
}

} // namespace

procboxchild::~procboxchild()
{
    stopprocbox(this);
}

// procbox's first line names the request that it answers. In Windows'
// text mode its line feed leaves as CR LF.
bool awaitgreeting(procboxchild *c)
{
    char line[64];
    std::size_t got = 0;
    // One deadline bounds the whole greeting, however many reads it takes.
    double deadline = clocknow() + c->timeout;
    for (;;) {
        std::size_t sent = 0;
        std::size_t received = 0;
        exchangeresult result =
            transferby(c, nullptr, 0, &sent, line + got, sizeof line - got, &received, true, deadline);
        got += received;
        const void *feed = std::memchr(line, '\n', got);
        if (feed != nullptr) {
            // length includes the line feed; plain is the greeting's length with its own final
            // line feed, and the first plain - 1 bytes must match exactly.
            std::size_t length = static_cast<std::size_t>(static_cast<const char *>(feed) - line) + 1;
            std::size_t plain = sizeof greeting - 1;
            // A line one byte longer is accepted only when that byte is a CR right before the line
            // feed.
            bool crlf = length == plain + 1 && line[plain - 1] == '\r';
            c->greeting.assign(line, length);
            if ((length != plain && !crlf) || std::memcmp(line, greeting, plain - 1) != 0) {
                procboxfailed(c, procboxfault::badgreeting);
                return false;
            }
            // Bytes after the line feed were sent before anything was asked.
            if (length < got) {
                procboxfailed(c, procboxfault::pastgreeting);
                return false;
            }
            return true;
        }
        // All 64 bytes came without a line feed: they are kept in greeting for the message.
        if (got == sizeof line) {
            c->greeting.assign(line, got);
            procboxfailed(c, procboxfault::badgreeting);
            return false;
        }
        if (result == exchangeresult::stalled) {
            procboxfailed(c, procboxfault::nogreeting);
            return false;
        }
        // Any result other than moved means procbox ended; its exit is awaited first, so the
        // message can give its status.
        if (result != exchangeresult::moved) {
            awaitexit(c);
            procboxfailed(c, procboxfault::endedgreeting);
            return false;
        }
    }
}

bool startprocbox(procboxchild *c, const char *const *words, double timeout)
{
    c->timeout = timeout;
    if (!launchprocbox(c, words)) {
        // The reason is copied out because snprintf writes into the same why buffer it would
        // otherwise read.
        std::string reason = c->why;
        std::snprintf(c->why, sizeof c->why, "cannot start %s: %s", words[0], reason.c_str());
        return false;
    }
    if (awaitgreeting(c))
        return true;
    // why keeps the greeting's fault while procbox is stopped.
    stopprocbox(c);
    return false;
}

exchangeresult transferby(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                          std::size_t room, std::size_t *received, bool wait, double deadline)
{
    return c->ways->transfer(c, send, sendsize, sent, receive, room, received, wait, deadline);
}

exchangeresult transfer(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                        std::size_t room, std::size_t *received, bool wait)
{
    return transferby(c, send, sendsize, sent, receive, room, received, wait, clocknow() + c->timeout);
}

void endinput(procboxchild *c)
{
    c->ways->endinput(c);
}

bool awaitexitby(procboxchild *c, double deadline)
{
    return c->ways->awaitexit(c, deadline);
}

bool awaitexit(procboxchild *c)
{
    return awaitexitby(c, clocknow() + c->timeout);
}

void stopprocbox(procboxchild *c)
{
    // Does nothing when c->ways is null.
    if (c->ways != nullptr)
        c->ways->stop(c);
}

bool askprocbox(procboxchild *c, const std::string &line, std::string *reply)
{
    reply->clear();
    std::size_t sent = 0;
    char buffer[1 << 16];
    // One deadline bounds both sending the line and the whole reply.
    double deadline = clocknow() + c->timeout;
    for (;;) {
        std::size_t now = 0;
        std::size_t received = 0;
        // Sends the rest of the line while it reads; once all is sent, only reading goes on.
        exchangeresult result = transferby(c, line.data() + sent, line.size() - sent, &now, buffer, sizeof buffer,
                                           &received, true, deadline);
        sent += now;
        reply->append(buffer, received);
        std::size_t end = reply->find(static_cast<char>(replyend));
        if (end != std::string::npos) {
            // In strict turns nothing can follow the reply's end.
            if (end != reply->size() - 1) {
                procboxfailed(c, procboxfault::pastreply);
                return false;
            }
            reply->pop_back();
            return true;
        }
        if (result == exchangeresult::moved)
            continue;
        if (result != exchangeresult::stalled)
            awaitexit(c);
        // Whether every byte of the line went out tells a request unread from a reply unfinished.
        procboxfailed(c, unfinished(result, sent == line.size()));
        return false;
    }
}

procboxfault unfinished(exchangeresult result, bool read)
{
    // Stalled gives notread or noreplycame; ended gives endedunread or endedreplying, each by
    // whether the request was read whole.
    if (result == exchangeresult::stalled)
        return read ? procboxfault::noreplycame : procboxfault::notread;
    return read ? procboxfault::endedreplying : procboxfault::endedunread;
}

void procboxfailed(procboxchild *c, procboxfault f, std::int64_t at, std::uint64_t bytes)
{
    // Worded up front for the faults where procbox ended.
    std::string how = "procbox " + howitended(*c);
    std::string said;
    switch (f) {
    case procboxfault::nogreeting:
        said = "procbox sent no greeting" + within(*c);
        break;
    case procboxfault::badgreeting:
        said = "procbox greeted with " + quotedbytes(c->greeting.data(), c->greeting.size()) + ", not " +
               quotedbytes(greeting, sizeof greeting - 1);
        break;
    case procboxfault::endedgreeting:
        said = how + " before it finished its greeting";
        break;
    case procboxfault::pastgreeting:
        said = "procbox wrote past the end of its greeting";
        break;
    case procboxfault::notread:
        said = "procbox did not read " + request(at) + within(*c);
        break;
    case procboxfault::noreplycame:
        said = "procbox sent no reply to " + request(at) + within(*c);
        break;
    case procboxfault::endedunread:
        said = how + " before it read " + request(at);
        break;
    case procboxfault::endedreplying:
        said = how + " before it finished its reply to " + request(at);
        break;
    case procboxfault::answeredearly:
        said = "procbox answered " + request(at) + " before it read it";
        break;
    case procboxfault::endedidle:
        said = how + " before its input ended";
        break;
    case procboxfault::pastreply:
        // A request in strict turns, with at below 0, is not named.
        said = "procbox wrote past the end of its reply" + (at < 0 ? std::string() : " to " + request(at));
        break;
    case procboxfault::longreply:
        said = "procbox sent more than " + std::to_string(bytes) + " bytes in its reply to " + request(at) +
               " without the byte 0xFF that ends a reply";
        break;
    case procboxfault::noexit:
        said = "procbox did not exit" + within(*c) + " after its input ended";
        break;
    case procboxfault::badexit:
        said = how + " at the end of its input";
        break;
    }
    // A message longer than why is cut short.
    std::snprintf(c->why, sizeof c->why, "%s", said.c_str());
}

// The bytes a, line feed and 0x01 come out as "a\n\x01", quotes included.
std::string quotedbytes(const char *bytes, std::size_t length)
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
            // Eight bytes hold the four of the escape and its zero.
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    return text + "\"";
}
