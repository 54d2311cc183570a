// SPDX-License-Identifier: MIT
#include "sysfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fcntl.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

const char *zipbang(const char *name)
{
    const char *zip = std::strstr(name, ".zip!");
    // Adding 4 skips ".zip" and lands on the '!': for "a.zip!b.txt" the result points at "!b.txt".
    // strstr finds the first ".zip!" only.
    return zip != nullptr ? zip + 4 : nullptr;
}

std::string fileidentity(const char *path)
{
    std::string name = path;
    const char *bang = zipbang(path);
    std::string file = bang == nullptr ? name : std::string(path, bang);
    // The member keeps its '!', so the file's canonical path followed by member gives the
    // "A.zip!B" form back: "x/a.zip!b" splits into "x/a.zip" and "!b".
    std::string member = bang == nullptr ? "" : std::string(bang);
#ifdef _WIN32
    // Windows' names ignore case.
    wchar_t *full = _wfullpath(nullptr, widened(file).c_str(), 0);
    // A path that cannot be resolved, such as one that does not exist, is its own identity, member
    // and all.
    if (full == nullptr)
        return name;
    std::wstring canonical = full;
    std::free(full);
    // Each character is lowered so that two names differing only in case give one identity.
    for (wchar_t &c : canonical)
        c = static_cast<wchar_t>(std::towlower(c));
    return narrowed(canonical) + member;
#else
    // realpath resolves links, "." and "..", and fails when the file is missing; its result is
    // allocated with malloc, hence the free.
    char *full = realpath(file.c_str(), nullptr);
    if (full == nullptr)
        return name;
    std::string canonical = full;
    std::free(full);
    return canonical + member;
#endif
}

std::string absolutepath(const char *path)
{
    const char *bang = zipbang(path);
    std::string file = bang == nullptr ? std::string(path) : std::string(path, bang);
    std::string member = bang == nullptr ? "" : std::string(bang);
#ifdef _WIN32
    wchar_t *full = _wfullpath(nullptr, widened(file).c_str(), 0);
    if (full == nullptr)
        return "";
    std::wstring made = full;
    std::free(full);
    return narrowed(made) + member;
#else
    // An absolute path, or an empty one, needs no current folder and comes back as it was given.
    if (file.empty() || file[0] == '/')
        return file + member;
    char *here = getcwd(nullptr, 0);
    if (here == nullptr)
        return "";
    std::string made = here;
    std::free(here);
    // A separator goes in only when the folder lacks one at its end: "/" and "x" make "/x", not
    // "//x".
    return made + (made.back() == '/' ? "" : "/") + file + member;
#endif
}

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

std::wstring widened(const std::string &utf8)
{
    // Asked with no buffer, the call gives the count of wide characters needed; 0, for empty input
    // or a failure, leaves the result empty.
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
    // Trailing line ends and a final full stop are dropped, so the words can be followed by more
    // text on one line.
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.'))
        n--;
    return narrowed(std::wstring(text, n));
}

int openreading(const char *path)
{
    std::wstring wide = widened(path);
    // An empty result from a nonempty path means the conversion failed; an empty path itself is
    // passed on to _wopen.
    if (wide.empty() && *path != '\0') {
        errno = ENOENT;
        return -1;
    }
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void closefile(int fd)
{
    _close(fd);
}

namespace {

// A handle's file, when it is a regular one: its volume and index, and its
// 128-bit id. A handle that the process was started with may not tell the
// first two (Wine's do not), but its id, and its volume's as 0 when it does
// not know it.
bool handleid(HANDLE handle, fileid *id)
{
    *id = fileid{};
    // A pipe, a console or an invalid handle is not FILE_TYPE_DISK and so has no identity here.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        id->hasindex = true;
        id->volume = info.dwVolumeSerialNumber;
        // The 64-bit index is built from its two 32-bit halves, the high one shifted up by 32.
        id->index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    }
    FILE_ID_INFO ids{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &ids, sizeof ids)) {
        id->hasid = true;
        id->idvolume = ids.VolumeSerialNumber;
        static_assert(sizeof ids.FileId == sizeof id->id, "a file id of 128 bits");
        std::memcpy(id->id, &ids.FileId, sizeof id->id);
    }
    // Either means is enough: a handle that tells only its 128-bit id still counts as a regular
    // file.
    return id->hasindex || id->hasid;
}

} // namespace

bool regularfileid(int fd, fileid *id)
{
    return handleid(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), id);
}

bool regularfileid(const char *path, fileid *id)
{
    // Asks for no access: only what the file is.
    HANDLE handle = CreateFileW(widened(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool regular = handleid(handle, id);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return regular;
}

bool samefile(const fileid &a, const fileid &b)
{
    // When both identities carry an index it alone decides; the 128-bit id is compared only when
    // one of them lacks it.
    if (a.hasindex && b.hasindex)
        return a.volume == b.volume && a.index == b.index;
    // A volume of 0 is unknown and matches any volume, so equal ids count as one file when either
    // side does not know its volume.
    bool volumes = a.idvolume == 0 || b.idvolume == 0 || a.idvolume == b.idvolume;
    return a.hasid && b.hasid && volumes && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

pathkind whatisat(const char *path)
{
    // A device has no attributes worth asking for: its handle's type says
    // what it is.
    HANDLE h = CreateFileW(widened(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return pathkind::nothing;
    // A folder opened with backup semantics is a disk handle too, so only its attributes tell it
    // from a regular file.
    pathkind kind = GetFileType(h) == FILE_TYPE_DISK ? pathkind::regularfile : pathkind::device;
    BY_HANDLE_FILE_INFORMATION info{};
    if (kind == pathkind::regularfile && GetFileInformationByHandle(h, &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        kind = pathkind::folder;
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
    // "w" creates the file or empties one that is there, "b" keeps bytes as they are, and "N"
    // makes the handle not inherited by children.
    return _wfopen(wide.c_str(), L"wbN");
}
#else

int openreading(const char *path)
{
    // O_CLOEXEC keeps the descriptor out of child processes such as procbox.
    return open(path, O_RDONLY | O_CLOEXEC);
}

void closefile(int fd)
{
    close(fd);
}

namespace {

// A file is known by its device and its inode there.
bool statid(const struct stat &info, fileid *id)
{
    *id = fileid{};
    if (!S_ISREG(info.st_mode))
        return false;
    id->hasindex = true;
    id->volume = static_cast<std::uint64_t>(info.st_dev);
    id->index = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

} // namespace

bool regularfileid(int fd, fileid *id)
{
    struct stat info {};
    return fstat(fd, &info) == 0 && statid(info, id);
}

bool regularfileid(const char *path, fileid *id)
{
    struct stat info {};
    return stat(path, &info) == 0 && statid(info, id);
}

bool samefile(const fileid &a, const fileid &b)
{
    // On POSIX only device and inode count; an identity without an index, as a failed lookup
    // leaves, matches nothing, not even itself.
    return a.hasindex && b.hasindex && a.volume == b.volume && a.index == b.index;
}

pathkind whatisat(const char *path)
{
    struct stat info {};
    if (stat(path, &info) != 0)
        return pathkind::nothing;
    // Whatever is neither regular nor a folder, such as a pipe, a socket or a character device,
    // counts as a device.
    return S_ISREG(info.st_mode) ? pathkind::regularfile : S_ISDIR(info.st_mode) ? pathkind::folder : pathkind::device;
}

std::FILE *createfile(const char *path)
{
    // The "e" asks the C library for close-on-exec, so that procbox does not inherit the file.
    return std::fopen(path, "we");
}
#endif
