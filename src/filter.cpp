// SPDX-License-Identifier: MIT
#include "filter.h"

#include "boxwriter.h"
#include "tokenize.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define readbytes _read
#else
#include <poll.h>
#include <unistd.h>
#define readbytes read
#endif

namespace {

// A bound's six texts lie within one line.
static_assert(linelength <= boundlength, "the box writer takes any bound that a line holds");

// Held for the whole run: nothing is allocated per request.
char line[linelength + 1];
char *slots[tokenlimit];
boxtext box;

// Bytes read from the input and not yet taken into a line. procbox reads
// its input itself rather than through stdio: fgets gives up a line that a
// read error cuts short, and a byte-by-byte loop over getc costs more than
// the rest of procbox's reading does.
char input[1 << 16];
std::size_t inputstart, inputend;
bool inputended;

// Reads what the input has ready, at most the buffer's size, waiting for it
// as long as it takes; false from the first end of input or read error on.
// An end or an error is final, as it is for a stdio stream: a terminal that
// has sent its end of input is not read again.
bool refill(int in)
{
    while (!inputended) {
        auto n = readbytes(in, input, static_cast<unsigned>(sizeof input));
        if (n > 0) {
            inputstart = 0;
            inputend = static_cast<std::size_t>(n);
            return true;
        }
        // Neither a signal that cut the read short nor an input with
        // nothing ready yet is an end.
        inputended = n == 0 || (errno != EINTR && !waitedforinput(in));
    }
    return false;
}

// Reads the next line into the buffer: bytes up to and including the first
// line feed, at most linelength of them, then a zero byte. Returns false
// when the input ends, or fails, before the line's first byte; bytes read
// before a failure are a line like any other and get their reply.
bool readline(int in)
{
    std::size_t length = 0;
    while (length < linelength) {
        if (inputstart == inputend && !refill(in))
            break;
        const char *from = input + inputstart;
        std::size_t n = inputend - inputstart;
        if (n > linelength - length)
            n = linelength - length;
        const void *feed = std::memchr(from, '\n', n);
        if (feed != nullptr)
            n = static_cast<std::size_t>(static_cast<const char *>(feed) - from) + 1;
        std::memcpy(line + length, from, n);
        length += n;
        inputstart += n;
        if (feed != nullptr)
            break;
    }
    line[length] = '\0';
    return length > 0;
}

// Waits, after a failed read (or write, with output), until fd is ready:
// a non-blocking fd is ready again when a blocking call would have returned
// (bytes, room, the end or an error, which the next call reports).
bool waitedfor(int fd, bool output)
{
#ifdef _WIN32
    // Windows' _read and _write have no non-blocking mode: every failure is
    // final.
    (void)fd;
    (void)output;
    return false;
#else
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd ready = {fd, static_cast<short>(output ? POLLOUT : POLLIN), 0};
    while (poll(&ready, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
#endif
}

// The descriptor that endreply writes out's replies to itself: out's own,
// with glibc; -1 for a stream that has none (the tests' memory streams) and
// with other C libraries, whose replies are flushed by stdio.
int descriptor(std::FILE *out)
{
#ifdef __GLIBC__
    return fileno(out);
#else
    (void)out;
    return -1;
#endif
}

#ifdef __GLIBC__
// Writes all of bytes to fd, waiting while a non-blocking fd is full. Any
// other failure loses the bytes: the host owns the pipe, and procbox goes
// on answering.
void writewhole(int fd, const char *bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && !waitedforoutput(fd))) {
            break;
        }
    }
}
#endif

// Sends the reply that out holds and empties its buffer, as a flush does.
// A host may make the output non-blocking at any time, since the flag
// belongs to the open file that it may share with procbox; glibc's stdio
// then drops the bytes it holds when the output is full, and how many of
// them reached it cannot be told. So with a descriptor procbox writes those
// bytes itself, from stdio's buffer (glibc's FILE shows where they lie),
// and waits while the output is full; a buffer that holds a whole reply
// (main gives stdout one) keeps stdio from writing any of it before.
// Windows' _write has no non-blocking mode: stdio flushes there.
void endreply(std::FILE *out, int fd)
{
#ifdef __GLIBC__
    if (fd >= 0) {
        writewhole(fd, out->_IO_write_base, static_cast<std::size_t>(out->_IO_write_ptr - out->_IO_write_base));
        out->_IO_write_ptr = out->_IO_write_base;
        return;
    }
#else
    (void)fd;
#endif
    std::fflush(out);
}

// Longest echo that is copied into stdio's buffer: a longer one costs more
// to copy than a write call of its own.
constexpr std::size_t bufferedecho = 1 << 16;

// Writes the line back, its text up to the first zero byte. A long line
// goes from the line buffer straight to the descriptor that endreply
// writes to: it is the first part of a reply, when stdio holds nothing, so
// the bytes stay in order.
void echo(std::FILE *out, int fd)
{
    std::size_t length = std::strlen(line);
#ifdef __GLIBC__
    if (fd >= 0 && length > bufferedecho) {
        writewhole(fd, line, length);
        return;
    }
#else
    (void)fd;
#endif
    std::fwrite(line, 1, length, out);
}

// The reply body for the line in the buffer; the caller ends it.
void answer(const boxsettings &settings, std::FILE *out, int fd)
{
    // A zero byte read from the input ends the line's text: what follows
    // it, the line feed included, is neither searched nor written back.
    // Lines that mention options anywhere pass through untouched, so that
    // a procedural's own arguments are never taken for a box.
    if (std::strstr(line, "options") != nullptr) {
        echo(out, fd);
        return;
    }
    // The echo shows the line as it was read, before tokenizing cuts it up.
    if (settings.replace == 0)
        echo(out, fd);

    if (tokenize(line, tokenlimit, slots) < 4)
        return;
    // The bounding box is the fourth token; its values are split in place
    // into the same slots.
    if (tokenize(slots[3], tokenlimit, slots) != 6)
        return;
    writebox(box, slots, out);
}

} // namespace

// A host may set O_NONBLOCK on the pipes it hands procbox, since the flag
// belongs to the open file, not to the descriptor: procbox must wait as a
// blocking call would, not take the pause for the end of its input or the
// loss of its output.
bool waitedforinput(int fd)
{
    return waitedfor(fd, false);
}

bool waitedforoutput(int fd)
{
    return waitedfor(fd, true);
}

void runfilter(const boxsettings &settings, int in, std::FILE *out)
{
    preparebox(settings, &box);
    // Each run reads its own input from the start.
    inputstart = inputend = 0;
    inputended = false;

    int fd = descriptor(out);

    std::fputs(greeting, out);
    endreply(out, fd);

    while (readline(in)) {
        answer(settings, out, fd);
        // The host reads up to this byte and only then sends the next
        // request: the reply must leave now, and only now.
        std::putc(replyend, out);
        endreply(out, fd);
    }
}
