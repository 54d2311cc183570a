// SPDX-License-Identifier: MIT
// Running procbox-scene as its users do, for the tests that run the real
// binary.
//
// PROCBOX_SCENE_COMMAND, when set, is the command that runs procbox-scene
// (for example "wine procbox-scene.exe", which finds procbox.exe beside
// itself); PROCBOX_TEXTMODE=windows then expects its messages in CR LF.
#ifndef PROCBOX_TESTS_SCENERUN_H
#define PROCBOX_TESTS_SCENERUN_H

#include "deflater.h"
#include "program.h"
#include "textmode.h"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A message as standard error carries it.
inline std::string message(const std::string &bytes)
{
    return text(bytes);
}

// The command that runs procbox-scene with words, with the procbox of the
// build unless the command says otherwise.
inline std::vector<std::string> scene(std::vector<std::string> words)
{
    std::vector<std::string> command = commandwords("PROCBOX_SCENE_COMMAND");
    if (command.empty())
        command = {PROCBOX_SCENE_PATH, "--procbox", PROCBOX_PATH};
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

inline std::string readfile(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void writefile(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

inline std::string gzipped(const std::string &text)
{
    return deflatewith(text, 16 + MAX_WBITS);
}

// A run ends either in the summary with status 0 or in one message with
// status 1.
inline bool issummary(const std::string &err)
{
    return err.rfind("procbox-scene: ", 0) == 0 && err.find(" boxed, ") != std::string::npos &&
           err.find(" passed through") != std::string::npos;
}

#endif
