// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "sysfile.h"

#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "filter.h"

#include <sys/uio.h>
#include <unistd.h>
#endif

namespace {

struct piece {
    const char *p;
    std::size_t n;
};

// Ends the writing: quietly when the reader has gone (piped into head,
// say), else with the system's words for the failure.
void failed(output *o, bool readergone, const std::string &why)
{
    o->gone = true;
    if (readergone)
        setfault(o->fault, "", true);
    else
        setfault(o->fault, "cannot write the output: " + why);
}

constexpr std::size_t mostwritten = std::size_t{1} << 30;

#ifdef _WIN32
// Through the system, not the C library: the library words most failures
// of a pipe as EINVAL, the reader's going among them, and fails a write
// that was cut short without saying how much of it went out. Returns the
// bytes written, 0 to try again, or -1 when writing has failed.
long writesome(output *o, const piece *pieces, int)
{
    DWORD n = 0;
    auto size = static_cast<DWORD>(std::min(pieces[0].n, mostwritten));
    if (WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(o->fd)), pieces[0].p, size, &n, nullptr)) {
        // A pipe in no-wait mode takes nothing while its reader is behind.
        if (n == 0)
            Sleep(1);
        return static_cast<long>(n);
    }
    // A pipe whose reader has gone says so in one of three ways, by how
    // far its closing has come.
    DWORD error = GetLastError();
    bool readergone = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
    failed(o, readergone, systemerror(error));
    return -1;
}
#else
// Writes what it can of the pieces, at most two, in one call. Returns the
// bytes written, 0 to try again, or -1 when writing has failed.
long writesome(output *o, const piece *pieces, int count)
{
    iovec v[2];
    for (int k = 0; k < count; k++)
        v[k] = {const_cast<char *>(pieces[k].p), std::min(pieces[k].n, mostwritten)};
    long n = static_cast<long>(writev(o->fd, v, count));
    if (n > 0)
        return n;
    // A standard output made non-blocking, whose reader is slow, is
    // waited for as a blocking write would wait.
    if (n < 0 && (errno == EINTR || waitedforoutput(o->fd)))
        return 0;
    failed(o, n < 0 && errno == EPIPE, n < 0 ? std::strerror(errno) : "nothing was written");
    return -1;
}
#endif

// Writes the pieces, at most two, in their order.
void writeall(output *o, piece *pieces, int count)
{
    while (count > 0 && !o->gone) {
        if (pieces[0].n == 0) {
            pieces++;
            count--;
            continue;
        }
        long written = writesome(o, pieces, count);
        for (auto left = static_cast<std::size_t>(std::max(written, 0L)); left > 0;) {
            std::size_t taken = std::min(left, pieces[0].n);
            pieces[0].p += taken;
            pieces[0].n -= taken;
            left -= taken;
            if (pieces[0].n == 0 && left > 0) {
                pieces++;
                count--;
            }
        }
    }
}

void put(output *o, const char *p, std::size_t n)
{
    if (o->gone)
        return;
    if (n > sizeof o->buffer / 2) {
        // What is buffered goes with it, in one call where it can.
        piece pieces[2] = {{o->buffer, o->used}, {p, n}};
        o->used = 0;
        writeall(o, pieces, 2);
        return;
    }
    if (o->used + n > sizeof o->buffer)
        flushoutput(o);
    std::memcpy(o->buffer + o->used, p, n);
    o->used += n;
}

// The scene's own line end.
void putlineend(output *o)
{
    put(o, o->crlf ? "\r\n" : "\n", o->crlf ? 2 : 1);
}

// Box text from procbox, whose lines end in plain line feeds, in the
// scene's own line ends.
void putlines(output *o, const char *p, std::size_t n)
{
    if (!o->crlf) {
        put(o, p, n);
        return;
    }
    while (n > 0) {
        const char *feed = static_cast<const char *>(std::memchr(p, '\n', n));
        std::size_t k = feed != nullptr ? static_cast<std::size_t>(feed - p) : n;
        put(o, p, k);
        if (feed == nullptr)
            return;
        putlineend(o);
        p += k + 1;
        n -= k + 1;
    }
}

const char *at(const heldview &v, std::uint64_t offset)
{
    return v.bytes + (offset - v.offset);
}

} // namespace

void startoutput(output *o, int fd, bool crlf, scenefault *fault)
{
    o->fd = fd;
    o->crlf = crlf;
    o->fault = fault;
    o->gone = false;
    o->used = 0;
}

void putscene(output *o, const char *bytes, std::size_t length)
{
    put(o, bytes, length);
}

void putunboxed(output *o, const answered &a)
{
    put(o, at(a.held, a.start), static_cast<std::size_t>(a.length));
}

void beginbox(output *o, const answered &a)
{
    o->feedheld = false;
    if (a.echoed) {
        put(o, at(a.held, a.start), static_cast<std::size_t>(a.length));
        putlineend(o);
        return;
    }
    // A box right after an ASCII word would run into it.
    if (a.afterword)
        putlineend(o);
    // Later requests may use what the request's definitions define.
    for (int k = 0; k < a.definitioncount; k++)
        put(o, at(a.held, a.definitions[k].start), static_cast<std::size_t>(a.definitions[k].length));
}

void putbox(output *o, const char *box, std::size_t n)
{
    if (n == 0)
        return;
    if (o->feedheld)
        putlineend(o);
    // The line end after the request may take the place of the box's last
    // one: held back until the box's end says.
    o->feedheld = box[n - 1] == '\n';
    putlines(o, box, o->feedheld ? n - 1 : n);
}

void endbox(output *o, const answered &a)
{
    if (o->feedheld && !a.spaceafter)
        putlineend(o);
    o->feedheld = false;
}

void flushoutput(output *o)
{
    piece buffered[1] = {{o->buffer, o->used}};
    o->used = 0;
    writeall(o, buffered, 1);
}
