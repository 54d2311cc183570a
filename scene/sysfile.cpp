// SPDX-License-Identifier: MIT
#include "sysfile.h"

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <fcntl.h>

#include <sys/stat.h>

// Resolves the container part of a name A.zip!B and keeps the member part: for "d/x.zip!m.txt",
// bang marks ".zip!", so file is "d/x.zip" and member is "!m.txt", and the result is the
// container's full path followed by "!m.txt".
std::string fileidentity(const char *path)
{
    std::string name = path;
    std::size_t bang = name.find(".zip!");
    std::string file = bang == std::string::npos ? name : name.substr(0, bang + 4);
    std::string member = bang == std::string::npos ? "" : name.substr(bang + 4);
#ifdef _WIN32
    // Windows' names ignore case.
    wchar_t *full = _wfullpath(nullptr, widened(file).c_str(), 0);
    // A path that cannot be resolved, such as one that does not exist, is its own identity,
    // returned as given.
    if (full == nullptr)
        return name;
    std::wstring canonical = full;
    std::free(full);
    // Lowercased so that two spellings differing only in case give the same identity.
    for (wchar_t &c : canonical)
        c = static_cast<wchar_t>(std::towlower(c));
    return narrowed(canonical) + member;
#else
    char *full = realpath(file.c_str(), nullptr);
    if (full == nullptr)
        return name;
    std::string canonical = full;
    std::free(full);
    return canonical + member;
#endif
}

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

// The first call only measures; the second converts into a string of that size, and a count of 0
// (empty input or a failed conversion) gives an empty string.
std::wstring widened(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrowed(const std::wstring &utf16, unsigned codepage)
{
    int n =
        WideCharToMultiByte(codepage, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codepage, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemerror(unsigned long code)
{
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512,
                             nullptr);
    if (n == 0)
        return "Windows error " + std::to_string(code);
    // Trailing line ends and full stops are trimmed so the text can sit inside a longer message.
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.'))
        n--;
    return narrowed(std::wstring(text, n));
}

int openreading(const char *path)
{
    std::wstring wide = widened(path);
    // An empty result from a non-empty path means conversion failed, and this is reported like a
    // missing file.
    if (wide.empty() && *path != '\0') {
        errno = ENOENT;
        return -1;
    }
    // _O_BINARY keeps bytes as they are; _O_NOINHERIT keeps the descriptor from child processes.
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void closefile(int fd)
{
    _close(fd);
}

bool isregularfile(const char *path)
{
    struct _stat64 info {};
    return _wstat64(widened(path).c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

// Opened with no read or write access; backup semantics let folders open too.
pathkind whatisat(const char *path)
{
    // A device has no attributes worth asking for: its handle's type says
    // what it is.
    HANDLE h = CreateFileW(widened(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nothingthere;
    // The disk type covers files and folders alike, and the attributes then tell them apart; a
    // pipe, console or other type counts as a device.
    pathkind kind = GetFileType(h) == FILE_TYPE_DISK ? regularfilethere : devicethere;
    BY_HANDLE_FILE_INFORMATION info{};
    if (kind == regularfilethere && GetFileInformationByHandle(h, &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        kind = folderthere;
    CloseHandle(h);
    return kind;
}

std::FILE *createfile(const char *path)
{
    std::wstring wide = widened(path);
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // w and b write in binary; N keeps the handle from child processes.
    return _wfopen(wide.c_str(), L"wbN");
}
#else
#include <unistd.h>

int openreading(const char *path)
{
    // O_CLOEXEC keeps the descriptor from programs this process executes.
    return open(path, O_RDONLY | O_CLOEXEC);
}

void closefile(int fd)
{
    close(fd);
}

bool isregularfile(const char *path)
{
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

pathkind whatisat(const char *path)
{
    struct stat info {};
    if (stat(path, &info) != 0)
        return nothingthere;
    // Anything neither regular nor a folder, such as a pipe, socket or device, counts as
    // devicethere.
    return S_ISREG(info.st_mode) ? regularfilethere : S_ISDIR(info.st_mode) ? folderthere : devicethere;
}

std::FILE *createfile(const char *path)
{
    return std::fopen(path, "we");
}
#endif
