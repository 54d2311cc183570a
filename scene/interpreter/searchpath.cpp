// SPDX-License-Identifier: MIT
#include "searchpath.h"

#include "sysfile.h"

#include <cctype>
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

// A slash of either machine's kind.
bool anyslash(char c)
{
    return c == '/' || c == '\\';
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
    const char *bang = zipbang(name.c_str());
    return bang == nullptr ? name : std::string(name.c_str(), bang);
}

// Only a regular file is read: a device or a pipe that a scene names
// might never end. *other, unless it holds an earlier one, gets what is
// there when it is something else.
bool exists(const std::string &path, pathkind *other)
{
    pathkind kind = whatisat(container(path).c_str());
    if (kind != pathkind::regularfile && kind != pathkind::nothing && *other == pathkind::nothing)
        *other = kind;
    return kind == pathkind::regularfile;
}

std::string joined(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder == ".")
        return name;
    return isseparator(folder.back()) ? folder + name : folder + "/" + name;
}

// A colon that parts folders, not a drive's: a letter before it at the
// start of a folder and a slash after it.
bool parts(const char *value, std::size_t at, std::size_t start, std::size_t length)
{
    bool drive = at == start + 1 && std::isalpha(static_cast<unsigned char>(value[start])) != 0 && at + 1 < length &&
                 anyslash(value[at + 1]);
    return value[at] == ':' && !drive;
}

// Calls each(folder) for each folder of a path parted by ':', empty ones
// left out; stops where each returns true, and returns it.
template <class visit> bool eachfolder(const char *value, std::size_t length, visit each)
{
    std::size_t start = 0;
    for (std::size_t k = 0; k <= length; k++) {
        if (k < length && !parts(value, k, start, length))
            continue;
        std::string folder(value + start, k - start);
        start = k + 1;
        if (!folder.empty() && each(folder))
            return true;
    }
    return false;
}

bool tryfolder(const std::string &folder, const std::string &name, char *out, std::size_t room, pathkind *other)
{
    std::string path = joined(folder, name);
    if (!exists(path, other) || path.size() + 1 > room)
        return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

constexpr int dirmaproom = 64;

struct dirmap {
    std::string from, to;
};

// --dirmap's pairs, the longest FROM first; set once at start-up.
dirmap dirmaps[dirmaproom];
int dirmapcount = 0;

// Without the slashes at its end, but for a root's.
std::string trimmed(const std::string &folder)
{
    std::string t = folder;
    while (t.size() > 1 && anyslash(t.back()) && t[t.size() - 2] != ':')
        t.pop_back();
    return t;
}

// Whether name begins with the folder from: / and \ alike, a drive
// letter's case ignored, and at a folder's end.
bool beginswith(const char *name, std::size_t length, const std::string &from)
{
    if (length < from.size())
        return false;
    for (std::size_t k = 0; k < from.size(); k++) {
        char a = name[k];
        char b = from[k];
        bool drive = k == 0 && from.size() >= 2 && from[1] == ':';
        bool same =
            a == b || (anyslash(a) && anyslash(b)) ||
            (drive && std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)));
        if (!same)
            return false;
    }
    return length == from.size() || anyslash(name[from.size()]) || anyslash(from.back());
}

void addnote(archivepath *path, const pathsetting &setting, const std::string &entry, const std::string &why)
{
    if (path->notecount == pathnoteroom || path->noteused + entry.size() + why.size() > pathnotebytes)
        return;
    path->notes[path->notecount++] = {setting.file, setting.line, static_cast<std::uint32_t>(path->noteused),
                                      static_cast<std::uint32_t>(entry.size()), static_cast<std::uint32_t>(why.size())};
    std::memcpy(path->notetext + path->noteused, entry.data(), entry.size());
    std::memcpy(path->notetext + path->noteused + entry.size(), why.data(), why.size());
    path->noteused += entry.size() + why.size();
}

// The folders that one entry as written stands for, into folders; those
// that lead nowhere noted.
void addentry(archivepath *path, const pathsetting &setting, const std::string &entry, std::string *folders)
{
    char value[searchpathroom];
    substitution said = substitute(*setting.user, setting.marker, entry.data(), entry.size(), value, sizeof value);
    if (said.unset != nullptr) {
        addnote(path, setting, entry, std::string(said.unset, said.unsetlength) + " is not set");
        return;
    }
    // A variable may hold several folders.
    eachfolder(value, said.length, [&](const std::string &written) {
        std::string folder;
        bool mapped = mappedname(written.data(), written.size(), &folder);
        if (!mapped)
            folder = written;
        if (folder != "@" && whatisat(folder.c_str()) != pathkind::folder) {
            addnote(path, setting, entry,
                    "there is no folder " + folder + (mapped ? " (" + written + " through --dirmap)" : ""));
            return false;
        }
        *folders += (folders->empty() ? "" : ":") + folder;
        return false;
    });
}

} // namespace

void clearsearchpath(archivepath *path)
{
    path->folders[0] = '\0';
    path->notecount = 0;
    path->noteused = 0;
}

void copysearchpath(archivepath *to, const archivepath &from)
{
    std::memcpy(to->folders, from.folders, std::strlen(from.folders) + 1);
    to->notecount = from.notecount;
    std::memcpy(to->notes, from.notes, static_cast<std::size_t>(from.notecount) * sizeof(pathnote));
    to->noteused = from.noteused;
    std::memcpy(to->notetext, from.notetext, from.noteused);
}

bool setsearchpath(archivepath *path, const char *value, std::size_t length, const pathsetting &setting)
{
    // Built aside: & stands for the path as it was.
    archivepath next;
    clearsearchpath(&next);
    std::string folders;
    eachfolder(value, length, [&](const std::string &entry) {
        if (entry == "&") {
            folders += (folders.empty() || path->folders[0] == '\0' ? "" : ":") + std::string(path->folders);
            for (int k = 0; k < path->notecount; k++) {
                const pathnote &n = path->notes[k];
                const char *text = path->notetext + n.at;
                addnote(&next, {setting.user, setting.marker, n.file, n.line}, std::string(text, n.length),
                        std::string(text + n.length, n.whylength));
            }
        } else {
            addentry(&next, setting, entry, &folders);
        }
        return false;
    });
    if (folders.size() + 1 > sizeof next.folders)
        return false;
    std::memcpy(next.folders, folders.c_str(), folders.size() + 1);
    copysearchpath(path, next);
    return true;
}

std::string dirmapstext()
{
    std::string text;
    for (int k = 0; k < dirmapcount; k++)
        text += dirmaps[k].from + "=" + dirmaps[k].to + "\n";
    return text;
}

bool adddirmap(const char *assignment, std::string *why)
{
    const char *equals = std::strchr(assignment, '=');
    if (equals == nullptr || equals == assignment || equals[1] == '\0') {
        *why = std::string("--dirmap takes FROM=TO, two folders, not \"") + assignment + "\"";
        return false;
    }
    if (dirmapcount == dirmaproom) {
        *why = "--dirmap: more than 64 pairs";
        return false;
    }
    dirmap pair{trimmed(std::string(assignment, equals)), equals + 1};
    int k = dirmapcount++;
    for (; k > 0 && dirmaps[k - 1].from.size() < pair.from.size(); k--)
        dirmaps[k] = dirmaps[k - 1];
    dirmaps[k] = pair;
    return true;
}

bool mappedname(const char *name, std::size_t length, std::string *out)
{
    for (int k = 0; k < dirmapcount; k++) {
        const dirmap &pair = dirmaps[k];
        if (!beginswith(name, length, pair.from))
            continue;
        std::string rest(name + pair.from.size(), length - pair.from.size());
        // What follows is of the other machine: its slashes become ours.
        for (char &c : rest)
            if (anyslash(c))
                c = '/';
        std::string to = trimmed(pair.to);
        if (!rest.empty() && rest[0] != '/' && !anyslash(to.back()))
            rest.insert(0, 1, '/');
        *out = !rest.empty() && anyslash(to.back()) && rest[0] == '/' ? to + rest.substr(1) : to + rest;
        return true;
    }
    return false;
}

bool findfile(const char *name, std::size_t length, const char *searchpath, const char *userfolder,
              const char *namingfile, char *out, std::size_t room, pathkind *other)
{
    pathkind unused = pathkind::nothing;
    other = other != nullptr ? other : &unused;
    *other = pathkind::nothing;
    std::string wanted(name, length);
    if (wanted.empty() || wanted.find('\0') != std::string::npos)
        return false;
    std::string mapped;
    if (mappedname(name, length, &mapped))
        wanted = mapped;
    std::string own = userfolder != nullptr ? userfolder : ".";
    if (absolute(wanted))
        return tryfolder("", wanted, out, room, other);
    if (eachfolder(searchpath, std::strlen(searchpath), [&](const std::string &folder) {
            return tryfolder(folder == "@" ? own : folder, wanted, out, room, other);
        }))
        return true;
    if (tryfolder(own, wanted, out, room, other))
        return true;
    // The folder of the file that names it: the current one for a name
    // without a slash.
    std::string naming = namingfile != nullptr ? container(namingfile) : "";
    std::size_t slash = naming.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? "." : naming.substr(0, slash == 0 ? 1 : slash);
    return folder != own && tryfolder(folder, wanted, out, room, other);
}
