// SPDX-License-Identifier: MIT
// Runs a program as a user runs it: its standard input a pipe that we
// write, its standard output and error pipes that we read, all at once so
// that no side waits on another.
#ifndef PROCBOX_TESTS_PROGRAM_H
#define PROCBOX_TESTS_PROGRAM_H

#include "spawned.h"
#include "transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

struct programrun {
    std::string out, err;
    int status = 0;    // the exit status, or -signal when a signal ended it
    bool ended = true; // false when it had to be killed after a minute
};

// Splits a command given in an environment variable on blanks; empty when
// the variable is not set.
inline std::vector<std::string> commandwords(const char *variable)
{
    std::vector<std::string> words;
    const char *text = std::getenv(variable);
    if (text == nullptr)
        return words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Runs words[0] with the words after it in folder (the current one when
// empty), with input as its standard input, and returns what it wrote and
// how it ended. With stop, its standard output is closed after that many
// bytes have been read, as a reader that goes away does.
inline programrun runprogram(const std::vector<std::string> &words, const std::string &input,
                             const std::string &folder = "", std::size_t stop = std::string::npos)
{
    programrun run;
    const int source[3] = {pipetous, pipetous, pipetous};
    childprocess child;
    if (spawnwords(words, source, folder.empty() ? nullptr : folder.c_str(), &child) != 0) {
        run.status = -1000;
        return run;
    }
    auto pid = static_cast<pid_t>(child.pid);
    int to = child.fd[0];
    int from[2] = {child.fd[1], child.fd[2]};
    fcntl(to, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty()) {
        close(to);
        to = -1;
    }
    while (from[0] >= 0 || from[1] >= 0) {
        pollfd fds[3] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}, {to, POLLOUT, 0}};
        if (poll(fds, 3, 60000) <= 0) {
            kill(pid, SIGKILL);
            run.ended = false;
            break;
        }
        for (int k = 0; k < 2; k++) {
            if (from[k] < 0 || fds[k].revents == 0)
                continue;
            char buffer[1 << 16];
            ssize_t n = read(from[k], buffer, sizeof buffer);
            if (n <= 0) {
                close(from[k]);
                from[k] = -1;
                continue;
            }
            (k == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            if (k == 0 && run.out.size() >= stop) {
                close(from[0]);
                from[0] = -1;
            }
        }
        if (to >= 0 && fds[2].revents != 0) {
            ssize_t n = write(to, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || written == input.size()) {
                close(to);
                to = -1;
            }
        }
    }
    for (int fd : {to, from[0], from[1]})
        if (fd >= 0)
            close(fd);
    run.status = exitstatus(pid);
    return run;
}

#endif
