// SPDX-License-Identifier: MIT
#include "report.h"

#include "check.h"
#include "json.h"
#include "sysfile.h"

#include <cerrno>
#include <cstring>

namespace {

// Writes the separator and the quoted member name. The leading comma assumes another member is
// already open in the object, which the "file" member always is in reportplacement.
void key(std::FILE *f, const char *name)
{
    std::fprintf(f, ", \"%s\": ", name);
}

// A null text becomes JSON null. Otherwise exactly length bytes are written, so the text need not
// end with a terminator.
void stringornull(std::FILE *f, const char *text, std::size_t length)
{
    if (text == nullptr)
        std::fputs("null", f);
    else
        writejsonstring(f, text, length);
}

// Writes n numbers as a JSON array, with ", " between two of them; n of 0 gives "[]".
void numbers(std::FILE *f, const double *v, int n)
{
    std::fputc('[', f);
    for (int k = 0; k < n; k++) {
        if (k > 0)
            std::fputs(", ", f);
        writejsonnumber(f, v[k]);
    }
    std::fputc(']', f);
}

} // namespace

bool openreport(report *r, const char *path)
{
    r->file = createfile(path);
    if (r->file == nullptr) {
        r->failed = true;
        // errno is read right after createfile fails. failed stays set, so a later closereport
        // with no file also returns false.
        r->why = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void reportplacement(report *r, const placement &p, const judgement &j)
{
    std::FILE *f = r->file;
    // With no open file, every placement is passed over without output.
    if (f == nullptr)
        return;
    // Each placement becomes one JSON object on its own line, with its members in a fixed order.
    std::fputs("{\"file\": ", f);
    writejsonstring(f, p.file, std::strlen(p.file));
    std::fprintf(f, ", \"line\": %llu, \"offset\": %llu", static_cast<unsigned long long>(p.line),
                 static_cast<unsigned long long>(p.offset));
    key(f, "frame");
    if (p.inframe)
        writejsonnumber(f, p.frame);
    else
        std::fputs("null", f);
    key(f, "request");
    std::fputs(p.procedural2 ? "\"Procedural2\"" : "\"Procedural\"", f);
    key(f, "type");
    stringornull(f, p.type, p.typelength);
    key(f, "archive");
    stringornull(f, p.archive, p.archivelength);
    key(f, "bound");
    if (p.hasbound)
        numbers(f, p.bound.v, 6);
    else
        std::fputs("null", f);
    key(f, "world");
    if (j.hasworld)
        numbers(f, j.world.v, 6);
    else
        std::fputs("null", f);
    key(f, "raster");
    if (j.hasraster) {
        const double r4[4] = {j.raster.xmin, j.raster.ymin, j.raster.xmax, j.raster.ymax};
        numbers(f, r4, 4);
    } else {
        std::fputs("null", f);
    }
    key(f, "geometry");
    // Geometry appears only when the placement was checked, its archive was found (noarchive null)
    // and a box was measured; any other case gives null.
    if (p.checked && p.noarchive == nullptr && p.geometry.measured)
        numbers(f, p.geometry.box.v, 6);
    else
        std::fputs("null", f);
    key(f, "verdicts");
    std::fputc('[', f);
    bool first = true;
    // Names come out in verdictnames' order, only those set in j.is. first keeps the separator off
    // the first name.
    for (int v = 0; v < verdicts; v++) {
        if (!j.is[v])
            continue;
        std::fprintf(f, "%s\"%s\"", first ? "" : ", ", verdictnames[v]);
        first = false;
    }
    std::fputc(']', f);
    key(f, "notes");
    std::fputc('[', f);
    std::string notes;
    // notes holds n texts laid end to end, each ended by a zero byte. at steps past each text and
    // its terminator: "a\0bc\0" with n 2 yields "a" at 0, then "bc" at 2.
    int n = notesof(p, &notes);
    for (std::size_t at = 0, k = 0; k < static_cast<std::size_t>(n); k++) {
        std::size_t length = std::strlen(notes.c_str() + at);
        if (k > 0)
            std::fputs(", ", f);
        writejsonstring(f, notes.c_str() + at, length);
        at += length + 1;
    }
    std::fputs("]}\n", f);
}

bool closereport(report *r)
{
    // With no file, the result only says whether openreport failed.
    if (r->file == nullptr)
        return !r->failed;
    // The stream's error flag must be read before fclose ends the stream. errno is saved because
    // fclose may change it.
    bool written = std::ferror(r->file) == 0;
    int saved = errno;
    written = std::fclose(r->file) == 0 && written;
    r->file = nullptr;
    if (!written) {
        r->failed = true;
        r->why = std::string("cannot write the report: ") + std::strerror(saved != 0 ? saved : errno);
    }
    return written;
}
