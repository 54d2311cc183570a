// SPDX-License-Identifier: MIT
// procbox as a POSIX child process, its pipes used without blocking and
// waited on with poll.
#include "exchange.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets the descriptor to -1 after closing it, so a second call does nothing and checks such as
// c->to >= 0 see it as gone.
void closefd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Rounds up, so a short positive timeout does not become 0, which would make poll return at once:
// 0.0005 s gives 0.5 + 0.999 = 1.499, so 1 ms. Values past INT_MAX are clamped.
int milliseconds(double seconds)
{
    double ms = seconds * 1000 + 0.999;
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The status is the exit code, or minus the signal number when a signal ended procbox: -9 after
// SIGKILL.
void record(procboxchild *c, int status)
{
    c->exited = true;
    c->running = false;
    c->status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Writes what procbox's input takes now; false once procbox no longer reads.
bool writesome(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, bool *wrote)
{
    // On a non-blocking pipe that is full, write fails with EAGAIN, which still returns true. Only
    // EPIPE, which SIGPIPE being ignored lets us see, means procbox stopped reading.
    ssize_t n = write(c->to, send + *sent, sendsize - *sent);
    if (n > 0) {
        *sent += static_cast<std::size_t>(n);
        *wrote = true;
    }
    return n >= 0 || errno != EPIPE;
}

// Reads what procbox has written; false once its output has ended.
bool readsome(procboxchild *c, char *receive, std::size_t room, std::size_t *received, bool *read)
{
    // A failed read (EAGAIN when nothing is waiting) counts as still open; only a read of 0 bytes,
    // end of file, returns false.
    ssize_t n = ::read(c->from, receive + *received, room - *received);
    if (n > 0) {
        *received += static_cast<std::size_t>(n);
        *read = true;
    }
    return n != 0;
}

} // namespace

// With stdinfd given, no input pipe is made: procbox reads stdinfd, and c->to stays -1, so
// transferpipes never writes. The pipes are O_CLOEXEC; dup2 onto 0, 1 and 2 clears that flag on
// the child's copies only.
bool launchprocbox(procboxchild *c, const char *const *words, int errfd, int stdinfd)
{
    // procbox may go away at any time: a write to it must then fail, not
    // end us.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if ((stdinfd < 0 && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0) {
        std::snprintf(c->why, sizeof c->why, "cannot start %s: %s", words[0], std::strerror(errno));
        closefd(&in[0]);
        closefd(&in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinfd >= 0 ? stdinfd : in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (errfd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errfd, 2);
    // The child starts with SIGPIPE's default, whatever we do with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, words[0], &actions, &attributes, const_cast<char *const *>(words), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our copies of the child's ends must be closed, or the output pipe would never reach end of
    // file after procbox exits.
    closefd(&in[0]);
    closefd(&out[1]);
    if (failed != 0) {
        std::snprintf(c->why, sizeof c->why, "cannot start %s: %s", words[0], std::strerror(failed));
        closefd(&in[1]);
        closefd(&out[0]);
        return false;
    }
    c->pid = pid;
    c->running = true;
    c->exited = false;
    c->to = in[1];
    c->from = out[0];
    // O_NONBLOCK is set only on our ends, after the spawn, so procbox's own ends of the pipes stay
    // blocking.
    for (int fd : {c->to, c->from})
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// The counts start at zero on each call. Each pass writes and reads what the pipes take. It
// returns moved once anything has moved, or at once when wait is false; otherwise it polls both
// ends. A timeout or a poll error other than EINTR gives stalled, and EINTR just tries again.
exchangeresult transferpipes(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                             std::size_t room, std::size_t *received, bool wait)
{
    *sent = 0;
    *received = 0;
    for (;;) {
        bool wrote = false;
        bool read = false;
        if (*sent < sendsize && c->to >= 0 && !writesome(c, send, sendsize, sent, &wrote))
            return refused;
        if (*received < room && c->from >= 0 && !readsome(c, receive, room, received, &read))
            return closed;
        if (wrote || read || !wait)
            return moved;
        pollfd fds[2];
        nfds_t count = 0;
        if (*sent < sendsize && c->to >= 0)
            fds[count++] = {c->to, POLLOUT, 0};
        if (*received < room && c->from >= 0)
            fds[count++] = {c->from, POLLIN, 0};
        // All is sent and the room is full: nothing is left to wait for.
        if (count == 0)
            return moved;
        int ready = poll(fds, count, milliseconds(c->timeout));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return stalled;
    }
}

// Closing only our write end lets procbox see the end of its input, while its output can still be
// read.
void endpipes(procboxchild *c)
{
    closefd(&c->to);
}

// True when procbox has exited within c->timeout. It polls with WNOHANG and sleeps between tries:
// 0.1 ms, then 0.2, 0.4 and so on until 6.4 ms doubles to 12.8 ms, which then stays.
bool awaitprocess(procboxchild *c)
{
    // When it is no longer running, the answer is whether it exited earlier.
    if (!c->running)
        return c->exited;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause = 100000; // nanoseconds, doubling up to a hundredth of a second
    for (;;) {
        int status = 0;
        pid_t done = waitpid(static_cast<pid_t>(c->pid), &status, WNOHANG);
        if (done == static_cast<pid_t>(c->pid)) {
            record(c, status);
            return true;
        }
        // Clearing running keeps killprocess from signalling or waiting on a pid that waitpid no
        // longer accepts.
        if (done < 0 && errno != EINTR) {
            c->running = false;
            return false;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double waited =
            static_cast<double>(now.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec - start.tv_nsec);
        if (waited >= c->timeout)
            return false;
        timespec nap = {0, pause};
        nanosleep(&nap, nullptr);
        if (pause < 10000000)
            pause *= 2;
    }
}

// SIGKILL, then a blocking waitpid retried on EINTR, reaps the child. Both pipes are closed even
// when it had already ended.
void killprocess(procboxchild *c)
{
    if (c->running) {
        kill(static_cast<pid_t>(c->pid), SIGKILL);
        int status = 0;
        while (waitpid(static_cast<pid_t>(c->pid), &status, 0) < 0 && errno == EINTR) {}
        if (!c->exited)
            record(c, status);
        c->running = false;
    }
    closefd(&c->to);
    closefd(&c->from);
}

// readlink does not end the text with a nul, so n bytes are taken as they are. argv0 is used only
// when it holds a slash, since a bare name gives no folder. /usr/local/bin/procbox-scene gives
// /usr/local/bin/procbox. Otherwise the bare "procbox" is left to posix_spawnp's search of PATH.
std::string besideus(const char *argv0)
{
    // The procbox of the same build or installation, found from our own
    // executable's folder.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path;
    if (n > 0)
        path.assign(self, static_cast<std::size_t>(n));
    else if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr)
        path = argv0;
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        std::string beside = path.substr(0, slash + 1) + "procbox";
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return "procbox";
}
