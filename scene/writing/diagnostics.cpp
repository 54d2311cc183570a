// SPDX-License-Identifier: MIT
#include "diagnostics.h"

#include "geometry.h"
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// "%g" keeps at most six significant digits, so 1234567 prints as 1.23457e+06 and 0.5 as 0.5; 32
// bytes hold any double written that way.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Indexed by axis 0 to 2; a bound's v holds each axis as a pair, v[2*axis] its low end and
// v[2*axis+1] its high end.
const char *const axisnames[3] = {"x", "y", "z"};
const char *const sizenames[3] = {"width", "height", "depth"};

// A part of a size in percent, whatever its magnitude: lround's long
// holds no more than about 9e18.
std::string percentof(double fraction)
{
    // The negated test sends NaN and negatives to the first case as well. Worked: 0.004 gives 0.4
    // and "less than 1%"; 0.123 gives 12.3 and "12%"; 5e4 gives 5e6 and "5e+06%" through %g.
    double percent = fraction * 100;
    if (!(percent >= 0.5))
        return "less than 1%";
    if (percent < 1e6)
        return std::to_string(std::lround(percent)) + "%";
    return std::isfinite(percent) ? number(percent) + "%" : "more than 1e308%";
}

std::string clippedwords(const placement &p, const judgement &j)
{
    // clipabove picks the high end of the axis as the edge, else the low end. Bound x from 0 to 10
    // with reach 12 reads "its geometry reaches x = 12, above the bound's 10 (by 20% of its
    // width)" when the clip fraction is 0.2.
    auto axis = static_cast<std::size_t>(j.clipaxis);
    double edge = p.bound.v[2 * axis + (j.clipabove ? 1 : 0)];
    std::string by = percentof(j.clipfraction);
    // A part of nothing says nothing: the distance itself, then.
    std::string part = p.bound.v[2 * axis + 1] == p.bound.v[2 * axis]
                           ? number(std::fabs(j.clipreach - edge)) + ", where the bound has no " + sizenames[axis]
                           : by + " of its " + sizenames[axis];
    // With a flat axis, low 5 and high 5, and reach 7, the part reads "2, where the bound has no
    // width" instead of a percentage.
    return std::string("its geometry reaches ") + axisnames[axis] + " = " + number(j.clipreach) + ", " +
           (j.clipabove ? "above" : "below") + " the bound's " + number(edge) + " (by " + part + ")";
}

// Names only the first axis, in x, y, z order, whose low end exceeds its high end.
std::string invertedwords(const placement &p)
{
    for (std::size_t axis = 0; axis < 3; axis++)
        if (p.bound.v[2 * axis] > p.bound.v[2 * axis + 1])
            return std::string("its bound's ") + axisnames[axis] + " runs from " + number(p.bound.v[2 * axis]) +
                   " down to " + number(p.bound.v[2 * axis + 1]);
    // Reached only when no axis is reversed, so the generic wording stands in.
    return "its bound is inside out";
}

std::string unmeasuredwords(const placement &p)
{
    // Bit k of unmeasured stands for primitive kind k, up to notprimitive; with no notes the list
    // stays empty.
    std::string names;
    for (int k = 0; k < static_cast<int>(primitivekind::notprimitive); k++)
        if (p.notes != nullptr && (p.notes->primitives.unmeasured >> k & 1) != 0)
            names += (names.empty() ? "" : ", ") + std::string(primitivename(static_cast<primitivekind>(k)));
    return "its archive holds " + names + ", whose extent is not measured";
}

// The words of one verdict on a procedural, for its line.
std::string verdictwords(verdict v, const placement &p, const judgement &j)
{
    // One case per verdict; any other value gives empty words, which still follow the verdict's
    // name in the line.
    switch (v) {
    case verdict::inverted:
        return invertedwords(p);
    case verdict::nonfinite:
        return "its bound holds a value that is not finite";
    case verdict::huge:
        return "its bound reaches 1e6 or more: the renderer opens it at once";
    case verdict::offscreen:
        return "it misses the picture: the renderer never opens it";
    case verdict::notfollowed:
        return std::string("its transformation goes through ") + p.notfollowed + ", which is not followed";
    case verdict::boundmissing:
        return "it has no bound of six values";
    case verdict::boundword:
        return "its bound holds a value that is not a number";
    case verdict::boundlayout:
        return "its parameters are not laid out as its request's";
    case verdict::boundcut:
        return "the file ends inside it";
    case verdict::clipped:
        return clippedwords(p, j);
    case verdict::loose:
        return "its bound is " + number(std::round(j.looseness)) + " times the volume of its geometry";
    case verdict::noarchive:
        return p.noarchive != nullptr ? p.noarchive : "its archive cannot be read";
    case verdict::empty:
        return "its archive holds no geometry";
    case verdict::notmeasured:
        return unmeasuredwords(p);
    default:
        return "";
    }
}

// FILE:LINE, then each object or inline archive it was replayed from,
// innermost first, as a compiler names the files included.
std::string placewords(const placement &p)
{
    std::string at = jsonescaped(p.file, std::strlen(p.file)) + ":" + std::to_string(p.line);
    // sites run outermost first in the array, so walking down from the last gives innermost first,
    // e.g. a.rib:12: in object "tree" instanced at b.rib:3.
    for (int k = p.sitecount - 1; k >= 0; k--) {
        const replaysite &site = p.sites[k];
        // A named site is quoted as a JSON string; an unnamed one shows its handle as a number.
        std::string which = site.named ? jsonquoted(site.name, site.namelength) : number(site.handle);
        at += site.object ? ": in object " + which + " instanced at " : ": in archive " + which + " read at ";
        at += jsonescaped(site.file, std::strlen(site.file)) + ":" + std::to_string(site.line);
    }
    return at;
}

// The bound in the order that would hold its geometry, as a compiler's
// "did you mean".
std::string hintwords(const judgement &j)
{
    // The six hint numbers go through jsonnumber and are joined by blanks, so "[0 0 0 1 1 1" gets
    // its closing bracket in the returned text.
    std::string bound;
    for (double v : j.hint.v) {
        char text[jsonnumberroom];
        bound += (bound.empty() ? "[" : " ") + std::string(text, jsonnumber(text, v));
    }
    return "note: did you mean " + bound +
           "]? the bound holds its geometry when its numbers are taken as xmin ymin zmin xmax ymax zmax";
}

} // namespace

void checknote(checker *c, const char *file, std::uint64_t line, const std::string &text)
{
    // The file name is escaped and the text passed through terminaltext, so neither can break the
    // line.
    std::fprintf(c->out, "%s:%llu: note: %s\n", jsonescaped(file, std::strlen(file)).c_str(),
                 static_cast<unsigned long long>(line), terminaltext(text).c_str());
}

void checkplacement(checker *c, const placement &p, const judgement &j)
{
    // Every placement is counted and tallied, even one that writes no line.
    c->procedurals++;
    tally(&c->verdicts, j);
    std::string said;
    // Set verdicts are joined with "; " in enumeration order, each as its name, a colon and its
    // words.
    for (int v = 0; v < verdicts; v++) {
        if (!j.is[v])
            continue;
        said += std::string(said.empty() ? "" : "; ") + verdictnames[v] + ": " +
                verdictwords(static_cast<verdict>(v), p, j);
    }
    // No verdict means no line, and no hint either, since the hint only follows a written line.
    if (said.empty())
        return;
    std::fprintf(c->out, "%s: %s\n", diagnosticsubject(p).c_str(), terminaltext(said).c_str());
    if (j.hinted)
        std::fprintf(c->out, "%s: %s\n", placewords(p).c_str(), hintwords(j).c_str());
}

std::string diagnosticsubject(const placement &p)
{
    // Names as the report writes them, escaped: a line feed in one cannot
    // make a line of its own.
    std::string what = p.type != nullptr ? jsonescaped(p.type, p.typelength) + (p.typecut ? cutmark : "")
                                         : (p.procedural2 ? "Procedural2" : "Procedural");
    if (p.archive != nullptr)
        what += " \"" + jsonescaped(p.archive, p.archivelength) + (p.archivecut ? cutmark : "") + "\"";
    return placewords(p) + ": " + what;
}

int notesof(const placement &p, std::string *out)
{
    // Each note is ended by a zero byte so the caller can split out; n always equals the zero
    // bytes added.
    int n = 0;
    auto note = [&](const std::string &text) {
        *out += text;
        *out += '\0';
        n++;
    };
    if (p.notfollowed != nullptr)
        note(std::string(p.notfollowed) + " is not followed");
    if (p.typecut)
        note("its type is longer than is kept: its first " + std::to_string(p.typelength) + " bytes are shown");
    if (p.archivecut)
        note("its archive's name is longer than is kept: its first " + std::to_string(p.archivelength) +
             " bytes are shown");
    if (p.noraster != nullptr)
        note(std::string("no raster: ") + p.noraster);
    if (p.noarchive != nullptr)
        note(p.noarchive);
    const measurednotes *m = p.notes;
    // Notes on measuring need a checked placement with notes; the earlier notes come regardless.
    if (!p.checked || m == nullptr)
        return n;
    for (int k = 0; k < static_cast<int>(primitivekind::notprimitive); k++)
        if ((m->primitives.unmeasured >> k & 1) != 0)
            note(std::string(primitivename(static_cast<primitivekind>(k))) + " is not measured");
    if (m->primitives.basis)
        note("a basis whose hull may not hold its control points: the extent is an estimate");
    if (m->primitives.displacementspace)
        note("a displacement bound in another space, taken as in object space: an estimate");
    if (m->primitives.weight)
        note("a Pw weight of 0 or below");
    if (m->primitives.notanumber)
        note("a value that is not a finite number, left out");
    // A wrong count and missing values share one note.
    if (m->primitives.count || m->primitives.missing)
        note("a primitive without all of its positions or numbers");
    if (m->primitives.unreadname)
        note("a parameter name no longer kept, its values left out");
    if (m->notfollowed)
        note("a transformation in the archive is not followed: what it moves is left out");
    if (m->instances)
        note("instances turned off the axes, measured by the box of their object: an estimate");
    // The archive's own Bound is shown in its six numbers as declared, for comparison.
    if (m->claimed)
        note("the archive declares Bound [" + number(m->claim.v[0]) + " " + number(m->claim.v[1]) + " " +
             number(m->claim.v[2]) + " " + number(m->claim.v[3]) + " " + number(m->claim.v[4]) + " " +
             number(m->claim.v[5]) + "]");
    return n;
}

std::string checksummary(const checker &c, long archives)
{
    // Each count picks singular only at exactly 1, so 0 reads "0 files".
    std::string said = std::to_string(c.files) + (c.files == 1 ? " file, " : " files, ") +
                       std::to_string(c.procedurals) + (c.procedurals == 1 ? " procedural" : " procedurals");
    std::string verdictsaid = tallywords(c.verdicts);
    // An empty tally reads "no verdicts" rather than leaving a bare colon.
    said += verdictsaid.empty() ? ": no verdicts" : ": " + verdictsaid;
    return said + "; " + std::to_string(archives) + (archives == 1 ? " archive" : " archives") + " measured";
}

int checkstatus(const checker &c)
{
    const verdicttally &t = c.verdicts;
    // Only these four verdicts set status 3; huge, loose, offscreen and the others leave it 0.
    return counted(t, verdict::clipped) + counted(t, verdict::noarchive) + counted(t, verdict::inverted) +
                       counted(t, verdict::notfollowed) >
                   0
               ? 3
               : 0;
}

namespace {

// Both adapters take back the context as a checker, so it must be one.
void checkplaced(void *context, const placement &p, const judgement &j)
{
    checkplacement(static_cast<checker *>(context), p, j);
}

void checknoted(void *context, const char *file, std::uint64_t line, const std::string &text)
{
    checknote(static_cast<checker *>(context), file, line, text);
}

} // namespace

placementconsumer checkconsumer(checker *c)
{
    // Binds the placement and note adapters with c as context; the two other slots stay null.
    return {checkplaced, nullptr, nullptr, checknoted, c};
}
