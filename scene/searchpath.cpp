// SPDX-License-Identifier: MIT
#include "searchpath.h"

#include "sysfile.h"

#include <cstring>
#include <string>

namespace {

bool isseparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool absolute(const std::string &name)
{
#ifdef _WIN32
    bool drive = name.size() >= 2 && name[1] == ':';
#else
    bool drive = false;
#endif
    return drive || (!name.empty() && isseparator(name[0]));
}

// The zip file of a name A.zip!B, or the name itself.
std::string container(const std::string &name)
{
    std::size_t bang = name.find(".zip!");
    return bang == std::string::npos ? name : name.substr(0, bang + 4);
}

// Only a regular file is read: a device or a pipe that a scene names
// might never end. *other, unless it holds an earlier one, gets what is
// there when it is something else.
bool exists(const std::string &path, pathkind *other)
{
    pathkind kind = whatisat(container(path).c_str());
    if (kind != regularfilethere && kind != nothingthere && *other == nothingthere)
        *other = kind;
    return kind == regularfilethere;
}

std::string joined(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder == ".")
        return name;
    return isseparator(folder.back()) ? folder + name : folder + "/" + name;
}

// A colon that parts folders, not a drive letter's: one letter before it
// at the start of a folder and a slash after it.
bool parts(const char *value, std::size_t at, std::size_t start, std::size_t length)
{
    bool drive = at == start + 1 && at + 1 < length && isseparator(value[at + 1]);
    return value[at] == ':' && !drive;
}

bool tryfolder(const std::string &folder, const std::string &name, char *out, std::size_t room, pathkind *other)
{
    std::string path = joined(folder, name);
    if (!exists(path, other) || path.size() + 1 > room)
        return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

bool setsearchpath(char *path, std::size_t room, const char *value, std::size_t length)
{
    std::string before = path;
    std::string now;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= length; k++) {
        if (k < length && !parts(value, k, start, length))
            continue;
        std::string folder(value + start, k - start);
        if (!now.empty() && !folder.empty())
            now += ':';
        now += folder == "&" ? before : folder;
        start = k + 1;
    }
    if (now.size() + 1 > room)
        return false;
    std::memcpy(path, now.c_str(), now.size() + 1);
    return true;
}

bool findfile(const char *name, std::size_t length, const char *searchpath, const char *userfolder,
              const char *namingfile, char *out, std::size_t room, pathkind *other)
{
    pathkind unused = nothingthere;
    other = other != nullptr ? other : &unused;
    *other = nothingthere;
    std::string wanted(name, length);
    if (wanted.empty() || wanted.find('\0') != std::string::npos)
        return false;
    std::string own = userfolder != nullptr ? userfolder : ".";
    if (absolute(wanted))
        return tryfolder("", wanted, out, room, other);
    std::size_t start = 0;
    std::size_t total = std::strlen(searchpath);
    for (std::size_t k = 0; k <= total; k++) {
        if (k < total && !parts(searchpath, k, start, total))
            continue;
        std::string folder(searchpath + start, k - start);
        start = k + 1;
        if (!folder.empty() && tryfolder(folder == "@" ? own : folder, wanted, out, room, other))
            return true;
    }
    if (tryfolder(own, wanted, out, room, other))
        return true;
    std::string naming = namingfile != nullptr ? container(namingfile) : "";
    std::size_t slash = naming.find_last_of("/\\");
    return slash != std::string::npos && tryfolder(naming.substr(0, slash), wanted, out, room, other);
}
