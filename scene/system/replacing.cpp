// SPDX-License-Identifier: MIT
#include "replacing.h"

#include "sysfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include <sys/stat.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <process.h>
#include <windows.h>

std::string besidename(const char *path)
{
    // The process id keeps runs apart that work at once: "/d/a.txt" in process 42 becomes
    // "/d/a.txt.fix-42.tmp", in the folder of the file it will replace.
    return std::string(path) + ".fix-" + std::to_string(_getpid()) + ".tmp";
}

std::FILE *createbeside(const char *temporary, const char *path)
{
    // Windows keeps no permission bits but read-only, which a file
    // written back cannot have.
    (void)path;
    std::wstring wide = widened(temporary);
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // _O_EXCL refuses a name that is already there, so a left-over temporary is never written
    // into; _O_NOINHERIT keeps it from child processes.
    int fd = _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE *f = _fdopen(fd, "wb");
    if (f == nullptr) {
        _close(fd);
        _wremove(wide.c_str());
    }
    return f;
}

bool replacefile(const char *temporary, const char *path, std::string *why)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails whenever the file at path exists, which it
    // always does when a file is written back.
    if (MoveFileExW(widened(temporary).c_str(), widened(path).c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    *why = systemerror(GetLastError());
    return false;
}

void removefile(const char *path)
{
    _wremove(widened(path).c_str());
}
#else
#include <unistd.h>

std::string besidename(const char *path)
{
    return std::string(path) + ".fix-" + std::to_string(getpid()) + ".tmp";
}

std::FILE *createbeside(const char *temporary, const char *path)
{
    struct stat info {};
    if (stat(path, &info) != 0)
        return nullptr;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (fd < 0)
        return nullptr;
    // The umask may have taken bits that the file has.
    std::FILE *f = fchmod(fd, info.st_mode & 07777) == 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        // close and unlink may change errno, so the error of fchmod or fdopen is saved and put
        // back for the caller.
        int error = errno;
        close(fd);
        unlink(temporary);
        errno = error;
    }
    return f;
}

bool replacefile(const char *temporary, const char *path, std::string *why)
{
    // besidename keeps the temporary in path's folder, so the rename stays on one file system and
    // replaces path in one step.
    if (std::rename(temporary, path) == 0)
        return true;
    *why = std::strerror(errno);
    return false;
}

void removefile(const char *path)
{
    unlink(path);
}
#endif
