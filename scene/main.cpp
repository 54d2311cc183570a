// SPDX-License-Identifier: MIT
// procbox-scene: draws the bounding box of every procedural in a RIB scene
// with procbox.
#include "archives.h"
#include "boxscene.h"
#include "diagnostics.h"
#include "escaping.h"
#include "exchange.h"
#include "fixwriter.h"
#include "follow.h"
#include "preview.h"
#include "replacing.h"
#include "report.h"
#include "ribinput.h"
#include "searchpath.h"
#include "settings.h"
#include "sysfile.h"
#include "variables.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char usage[] = "usage: procbox-scene [--procbox PATH] [--timeout SECONDS] [--quiet] [--report FILE]\n"
                     "                     [--preview FILE.svg] [--searchpath FOLDER] [--define NAME=VALUE]\n"
                     "                     [--dirmap FROM=TO] FILE [keyword value ...]\n"
                     "       procbox-scene --check [--quiet] [--report FILE] [--preview FILE.svg]\n"
                     "                     [--searchpath FOLDER] [--define NAME=VALUE] [--dirmap FROM=TO]\n"
                     "                     [--cache FOLDER] FILE...\n"
                     "       procbox-scene --fix[=all] [--in-place] [--quiet] [--report FILE] [--preview FILE.svg]\n"
                     "                     [--searchpath FOLDER] [--define NAME=VALUE] [--dirmap FROM=TO]\n"
                     "                     [--cache FOLDER] FILE...\n"
                     "       procbox-scene --cache FOLDER --cache-prune DAYS\n";

const char help[] = "\n"
                    "Draws the bounding box of every procedural in a RIB scene with procbox. Copies\n"
                    "the scene FILE (- for standard input), ASCII or binary RIB, gzip-compressed or\n"
                    "not, to standard output with procbox's box in place of each Procedural request\n"
                    "and each Procedural2 request with a bound. The words after FILE are procbox's\n"
                    "keywords: man procbox, or man -l doc/procbox.1 in the source tree.\n"
                    "\n"
                    "options:\n"
                    "  --procbox PATH     the procbox program (default: the procbox beside\n"
                    "                     procbox-scene, else procbox on the PATH)\n"
                    "  --timeout SECONDS  how long procbox may take over a reply (default: 30)\n"
                    "  --quiet            no summary and no warnings on standard error\n"
                    "  --report FILE      a JSON line for each procedural: where it lands in\n"
                    "                     the world and in the picture, and what looks wrong\n"
                    "  --preview FILE.svg the picture of every procedural's box as the camera\n"
                    "                     sees it; one per frame, numbered, when the scene has frames\n"
                    "  --searchpath FOLDER  where the files that the scene reads are looked for\n"
                    "                     (default: the current folder)\n"
                    "  --define NAME=VALUE  what $NAME stands for in the scene, over its Option\n"
                    "                     \"user\" and the environment; repeatable\n"
                    "  --dirmap FROM=TO   look for a folder that begins with FROM, of the machine\n"
                    "                     that wrote the scene, under TO; repeatable\n"
                    "  --check            write no scene: measure the geometry of the archives that\n"
                    "                     procedurals name against their bounds, in each FILE, and\n"
                    "                     say what is wrong; exit 3 when geometry would be lost\n"
                    "  --fix[=all]        as --check, and write the scene with each clipped or\n"
                    "                     inverted bound mended from its geometry (all: loose and\n"
                    "                     huge ones too), to standard output\n"
                    "  --in-place         with --fix, write each FILE back in its place\n"
                    "  --cache FOLDER     keep each archive's measure in FOLDER, which runs on\n"
                    "                     many machines may share, and use it while the archive\n"
                    "                     is unchanged (default: $PROCBOX_CACHE; empty: none)\n"
                    "  --cache-prune DAYS remove the cache's entries unused for DAYS days\n"
                    "  -h, --help         show this help and exit\n";

// The fault first, then where the usage is, as common tools tell it.
[[noreturn]] void wrong(const std::string &what)
{
    std::fprintf(stderr, "procbox-scene: %s\nTry 'procbox-scene --help' for more information.\n", what.c_str());
    std::exit(2);
}

// The value of an option given as --name=value or as --name value.
const char *optionvalue(int argc, char **argv, int *i, const char *option)
{
    std::size_t n = std::strlen(option);
    const char *word = argv[*i];
    if (word[n] == '=')
        return word + n + 1;
    if (*i + 1 >= argc)
        wrong(std::string(option) + " needs a value");
    return argv[++*i];
}

// The value of an option that names the path of a file, or of what, which
// an empty word cannot be.
const char *pathvalue(int argc, char **argv, int *i, const char *option, const char *what = "file")
{
    const char *value = optionvalue(argc, argv, i, option);
    if (*value == '\0')
        wrong(std::string(option) + " takes the path of a " + what + ", not an empty word");
    return value;
}

bool isoption(const char *word, const char *option)
{
    std::size_t n = std::strlen(option);
    return std::strncmp(word, option, n) == 0 && (word[n] == '\0' || word[n] == '=');
}

// A timeout from a millisecond, the least that a wait can be, to the most
// milliseconds that poll's int holds, about 24 days.
constexpr double fewestseconds = 0.001;
constexpr double mostseconds = INT_MAX / 1000;

double seconds(const char *text)
{
    char *end = nullptr;
    double value = std::strtod(text, &end);
    // strtod passes over blanks before the number, but not after it: the
    // word may hold none.
    bool blank = std::strpbrk(text, " \t\n\v\f\r") != nullptr;
    if (end == text || *end != '\0' || blank || !(value >= fewestseconds && value <= mostseconds))
        wrong(std::string("--timeout takes a number of seconds from 0.001 to 2147483, without blanks, not \"") + text +
              "\"");
    return value;
}

// Days for --cache-prune: a number from 0, without blanks.
double days(const char *text)
{
    char *end = nullptr;
    double value = std::strtod(text, &end);
    bool blank = std::strpbrk(text, " \t\n\v\f\r") != nullptr;
    if (end == text || *end != '\0' || blank || !(value >= 0 && value <= 1e6))
        wrong(std::string("--cache-prune takes a number of days from 0 to 1000000, without blanks, not \"") + text +
              "\"");
    return value;
}

// The bytes of word as procbox receives them. On Windows procbox takes its
// words in the system's code page, where other characters than U+00FF may
// become 0xFF, and the second byte of a character may be a backslash.
std::string asprocboxreads(const char *word)
{
#ifdef _WIN32
    return narrowed(widened(word), CP_ACP);
#else
    return word;
#endif
}

// Refuses the keyword words that procbox would not take, or that would break
// its output: words[0] is procbox's own place and the array ends with
// nullptr. procbox reports a word that is not a keyword with all its values
// and goes on, unseen in a run that exits 0; it writes any value into its
// reply, where a line feed or 0xFF breaks the framing of its replies; and a
// name inside double quotes, where a quote or a backslash ends or escapes
// them, which no RIB reader takes.
void checkwords(const std::vector<const char *> &all)
{
    const char *const *words = all.data();
    int count = static_cast<int>(all.size()) - 1;
    for (int i = 1; i < count; i++)
        if (asprocboxreads(words[i]).find_first_of("\n\xFF") != std::string::npos)
            wrong("a keyword value holds a line feed or the byte 0xFF, which procbox cannot write into its reply");
    for (int i = 1; i < count;) {
        int values = keywordvalues(words[i]);
        if (values == 0)
            wrong(std::string("no such keyword: ") + words[i]);
        if (i + values >= count)
            wrong(std::string(words[i]) + " needs " + (values == 1 ? "a value" : std::to_string(values) + " values"));
        const char *quoted = nullptr;
        int next = nextoption(count, words, i, &quoted);
        if (quoted != nullptr && asprocboxreads(quoted).find_first_of("\"\\") != std::string::npos)
            wrong(std::string(words[i]) + " " + quoted + ": procbox writes this name in double quotes, " +
                  "which cannot hold \" or \\");
        i = next;
    }
}

// Whether the standard descriptor fd was closed, as by the shell's >&-. On
// POSIX it is then opened on the null device, so that no pipe or file of
// ours takes its place.
#ifdef _WIN32
bool isclosed(int fd)
{
    // Without a handle, the C library holds -2 in place of one.
    intptr_t handle = _get_osfhandle(fd);
    return handle == -1 || handle == -2;
}
#else
bool isclosed(int fd)
{
    if (fcntl(fd, F_GETFD) >= 0)
        return false;
    open("/dev/null", O_RDWR);
    return true;
}
#endif

// What the command line asks for: its options, and where FILE is.
struct command {
    std::string procbox;
    double timeout = 30;
    bool quiet = false;
    bool check = false;
    fixmode fix = fixmode::none;
    bool inplace = false;
    const char *reportpath = nullptr;
    const char *previewpath = nullptr;
    const char *searchfolder = nullptr;
    const char *cachefolder = nullptr; // nullptr or empty: no cache
    bool prune = false;
    double prunedays = 0;
    bool inputclosed = false;
    int first = 0; // the index of FILE
};

// Takes --check, --fix, --fix=all or --in-place: false for any other word.
bool checkoption(const char *word, command *c)
{
    if (std::strcmp(word, "--check") == 0) {
        c->check = true;
        return true;
    }
    if (std::strcmp(word, "--in-place") == 0) {
        c->inplace = true;
        return true;
    }
    if (!isoption(word, "--fix"))
        return false;
    if (std::strcmp(word, "--fix") != 0 && std::strcmp(word, "--fix=all") != 0)
        wrong(std::string("--fix takes no value but all: ") + word);
    c->fix = word[5] == '=' ? fixmode::all : fixmode::losing;
    c->check = true;
    return true;
}

// The cache's folder from the environment when no --cache gave one; and
// for --cache-prune, which reads no FILE, that there is one.
void readcachefolder(command *c, const char *file)
{
    if (c->cachefolder == nullptr)
        c->cachefolder = std::getenv("PROCBOX_CACHE");
    if (!c->prune)
        return;
    if (c->cachefolder == nullptr || *c->cachefolder == '\0')
        wrong("--cache-prune needs the cache's folder: --cache FOLDER or PROCBOX_CACHE");
    if (file != nullptr)
        wrong(std::string("--cache-prune reads no FILE: ") + file);
}

// Reads the options before FILE; exits for --help and for a wrong word.
command readoptions(int argc, char **argv)
{
    command c;
    std::string why;
    int i = 1;
    for (; i < argc; i++) {
        const char *word = argv[i];
        if (std::strcmp(word, "--") == 0) {
            i++;
            break;
        }
        if (isoption(word, "--procbox")) {
            c.procbox = pathvalue(argc, argv, &i, "--procbox", "program");
        } else if (isoption(word, "--timeout")) {
            c.timeout = seconds(optionvalue(argc, argv, &i, "--timeout"));
        } else if (std::strcmp(word, "--quiet") == 0) {
            c.quiet = true;
        } else if (checkoption(word, &c)) {
        } else if (isoption(word, "--report")) {
            c.reportpath = pathvalue(argc, argv, &i, "--report");
        } else if (isoption(word, "--preview")) {
            c.previewpath = pathvalue(argc, argv, &i, "--preview");
        } else if (isoption(word, "--searchpath")) {
            c.searchfolder = pathvalue(argc, argv, &i, "--searchpath");
        } else if (isoption(word, "--define")) {
            if (!definevariable(optionvalue(argc, argv, &i, "--define"), &why))
                wrong(why);
        } else if (isoption(word, "--dirmap")) {
            if (!adddirmap(optionvalue(argc, argv, &i, "--dirmap"), &why))
                wrong(why);
        } else if (isoption(word, "--cache")) {
            c.cachefolder = optionvalue(argc, argv, &i, "--cache");
        } else if (isoption(word, "--cache-prune")) {
            c.prune = true;
            c.prunedays = days(optionvalue(argc, argv, &i, "--cache-prune"));
        } else if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            std::exit(0);
        } else if (word[0] == '-' && word[1] != '\0') {
            wrong(std::string("no such option: ") + word);
        } else {
            break;
        }
    }
    readcachefolder(&c, i < argc ? argv[i] : nullptr);
    if (c.prune)
        return c;
    if (i >= argc)
        wrong("FILE is missing: the RIB scene to read, or - for standard input");
    c.first = i;
    return c;
}

// Opens a scene to read: false, with a message, when it cannot be.
bool openscene(const command &c, const char *file, ribinput *in)
{
    if (c.inputclosed && std::strcmp(file, "-") == 0) {
        std::fputs("procbox-scene: cannot read standard input: it is closed\n", stderr);
        return false;
    }
    // Told alike everywhere: POSIX opens a folder and fails at its first
    // read, Windows does not open it.
    if (std::strcmp(file, "-") != 0 && whatisat(file) == pathkind::folder) {
        std::fprintf(stderr, "procbox-scene: cannot read %s: it is a folder\n", file);
        return false;
    }
    if (!openinput(in, file)) {
        std::fprintf(stderr, "procbox-scene: cannot read %s: %s\n", file, in->why);
        return false;
    }
    return true;
}

// What follows the scene's state (the follower), and the writers and the
// measure that main registers with it as the command line asks: the
// report, the pictures and the check.
struct wiring {
    report rep;
    preview pictures;
    checker check;
    std::unique_ptr<archives> measured;
    std::unique_ptr<follower> state;
    std::unique_ptr<fixer> fixes;
};

// The cache's one warning of a run, when there is one to say.
void saycache(const command &c, const char *why)
{
    if (why != nullptr && !c.quiet)
        std::fprintf(stderr, "procbox-scene: cache %s: %s\n",
                     jsonquoted(c.cachefolder, std::strlen(c.cachefolder)).c_str(), why);
}

// Starts the pictures and opens the report, and registers them with the
// follower: false, with a message, when either cannot be made, or either
// would write over one of the count files read, which is refused before
// anything is written.
bool startwiring(const command &c, wiring *f, const char *const *files, int count)
{
    for (int k = 0; k < count; k++)
        for (const char *path : {c.reportpath, c.previewpath})
            if (path != nullptr && writesinput(path, files[k])) {
                std::fprintf(stderr, "procbox-scene: cannot write %s: it is also %s\n", path,
                             std::strcmp(files[k], "-") == 0 ? "standard input" : "an input file");
                return false;
            }
    if (c.previewpath != nullptr && !startpreview(&f->pictures, c.previewpath)) {
        std::fprintf(stderr, "procbox-scene: %s\n", f->pictures.why.c_str());
        return false;
    }
    if (c.reportpath != nullptr && !openreport(&f->rep, c.reportpath)) {
        std::fprintf(stderr, "procbox-scene: %s\n", f->rep.why.c_str());
        return false;
    }
    f->state.reset(new follower);
    follower *state = f->state.get();
    state->searchfolder = c.searchfolder;
    state->quiet = c.quiet;
    // The fixes first: the report after them writes what they made.
    if (c.fix != fixmode::none) {
        f->fixes.reset(new fixer);
        startfixer(f->fixes.get(), c.fix, state, &f->check);
        addconsumer(state, fixconsumer(f->fixes.get()));
        f->rep.fix = &f->fixes->last;
    }
    if (c.reportpath != nullptr)
        addconsumer(state, reportconsumer(&f->rep));
    if (c.previewpath != nullptr)
        addconsumer(state, previewconsumer(&f->pictures));
    if (c.check) {
        f->measured.reset(new archives);
        startarchives(f->measured.get(), c.searchfolder, c.quiet);
        if (c.cachefolder != nullptr && *c.cachefolder != '\0' && !usecache(f->measured.get(), c.cachefolder))
            saycache(c, archivescachewarning(f->measured.get()));
        if (c.fix == fixmode::none)
            addconsumer(state, checkconsumer(&f->check));
        state->measurer = archivesmeasurer(f->measured.get());
    }
    return true;
}

// Ends the report and the pictures: false, with a message, when one could
// not be written.
bool endwiring(const command &c, wiring *f)
{
    bool reported = closereport(&f->rep);
    bool drawn = c.previewpath == nullptr || endpreview(&f->pictures);
    if (reported && drawn)
        return true;
    std::fprintf(stderr, "procbox-scene: %s\n", (f->rep.failed ? f->rep.why : f->pictures.why).c_str());
    return false;
}

// Checks each file in turn, the archives they name measured once for all:
// 1 when a file cannot be read, else 3 when geometry would be lost, else 0.
int checkfiles(const command &c, char **files, int count)
{
    wiring f;
    if (!startwiring(c, &f, files, count))
        return 1;
    bool failed = false;
    for (int k = 0; k < count; k++) {
        std::unique_ptr<ribinput> in(new ribinput);
        if (!openscene(c, files[k], in.get())) {
            failed = true;
            continue;
        }
        f.check.files++;
        if (c.previewpath != nullptr && count > 1)
            previewfile(&f.pictures, in->name);
        startfollowing(f.state.get(), in->name);
        std::string why;
        if (!followscene(f.state.get(), in.get(), &why)) {
            std::fprintf(stderr, "procbox-scene: %s\n", why.c_str());
            failed = true;
        }
        endfollowing(f.state.get());
    }
    saycache(c, archivescachewarning(f.measured.get()));
    if (!endwiring(c, &f))
        return 1;
    if (!c.quiet)
        std::fprintf(stderr, "procbox-scene: %s%s\n", checksummary(f.check, f.measured->measured).c_str(),
                     c.previewpath != nullptr ? previewsummary(f.pictures).c_str() : "");
    return failed ? 1 : checkstatus(f.check);
}

// A FILE written back in place: its temporary file, and whether any of
// its bounds were mended.
struct rewritten {
    std::string temporary;
    bool changed = false;
};

// Mends one FILE into out, or into a temporary file beside it: false,
// with a message, when it cannot be read or written.
bool fixfile(const command &c, wiring *f, const char *file, bool several, rewritten *back)
{
    std::unique_ptr<ribinput> in(new ribinput);
    if (!openscene(c, file, in.get()))
        return false;
    if (!c.inplace && readsoutput(in.get(), 1)) {
        std::fprintf(stderr, "procbox-scene: cannot read %s: it is also the output file\n", in->name);
        return false;
    }
    std::FILE *out = stdout;
    if (c.inplace) {
        if (zipbang(file) != nullptr && whatisat(file) != pathkind::regularfile) {
            std::fprintf(stderr, "procbox-scene: cannot write %s back: it is a member of a zip file\n", file);
            return false;
        }
        if (whatisat(file) != pathkind::regularfile) {
            std::fprintf(stderr, "procbox-scene: cannot write %s back: it is not a regular file\n", file);
            return false;
        }
        back->temporary = besidename(file);
        out = createbeside(back->temporary.c_str(), file);
        if (out == nullptr) {
            std::fprintf(stderr, "procbox-scene: cannot write %s: %s\n", back->temporary.c_str(), std::strerror(errno));
            back->temporary.clear();
            return false;
        }
    }
    f->check.files++;
    if (c.previewpath != nullptr && several)
        previewfile(&f->pictures, in->name);
    std::unique_ptr<fixsink> sink(new fixsink);
    // A gzip FILE is mended into gzip again.
    startsink(sink.get(), out, in->compressed);
    startfollowing(f->state.get(), in->name);
    std::string why;
    bool read = fixscene(f->fixes.get(), in.get(), sink.get(), &why);
    endfollowing(f->state.get());
    if (!read)
        std::fprintf(stderr, "procbox-scene: %s\n", why.c_str());
    bool written = endsink(sink.get());
    if (c.inplace && std::fclose(out) != 0 && written) {
        written = false;
        sink->error = errno;
    }
    if (!written)
        std::fprintf(stderr, "procbox-scene: cannot write %s: %s\n", c.inplace ? back->temporary.c_str() : "the output",
                     sink->error != 0 ? std::strerror(sink->error) : "the write fell short");
    back->changed = f->fixes->filemended > 0;
    return read && written;
}

// Mends each FILE: to standard output, or each written back in its place
// once all are whole, an unchanged one left as it is; a failure leaves
// every FILE as it was. 1 when a file cannot be read or written, else
// what --check of the mended scenes would give.
int fixfiles(const command &c, char **files, int count)
{
    for (int k = 0; k < count && c.inplace; k++)
        if (std::strcmp(files[k], "-") == 0)
            wrong("--in-place cannot write standard input back: give - without it");
    if (!c.inplace && count > 1)
        wrong("--fix writes one FILE to standard output: give --in-place to mend several");
    wiring f;
    if (!startwiring(c, &f, files, count))
        return 1;
    bool failed = false;
    std::vector<rewritten> back(static_cast<std::size_t>(count));
    for (int k = 0; k < count && !failed; k++)
        failed = !fixfile(c, &f, files[k], count > 1, &back[static_cast<std::size_t>(k)]);
    bool ended = endwiring(c, &f);
    for (int k = 0; k < count; k++) {
        rewritten &b = back[static_cast<std::size_t>(k)];
        if (b.temporary.empty())
            continue;
        std::string why;
        if (failed || !ended || !b.changed)
            removefile(b.temporary.c_str());
        else if (!replacefile(b.temporary.c_str(), files[k], &why)) {
            std::fprintf(stderr, "procbox-scene: cannot write %s back: %s\n", files[k], why.c_str());
            removefile(b.temporary.c_str());
            failed = true;
        }
    }
    if (failed || !ended)
        return 1;
    if (!c.quiet)
        std::fprintf(stderr, "procbox-scene: %s; %s%s\n", fixsummary(*f.fixes).c_str(),
                     checksummary(f.check, f.measured->measured).c_str(),
                     c.previewpath != nullptr ? previewsummary(f.pictures).c_str() : "");
    return checkstatus(f.check);
}

// Removes the cache's entries unused for the days given, and says what it
// removed and kept: 1 when the folder cannot be read or an entry due
// cannot be removed.
int prunecache(const command &c)
{
    cachepruned p = cacheprune(c.cachefolder, c.prunedays);
    std::string folder = jsonquoted(c.cachefolder, std::strlen(c.cachefolder));
    if (p.failed && p.removed + p.kept + p.temporaries + p.unremoved == 0) {
        std::fprintf(stderr, "procbox-scene: cache %s: %s\n", folder.c_str(), p.why);
        return 1;
    }
    std::fprintf(stderr,
                 "procbox-scene: cache %s: %ld entr%s removed, unused for %g days; %ld kept, %llu bytes; %ld "
                 "temporar%s of stopped runs removed\n",
                 folder.c_str(), p.removed, p.removed == 1 ? "y" : "ies", c.prunedays, p.kept,
                 static_cast<unsigned long long>(p.keptbytes), p.temporaries, p.temporaries == 1 ? "y" : "ies");
    if (p.unremoved > 0 || p.failed)
        std::fprintf(stderr, "procbox-scene: cache %s: %ld not removed: %s\n", folder.c_str(), p.unremoved, p.why);
    return p.unremoved > 0 || p.failed ? 1 : 0;
}

// Boxes the scene file with procbox started with words, its place words[0]
// left for procbox's path.
int boxfile(const command &c, const char *file, std::vector<const char *> *words, const char *argv0)
{
    std::unique_ptr<ribinput> in(new ribinput);
    if (!openscene(c, file, in.get()))
        return 1;
    // As cat refuses to: the output would be read back in without end.
    if (readsoutput(in.get(), 1)) {
        std::fprintf(stderr, "procbox-scene: cannot read %s: it is also the output file\n", in->name);
        return 1;
    }
    // The report and the preview follow the scene's state as it is read.
    wiring f;
    bool following = c.reportpath != nullptr || c.previewpath != nullptr;
    if (following && !startwiring(c, &f, &file, 1))
        return 1;
    if (following)
        startfollowing(f.state.get(), in->name);
    std::string procbox = c.procbox.empty() ? procboxbeside(argv0) : c.procbox;
    (*words)[0] = procbox.c_str();
    auto child = std::make_unique<procboxchild>();
    if (!startprocbox(child.get(), words->data(), c.timeout)) {
        std::fprintf(stderr, "procbox-scene: %s\n", child->why);
        return 1;
    }
    scenecounts counts;
    std::string why;
    tokenconsumer state = following ? followtokens(f.state.get()) : tokenconsumer{};
    sceneend end = boxscene(in.get(), child.get(), 1, &counts, &why, following ? &state : nullptr);
    if (following)
        endfollowing(f.state.get());
    // The report and the pictures hold what was read, whatever stopped it.
    bool written = !following || endwiring(c, &f);
    if (end == sceneend::faulted)
        std::fprintf(stderr, "procbox-scene: %s\n", why.c_str());
    if (end != sceneend::copied || !written)
        return 1;
    if (!c.quiet)
        std::fprintf(stderr, "procbox-scene: %s%s%s\n", summary(counts).c_str(),
                     following ? verdictsummary(f.state->tally).c_str() : "",
                     c.previewpath != nullptr ? previewsummary(f.pictures).c_str() : "");
    return 0;
}

int run(int argc, char **argv)
{
    // In order, so that each takes its own number again.
    bool inputclosed = isclosed(0);
    bool outputclosed = isclosed(1);
    isclosed(2);
#ifdef _WIN32
    // The scene's bytes go out exactly as they are.
    if (!outputclosed)
        _setmode(1, _O_BINARY);
#endif
    command c = readoptions(argc, argv);
    c.inputclosed = inputclosed;
    if (c.inplace && c.fix == fixmode::none)
        wrong("--in-place goes with --fix");
    // --check, and --fix --in-place, write nothing to standard output.
    if (outputclosed && (!c.check || (c.fix != fixmode::none && !c.inplace))) {
        std::fputs("procbox-scene: cannot write the output: standard output is closed\n", stderr);
        return 1;
    }
    if (c.prune)
        return prunecache(c);
    if (c.fix != fixmode::none)
        return fixfiles(c, argv + c.first, argc - c.first);
    if (c.check)
        return checkfiles(c, argv + c.first, argc - c.first);
    int i = c.first;
    const char *file = argv[i++];
    std::vector<const char *> words;
    words.push_back(nullptr); // procbox's path, below
    for (; i < argc; i++) {
        const char *word = argv[i];
        if (std::strncmp(word, "--", 2) == 0)
            wrong(std::string("options go before FILE: ") + word + " comes after " + file);
        words.push_back(word);
    }
    words.push_back(nullptr);
    checkwords(words);
    return boxfile(c, file, &words, argv[0]);
}

} // namespace

#ifdef _WIN32
// The command line as UTF-8, whatever the code page: file names and keyword
// values keep every character.
int wmain(int argc, wchar_t **wide)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++)
        words.push_back(narrowed(wide[i]));
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
    return run(argc, argv);
}
#endif
