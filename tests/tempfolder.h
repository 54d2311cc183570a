// SPDX-License-Identifier: MIT
// A folder of a test's own under the system's temporary folder, for the
// files of one run: named after the test and the process, so that tests
// run side by side never share one, made with the folders asked for
// below it, and removed with all it holds at the end.
#ifndef PROCBOX_TESTS_TEMPFOLDER_H
#define PROCBOX_TESTS_TEMPFOLDER_H

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

struct tempfolder {
    std::filesystem::path path;

    explicit tempfolder(const std::string &name, std::initializer_list<const char *> below = {})
        : path(std::filesystem::temp_directory_path() / ("procbox-" + name + "-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(path);
        for (const char *folder : below)
            std::filesystem::create_directories(path / folder);
    }
    tempfolder(const tempfolder &) = delete;
    tempfolder &operator=(const tempfolder &) = delete;
    ~tempfolder()
    {
        std::filesystem::remove_all(path);
    }
};

#endif
