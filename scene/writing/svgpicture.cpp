// SPDX-License-Identifier: MIT
#include "svgpicture.h"

#include "json.h"
#include "sysfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// The frame's width, or the view's extent's, in pixels on the page.
constexpr double pagewidth = 1200;
// A frame or an extent taller than this many widths is drawn less wide.
constexpr double tallest = 4;
// Coordinates are clipped to ±coordinatelimit SVG units. Beyond
// farthest, before clipping, a coordinate is held at it: a segment that
// reaches so far keeps its place in the picture, not its exact slope.
constexpr double coordinatelimit = 1e6;
constexpr double farthest = 1e300;
// Room for what depends on the extent of the view: the root element's
// width, height and viewBox, and the widths of the strokes, in SVG units.
// Written at the start, and once more at the end, when it is known.
constexpr std::size_t patchroom = 320;
// Bytes of a procedural's title shown in the legend's list.
constexpr std::size_t legendtitle = 300;
constexpr double lineheight = 20;

const char header[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// The rest of the style. A box's colour is its group's, which its paths
// take on; the legend is drawn in pixels of the page.
const char style[] = "\npath,rect{fill:none}\n"
                     ".frame{stroke:#000}\n"
                     ".sound{stroke:#1f77b4}\n"
                     ".verdict{stroke:#ff7f0e}\n"
                     ".clipped{stroke:#e6007e}\n"
                     ".legend path{stroke-width:1.2}\n"
                     ".legend path.clipped{stroke-width:2.5}\n"
                     ".legend .measured{stroke-dasharray:6 4}\n"
                     "text{font:14px sans-serif;fill:#000}\n"
                     ".paper{fill:#fff;stroke:none}\n"
                     "</style>\n";

// A box's group, by its style, up to its title's text.
const char *const groupstart[] = {"<g class=\"sound\"><title>", "<g class=\"verdict\"><title>",
                                  "<g class=\"clipped\"><title>"};

// Writes text to out with each % replaced by the next number, as SVG reads
// numbers: seven digits at most, a full stop whatever the locale. Returns
// the length; out has room for the text and numbertextroom a number.
std::size_t formatinto(char *out, const char *text, std::initializer_list<double> numbers)
{
    const double *next = numbers.begin();
    std::size_t used = 0;
    for (const char *t = text; *t != '\0'; t++) {
        if (*t != '%' || next == numbers.end())
            out[used++] = *t;
        else
            used += numbertext(out + used, *next++);
    }
    return used;
}

// Writes text as formatinto makes it; text is a line of the picture's own,
// of at most a few hundred bytes.
void putwith(textout *t, const char *text, std::initializer_list<double> numbers = {})
{
    textused(t, formatinto(textroom(t, textroomlimit), text, numbers));
}

// Writes the XML text of the piece of a string at p: a valid UTF-8
// sequence, or one byte. Returns how many input bytes it took; *written
// says how many bytes went to out, at most 6.
std::size_t xmlpiece(const unsigned char *p, std::size_t length, char *out, std::size_t *written)
{
    const char *entity = nullptr;
    switch (*p) {
    case '&':
        entity = "&amp;";
        break;
    case '<':
        entity = "&lt;";
        break;
    case '>':
        entity = "&gt;";
        break;
    case '"':
        entity = "&quot;";
        break;
    default:
        break;
    }
    *written = 0;
    if (entity != nullptr) {
        *written = std::strlen(entity);
        std::memcpy(out, entity, *written);
        return 1;
    }
    // XML 1.0 has no such characters, escaped or not: they are left out.
    if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r')
        return 1;
    int sequence = utf8sequence(p, length);
    if (sequence == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)
        return 3; // U+FFFE and U+FFFF, likewise
    if (sequence > 0) {
        *written = static_cast<std::size_t>(sequence);
        std::memcpy(out, p, *written);
        return *written;
    }
    // A byte that is not valid UTF-8 becomes its Latin-1 character, as the
    // report's JSON writes it.
    out[0] = static_cast<char>(0xC0 | (*p >> 6));
    out[1] = static_cast<char>(0x80 | (*p & 0x3F));
    *written = 2;
    return 1;
}

// The bytes that XML takes as they are.
constexpr plainbytes xmlplain("&<>\"");

// Writes the bytes as XML character data; after limit bytes of them, an
// ellipsis stands for the rest.
void xmltext(textout *t, const char *bytes, std::size_t length, std::size_t limit = SIZE_MAX)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t written;
    for (std::size_t at = 0; at < length;) {
        // Printable ASCII but for XML's own marks, most of any name, goes as
        // it is, a run at a time.
        std::size_t end = at;
        std::size_t most = std::min({length, limit, at + textroomlimit});
        while (end < most && xmlplain.is[p[end]])
            end++;
        if (end > at) {
            puttext(t, bytes + at, end - at);
            at = end;
            continue;
        }
        char *out = textroom(t, 8);
        std::size_t taken = xmlpiece(p + at, length - at, out, &written);
        if (at + taken > limit) {
            std::copy_n(cutmark, 3, out);
            textused(t, 3);
            return;
        }
        at += taken;
        textused(t, written);
    }
}

// Keeps the part of the segment within ±coordinatelimit on both axes; false
// when none is, or when a coordinate is not a number.
bool clipsegment(segment *s)
{
    // Most are well within, and not a number is not within.
    if (std::fabs(s->a.x) <= coordinatelimit && std::fabs(s->a.y) <= coordinatelimit &&
        std::fabs(s->b.x) <= coordinatelimit && std::fabs(s->b.y) <= coordinatelimit)
        return true;
    double *c[4] = {&s->a.x, &s->a.y, &s->b.x, &s->b.y};
    for (double *v : c) {
        if (std::isnan(*v))
            return false;
        *v = std::clamp(*v, -farthest, farthest);
    }
    double d[2] = {s->b.x - s->a.x, s->b.y - s->a.y};
    double from[2] = {s->a.x, s->a.y};
    double t0 = 0;
    double t1 = 1;
    for (int axis = 0; axis < 2; axis++) {
        if (d[axis] == 0) {
            if (std::fabs(from[axis]) > coordinatelimit)
                return false;
            continue;
        }
        double low = (-coordinatelimit - from[axis]) / d[axis];
        double high = (coordinatelimit - from[axis]) / d[axis];
        t0 = std::max(t0, std::min(low, high));
        t1 = std::min(t1, std::max(low, high));
    }
    if (t0 > t1)
        return false;
    s->b = {from[0] + t1 * d[0], from[1] + t1 * d[1]};
    s->a = {from[0] + t0 * d[0], from[1] + t0 * d[1]};
    // Rounding must not put an end a hair past the limit.
    for (double *v : c)
        *v = std::clamp(*v, -coordinatelimit, coordinatelimit);
    return true;
}

// Takes the point into the extent of what was drawn.
void growextent(svgpicture *p, point2 q)
{
    if (!p->drawn) {
        p->drawn = true;
        p->extent[0] = p->extent[2] = q.x;
        p->extent[1] = p->extent[3] = q.y;
    }
    p->extent[0] = std::min(p->extent[0], q.x);
    p->extent[1] = std::min(p->extent[1], q.y);
    p->extent[2] = std::max(p->extent[2], q.x);
    p->extent[3] = std::max(p->extent[3], q.y);
}

// A point in picture coordinates in SVG units.
point2 tosvg(const svgpicture &p, point2 q)
{
    return {q.x * p.xscale + p.xshift, q.y * p.yscale + p.yshift};
}

// The texts of a box's corners as its path writes them: a corner comes up
// two or three times among the edges, its text is made once. An edge cut
// short at the near plane ends elsewhere, so a text is taken only for the
// very point it was made for.
struct cornertexts {
    point2 q[8];
    bool made[8] = {};
    char text[8][2 * numbertextroom + 1];
    std::size_t length[8];
};

// Writes a point of a path's data after its command letter; corner is the
// box's corner it stands for, or -1.
void putpoint(textout *t, char command, point2 q, int corner, cornertexts *known)
{
    char *out = textroom(t, 2 + 2 * numbertextroom);
    out[0] = command;
    if (corner >= 0 && known->made[corner] && known->q[corner].x == q.x && known->q[corner].y == q.y) {
        // The whole slot, a copy of fixed size, of which the length counts.
        std::memcpy(out + 1, known->text[corner], sizeof known->text[corner]);
        textused(t, 1 + known->length[corner]);
        return;
    }
    std::size_t used = numbertext(out + 1, q.x);
    out[1 + used++] = ' ';
    used += numbertext(out + 1 + used, q.y);
    if (corner >= 0) {
        known->q[corner] = q;
        known->made[corner] = true;
        std::memcpy(known->text[corner], out + 1, used);
        known->length[corner] = used;
    }
    textused(t, 1 + used);
}

// Writes the segments that show as one path, nothing when none does; start
// is the path's element up to its data. A segment that starts where the
// last one ended goes on from it: a box's twelve edges, in their order, are
// four runs and not twelve.
void putpath(svgpicture *p, const segment *edges, int count, const char *start)
{
    textout *t = &p->out;
    cornertexts known;
    bool begun = false;
    point2 end = {};
    for (int i = 0; i < count; i++) {
        segment s = {tosvg(*p, edges[i].a), tosvg(*p, edges[i].b)};
        if (!clipsegment(&s))
            continue;
        if (!begun)
            puttext(t, start);
        // Twelve edges are a box's, in the order of boxedges.
        int from = count == 12 ? boxedges[i][0] : -1;
        int to = count == 12 ? boxedges[i][1] : -1;
        if (begun && s.a.x == end.x && s.a.y == end.y) {
            putpoint(t, ' ', s.b, to, &known);
        } else {
            putpoint(t, 'M', s.a, from, &known);
            putpoint(t, 'L', s.b, to, &known);
        }
        begun = true;
        end = s.b;
        if (!p->framed) {
            growextent(p, s.a);
            growextent(p, s.b);
        }
    }
    if (begun)
        puttext(t, "\"/>");
}

// With a camera: the frame, its pixels as wide as their aspect, and a
// quarter of it as margin around it.
void layframe(svgpicture *p, const camera &c)
{
    double width = c.xres * c.pixelaspect;
    double height = c.yres;
    // A format of no size still gets a picture, where nothing will show.
    if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height))) {
        width = camera().xres;
        height = camera().yres;
    }
    double scale = std::min(pagewidth / width, tallest * pagewidth / height);
    p->framed = true;
    p->xscale = c.pixelaspect * scale;
    p->yscale = scale;
    p->xshift = width * scale / 4;
    p->yshift = height * scale / 4;
    p->area[2] = 1.5 * width * scale;
    p->area[3] = 1.5 * height * scale;
}

// Without a camera: the extent of what was drawn, a quarter of it as margin
// around it. Returns the SVG units of a pixel on the page.
double fitview(svgpicture *p)
{
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    if (p->drawn) {
        x = p->extent[0];
        y = p->extent[1];
        width = p->extent[2] - x;
        height = p->extent[3] - y;
    }
    // A flat extent gets some thickness, a point some size, both about their
    // middle.
    double size = std::max(width, height) > 0 ? std::max(width, height) : 1;
    double thin = size / 100;
    if (width < thin) {
        x -= (thin - width) / 2;
        width = thin;
    }
    if (height < thin) {
        y -= (thin - height) / 2;
        height = thin;
    }
    p->area[0] = x - width / 4;
    p->area[1] = y - height / 4;
    p->area[2] = 1.5 * width;
    p->area[3] = 1.5 * height;
    return std::max(width / pagewidth, height / (tallest * pagewidth));
}

// The legend's height in pixels of the page: a line for the key, the list
// with its heading, a line for each count.
double legendheight(const svgpicture &p, int count)
{
    long lines = 1 + count;
    if (p.offscreen > 0)
        lines += 1 + std::min(p.offscreen, offscreenlisted) + (p.offscreen > offscreenlisted ? 1 : 0);
    return 24 + static_cast<double>(lines) * lineheight;
}

// Writes the legend below the picture, in pixels of the page; returns its
// height in them.
double putlegend(svgpicture *p, double unit, const verdictcount *counts, int count)
{
    textout *f = &p->out;
    putwith(f, "<g class=\"legend\" transform=\"translate(% %) scale(%)\">\n",
            {p->area[0], p->area[1] + p->area[3], unit});
    // Boxes that reach below the margin go under it.
    putwith(f, "<rect class=\"paper\" width=\"%\" height=\"%\"/>\n", {p->area[2] / unit, legendheight(*p, count)});
    double y = 24;
    char line[128];
    std::snprintf(line, sizeof line, "<text x=\"20\" y=\"%%\">procedurals drawn: %ld</text>\n", p->boxes);
    putwith(f, line, {y});
    struct keyline {
        const char *style, *text;
        double x;
    };
    const keyline key[] = {{"sound", "sound bound", 220},
                           {"verdict", "bound with a verdict", 380},
                           {"clipped", "bound that cuts its geometry off", 590},
                           {"clipped measured", "that geometry", 880}};
    for (const keyline &k : key) {
        puttext(f, "<path class=\"");
        puttext(f, k.style);
        putwith(f, "\" d=\"M% %h30\"/><text x=\"%\" y=\"%\">", {k.x, y - 5, k.x + 38, y});
        puttext(f, k.text);
        puttext(f, "</text>\n");
    }
    if (p->offscreen > 0) {
        y += lineheight;
        std::snprintf(line, sizeof line, "<text x=\"20\" y=\"%%\">off the picture: %ld</text>\n", p->offscreen);
        putwith(f, line, {y});
    }
    for (long i = 1; i <= std::min(p->offscreen, offscreenlisted); i++) {
        y += lineheight;
        std::snprintf(line, sizeof line, "<use xlink:href=\"#off%ld\" x=\"40\" y=\"%%\"/>\n", i);
        putwith(f, line, {y});
    }
    if (p->offscreen > offscreenlisted) {
        y += lineheight;
        std::snprintf(line, sizeof line, "<text x=\"40\" y=\"%%\">and %ld more</text>\n",
                      p->offscreen - offscreenlisted);
        putwith(f, line, {y});
    }
    for (int i = 0; i < count; i++) {
        y += lineheight;
        putwith(f, "<text x=\"20\" y=\"%\">", {y});
        xmltext(f, counts[i].name, std::strlen(counts[i].name));
        std::snprintf(line, sizeof line, ": %ld</text>\n", counts[i].count);
        puttext(f, line);
    }
    puttext(f, "</g>\n");
    return legendheight(*p, count);
}

// The text of what depends on the extent, for SVG units of unit pixels on
// the page and a legend of that height: patchroom bytes, to go in the room
// left for it at the start.
void extenttext(const svgpicture *p, double unit, double legend, char text[patchroom])
{
    double height = p->area[3] + legend * unit;
    std::size_t length = formatinto(text,
                                    " width=\"%\" height=\"%\" viewBox=\"% % % %\">\n<style>\n"
                                    "path,rect{stroke-width:%}.frame{stroke-width:%}\n"
                                    ".clipped path{stroke-width:%}.measured{stroke-dasharray:% %}",
                                    {p->area[2] / unit, height / unit, p->area[0], p->area[1], p->area[2], height,
                                     1.2 * unit, 1.5 * unit, 2.5 * unit, 6 * unit, 4 * unit});
    // Blanks between CSS rules mean nothing.
    std::memset(text + length, ' ', patchroom - length);
}

// Writes that text in its place at the start: 0, or the error number of
// what failed.
int writeextent(svgpicture *p, double unit, double legend)
{
    char text[patchroom];
    extenttext(p, unit, legend, text);
    errno = 0;
    if (std::fseek(p->file, p->patchat, SEEK_SET) == 0 && std::fwrite(text, 1, patchroom, p->file) == patchroom)
        return 0;
    return errno != 0 ? errno : EIO;
}

// What failed, and the system's word for why.
std::string failure(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

const matrix &threequarterview()
{
    static const matrix view = multiply(rotatematrix(45, 0, 1, 0), rotatematrix(-30, 1, 0, 0));
    return view;
}

} // namespace

void threequarteredges(const matrix &objecttoworld, const bound6 &b, segment out[12])
{
    // One matrix from the object to the view, for the eight corners.
    matrix toview = multiply(objecttoworld, threequarterview());
    point2 corners[8];
    for (int k = 0; k < 8; k++) {
        point3 q = transformpoint(toview, corner(b, k));
        corners[k] = {q.x, -q.y};
    }
    for (int i = 0; i < 12; i++)
        out[i] = {corners[boxedges[i][0]], corners[boxedges[i][1]]};
}

svgpicture::~svgpicture()
{
    if (file != nullptr && ownsfile)
        std::fclose(file);
}

bool opensvg(svgpicture *p, const char *path, const camera *c, std::string *reason)
{
    if (p->file != nullptr && p->ownsfile)
        std::fclose(p->file);
    p->file = nullptr;
    std::FILE *f = createfile(path);
    if (f == nullptr) {
        *reason = failure(path, errno);
        return false;
    }
    startsvg(p, f, c);
    p->ownsfile = true;
    return true;
}

void startsvg(svgpicture *p, std::FILE *f, const camera *c)
{
    p->file = f;
    p->ownsfile = false;
    p->framed = p->drawn = false;
    p->xscale = p->yscale = 1;
    p->xshift = p->yshift = 0;
    p->boxes = p->offscreen = 0;
    // Without a camera, until closesvg fits the view to the boxes.
    const double unitsquare[4] = {0, 0, 1, 1};
    std::copy(unitsquare, unitsquare + 4, p->area);
    if (c != nullptr)
        layframe(p, *c);
    starttext(&p->out, p->file);
    puttext(&p->out, header);
    p->patchat = static_cast<long>(std::strlen(header));
    char text[patchroom];
    extenttext(p, 1, 0, text);
    puttext(&p->out, text, patchroom);
    puttext(&p->out, style);
    if (p->framed)
        putwith(&p->out, "<rect class=\"frame\" x=\"%\" y=\"%\" width=\"%\" height=\"%\"/>\n",
                {p->xshift, p->yshift, p->area[2] / 1.5, p->area[3] / 1.5});
}

void svgbox(svgpicture *p, boxstyle style, const char *title, std::size_t titlelength, const segment *edges, int count,
            const segment *measured, int measuredcount)
{
    if (p->file == nullptr)
        return;
    p->boxes++;
    puttext(&p->out, groupstart[static_cast<int>(style)]);
    xmltext(&p->out, title, titlelength);
    puttext(&p->out, "</title>");
    putpath(p, edges, count, "<path d=\"");
    putpath(p, measured, measuredcount, "<path class=\"measured\" d=\"");
    puttext(&p->out, "</g>\n");
}

void svgoffscreen(svgpicture *p, const char *title, std::size_t titlelength)
{
    if (p->file == nullptr)
        return;
    p->offscreen++;
    if (p->offscreen > offscreenlisted)
        return;
    // Defined here as it comes, placed in the legend at the end, once the
    // legend's place is known.
    char id[64];
    std::snprintf(id, sizeof id, "<defs><text id=\"off%ld\">", p->offscreen);
    puttext(&p->out, id);
    xmltext(&p->out, title, titlelength, legendtitle);
    puttext(&p->out, "</text></defs>\n");
}

bool closesvg(svgpicture *p, const verdictcount *counts, int count, std::string *reason)
{
    if (p->file == nullptr) {
        *reason = "the preview is not open";
        return false;
    }
    double unit = p->framed ? 1 : fitview(p);
    double legend = putlegend(p, unit, counts, count);
    puttext(&p->out, "</svg>\n");
    int error = finishtext(&p->out);
    if (error != 0)
        *reason = failure("cannot write the preview", error);
    if (!p->ownsfile) {
        p->file = nullptr;
        return error == 0;
    }
    int patched = error == 0 ? writeextent(p, unit, legend) : 0;
    if (patched != 0)
        *reason = failure("cannot write the preview's size at its start", patched);
    int closed = closetext(&p->out);
    p->file = nullptr;
    if (error == 0 && patched == 0 && closed != 0)
        *reason = failure("cannot write the preview", closed);
    return error == 0 && patched == 0 && closed == 0;
}
