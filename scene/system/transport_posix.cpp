// SPDX-License-Identifier: MIT
// The transport on POSIX: procbox as a child process, its pipes used
// without blocking and waited on with poll.
#include "transport.h"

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

// Our ends of procbox's pipes.
constexpr int to = 0;   // its standard input
constexpr int from = 1; // its standard output

childprocess *processof(procboxchild *c)
{
    return static_cast<childprocess *>(c->process);
}

void closefd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// The children that a signal to stop must take with it.
volatile sig_atomic_t children[8];

void forget(pid_t pid)
{
    for (volatile sig_atomic_t &child : children)
        if (child == pid)
            child = 0;
}

// A procbox that stalls or ignores SIGTERM would outlive us, holding our
// standard error open: it goes first, then we stop as the signal says.
void stopwithchildren(int signal)
{
    for (volatile sig_atomic_t &child : children) {
        pid_t pid = child;
        if (pid <= 0)
            continue;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// The signals that stop procbox-scene, and so procbox with it.
constexpr int stopsignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void catchstops()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signal : stopsignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        // A signal that we were started to ignore stays ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction stop {};
        stop.sa_handler = stopwithchildren;
        sigemptyset(&stop.sa_mask);
        sigaction(signal, &stop, nullptr);
    }
}

void remember(pid_t pid)
{
    for (volatile sig_atomic_t &child : children)
        if (child == 0) {
            child = pid;
            return;
        }
}

void record(procboxchild *c, int status)
{
    forget(static_cast<pid_t>(processof(c)->pid));
    c->exited = true;
    c->running = false;
    c->status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Whether procbox has exited, without waiting.
bool reaped(procboxchild *c)
{
    if (!c->running)
        return c->exited;
    int status = 0;
    auto pid = static_cast<pid_t>(processof(c)->pid);
    if (waitpid(pid, &status, WNOHANG) == pid)
        record(c, status);
    return c->exited;
}

// Waits for one of procbox's pipes, a tenth of a second at most: procbox
// may exit while a process it started holds its output open.
int waitpipes(pollfd *fds, nfds_t count, double deadline)
{
    double left = deadline - clocknow();
    if (left <= 0)
        return poll(fds, count, 0);
    int ms = left >= 0.1 ? 100 : static_cast<int>(left * 1000) + 1;
    return poll(fds, count, ms);
}

// Writes what procbox's input takes now: false once procbox no longer
// reads it.
bool writesome(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, bool *movedany)
{
    childprocess *p = processof(c);
    if (*sent == sendsize || p->fd[to] < 0)
        return true;
    ssize_t n = write(p->fd[to], send + *sent, sendsize - *sent);
    if (n > 0) {
        *sent += static_cast<std::size_t>(n);
        *movedany = true;
    } else if (n < 0 && errno == EPIPE) {
        c->refused = true;
        return false;
    }
    return true;
}

// Reads what procbox has written: false once its output has ended.
bool readsome(procboxchild *c, char *receive, std::size_t room, std::size_t *received, bool *movedany)
{
    childprocess *p = processof(c);
    if (*received == room || p->fd[from] < 0)
        return true;
    ssize_t n = read(p->fd[from], receive + *received, room - *received);
    if (n > 0) {
        *received += static_cast<std::size_t>(n);
        *movedany = true;
    }
    return n != 0;
}

exchangeresult transferposix(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                             std::size_t room, std::size_t *received, bool wait, double deadline)
{
    childprocess *p = processof(c);
    *sent = 0;
    *received = 0;
    for (;;) {
        bool movedany = false;
        if (!writesome(c, send, sendsize, sent, &movedany))
            return exchangeresult::refused;
        if (!readsome(c, receive, room, received, &movedany))
            return exchangeresult::closed;
        if (movedany || !wait)
            return exchangeresult::moved;
        pollfd fds[2];
        nfds_t count = 0;
        if (*sent < sendsize && p->fd[to] >= 0)
            fds[count++] = {p->fd[to], POLLOUT, 0};
        if (*received < room && p->fd[from] >= 0)
            fds[count++] = {p->fd[from], POLLIN, 0};
        if (count == 0)
            return p->fd[from] < 0 ? exchangeresult::closed : exchangeresult::moved;
        int ready = waitpipes(fds, count, deadline);
        if (ready > 0 || (ready < 0 && errno == EINTR))
            continue;
        // Nothing came: procbox may have gone, all it sent already read.
        if (reaped(c))
            return exchangeresult::closed;
        if (ready < 0 || clocknow() >= deadline)
            return exchangeresult::stalled;
    }
}

void endposix(procboxchild *c)
{
    closefd(&processof(c)->fd[to]);
}

bool awaitposix(procboxchild *c, double deadline)
{
    long pause = 100000; // nanoseconds, doubling up to a hundredth of a second
    while (!reaped(c)) {
        if (!c->running || clocknow() >= deadline)
            return false;
        timespec nap = {0, pause};
        nanosleep(&nap, nullptr);
        if (pause < 10000000)
            pause *= 2;
    }
    return true;
}

void stopposix(procboxchild *c)
{
    childprocess *p = processof(c);
    if (p == nullptr)
        return;
    if (c->running) {
        auto pid = static_cast<pid_t>(p->pid);
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (!c->exited)
            record(c, status);
        c->running = false;
    }
    for (int &fd : p->fd)
        closefd(&fd);
    delete p;
    c->process = nullptr;
    c->ways = nullptr;
}

const transportways posixways = {transferposix, endposix, awaitposix, stopposix};

} // namespace

double clocknow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int spawnchild(const char *const *words, const int source[3], const char *folder, childprocess *child)
{
    int ours[3] = {-1, -1, -1};
    int theirs[3] = {-1, -1, -1};
    int failed = 0;
    for (int fd = 0; fd < 3 && failed == 0; fd++) {
        if (source[fd] != pipetous)
            continue;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            failed = errno;
            break;
        }
        // Standard input is the pipe's reading end; the others its writing end.
        ours[fd] = fd == 0 ? ends[1] : ends[0];
        theirs[fd] = fd == 0 ? ends[0] : ends[1];
    }
    pid_t pid = -1;
    if (failed == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; fd++) {
            int from = source[fd] == pipetous ? theirs[fd] : source[fd];
            if (from >= 0)
                posix_spawn_file_actions_adddup2(&actions, from, fd);
            else if (from == closedfd)
                posix_spawn_file_actions_addclose(&actions, fd);
        }
        if (folder != nullptr)
            posix_spawn_file_actions_addchdir_np(&actions, folder);
        // The child starts with SIGPIPE's default and no signal blocked,
        // whatever we do with them.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        failed = posix_spawnp(&pid, words[0], &actions, &attributes, const_cast<char *const *>(words), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    for (int fd = 0; fd < 3; fd++) {
        closefd(&theirs[fd]);
        if (failed != 0)
            closefd(&ours[fd]);
        child->fd[fd] = ours[fd];
    }
    child->pid = failed == 0 ? pid : -1;
    return failed;
}

void takechild(procboxchild *c, const childprocess &child)
{
    // procbox may go away at any time: a write to it must then fail, not
    // end us.
    std::signal(SIGPIPE, SIG_IGN);
    auto *p = new childprocess(child);
    for (int fd : {p->fd[to], p->fd[from]})
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    c->ways = &posixways;
    c->process = p;
    c->running = true;
    c->exited = false;
    c->refused = false;
}

bool launchprocbox(procboxchild *c, const char *const *words)
{
    const int source[3] = {pipetous, pipetous, inherited};
    // A signal to stop that comes before procbox is remembered would leave
    // it behind: such signals wait until it is.
    catchstops();
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    for (int signal : stopsignals)
        sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &before);
    childprocess child;
    int failed = spawnchild(words, source, nullptr, &child);
    if (failed == 0)
        remember(static_cast<pid_t>(child.pid));
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (failed != 0) {
        std::snprintf(c->why, sizeof c->why, "%s", std::strerror(failed));
        return false;
    }
    takechild(c, child);
    return true;
}

std::string procboxbeside(const char *argv0)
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
