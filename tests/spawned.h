// SPDX-License-Identifier: MIT
// Runs a program on descriptors that a test sets up itself: a pipe made
// non-blocking, or a standard descriptor left closed, as a host or a shell
// may hand them over.
#ifndef PROCBOX_TESTS_SPAWNED_H
#define PROCBOX_TESTS_SPAWNED_H

#include "transport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

// Starts words[0] with the words after it, in folder unless that is
// nullptr, its descriptors 0 to 2 from source as spawnchild takes them: 0,
// or the error that stopped it. A write to a pipe that the program no
// longer reads fails, instead of ending the test.
inline int spawnwords(const std::vector<std::string> &words, const int source[3], const char *folder,
                      childprocess *child)
{
    signal(SIGPIPE, SIG_IGN);
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return spawnchild(argv.data(), source, folder, child);
}

// Starts words[0] with the words after it, its standard input, output and
// error the descriptors in, out and err, each left closed when -1; returns
// its process id, or -1 when it cannot be started. The other descriptors
// of the test must be close-on-exec.
inline pid_t spawnwith(const std::vector<std::string> &words, int in, int out, int err)
{
    const int source[3] = {in < 0 ? closedfd : in, out < 0 ? closedfd : out, err < 0 ? closedfd : err};
    childprocess child;
    return spawnwords(words, source, nullptr, &child) == 0 ? static_cast<pid_t>(child.pid) : -1;
}

// Reads fd to its end, and closes it.
inline std::string readtoend(int fd)
{
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

// Reads fd to its end as a slow reader does, at most piece bytes at a time
// with a pause after each read, and closes it.
inline std::string readslowly(int fd, std::size_t piece, std::chrono::milliseconds pause)
{
    std::string bytes;
    std::vector<char> buffer(piece);
    for (ssize_t n; (n = read(fd, buffer.data(), piece)) > 0;) {
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        std::this_thread::sleep_for(pause);
    }
    close(fd);
    return bytes;
}

// Waits for pid to end: its exit status, or -signal when a signal ended it.
inline int exitstatus(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

#endif
