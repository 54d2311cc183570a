// SPDX-License-Identifier: MIT
#include "sceneoptions.h"

#include <charconv>
#include <cstring>

namespace {

// Option "user" "string NAME" ["value"] "float X" [1] ...: each kept as a
// text, a number as the shortest that reads back as it.
void setuser(sceneoptions *o, const requestargs &a, std::string *warning)
{
    // Each pass reads one name and its value; k then moves from the value's position, k + 1, to
    // the next parameter name.
    for (int k = 1; k < a.count; k = nextvalue(a, k + 1)) {
        const char *name = nullptr;
        std::size_t length = 0;
        // A token that is not a parameter name is passed over.
        if (!parametername(a, k, &name, &length))
            continue;
        int at = k + 1;
        const argitem *item = argat(a, at);
        // A value written as an array, ["value"] or [1], is read from its first item.
        if (item != nullptr && item->kind == argkind::open)
            item = argat(a, ++at);
        char number[32];
        const char *value = nullptr;
        std::size_t valuelength = 0;
        // A cut string is left out rather than kept in part.
        if (item != nullptr && item->kind == argkind::string && !item->cut) {
            value = textof(a, *item);
            valuelength = item->length;
        } else if (item != nullptr && item->kind == argkind::number) {
            value = number;
            // to_chars with no format gives the shortest text that reads back as the same double,
            // which fits in 32 bytes: 1.0 becomes "1", 0.1 becomes "0.1".
            valuelength =
                static_cast<std::size_t>(std::to_chars(number, number + sizeof number, item->number).ptr - number);
        }
        // Other kinds of value set nothing.
        if (value == nullptr)
            continue;
        // Within a frame, setvariable gets the count the frame began with; outside one, zero. The
        // warning is given once per scene, for the first name that does not fit.
        if (!setvariable(&o->user, name, length, value, valuelength, o->inframe ? o->framecount : 0) && !o->fullsaid) {
            o->fullsaid = true;
            *warning = "Option \"user\" past 128 values or 16 KiB: " + std::string(name, length) +
                       " and those after it are not kept";
        }
    }
}

} // namespace

// Empties the user table and the search path, turns variables off and leaves no frame open.
void startsceneoptions(sceneoptions *o)
{
    o->user.count = 0;
    o->user.used = 0;
    o->marker = '\0';
    clearsearchpath(&o->searchpath);
    o->fullsaid = false;
    o->inframe = false;
}

void setoption(sceneoptions *o, const requestargs &a, const char *file, std::uint64_t line, std::string *warning)
{
    if (argis(a, 0, "user")) {
        setuser(o, a, warning);
        return;
    }
    // The value's first item, in an array or not.
    auto valueof = [&](const char *name) {
        // parameter gives a negative index when the name is absent, and the lambda then returns
        // nullptr.
        int at = parameter(a, 1, name);
        const argitem *value = argat(a, at);
        if (value != nullptr && value->kind == argkind::open)
            value = argat(a, at + 1);
        return at < 0 ? nullptr : value;
    };
    if (argis(a, 0, "ribparse")) {
        const argitem *value = valueof("varsubst");
        if (value != nullptr && value->kind == argkind::string)
            o->marker = value->length > 0 ? textof(a, *value)[0] : '\0';
        return;
    }
    // Only the archive entry says where archives are; the others are
    // for other files.
    if (!argis(a, 0, "searchpath") || parameter(a, 1, "archive") < 0)
        return;
    // The user table, marker, file and line let entries name variables and let notes say where
    // each was set. On failure the earlier path stays.
    const argitem *value = valueof("archive");
    if (value == nullptr || value->kind != argkind::string || value->cut ||
        !setsearchpath(&o->searchpath, textof(a, *value), value->length, {&o->user, o->marker, file, line}))
        *warning = "a search path that cannot be followed";
}

void beginframeoptions(sceneoptions *o)
{
    // Saves what endframeoptions restores.
    o->inframe = true;
    o->framecount = o->user.count;
    o->frameused = o->user.used;
    o->framemarker = o->marker;
    copysearchpath(&o->framesearchpath, o->searchpath);
}

void endframeoptions(sceneoptions *o)
{
    // A FrameEnd with no frame open leaves the options as they are rather than restoring stale
    // saved ones.
    if (!o->inframe)
        return;
    o->inframe = false;
    // Rolling count and used back drops the user values set within the frame.
    o->user.count = o->framecount;
    o->user.used = o->frameused;
    o->marker = o->framemarker;
    copysearchpath(&o->searchpath, o->framesearchpath);
}

bool resolvedname(const sceneoptions &o, const char *name, std::size_t length, char *out, std::size_t room,
                  std::size_t *outlength, std::string *why)
{
    // outlength is set even when the name fails.
    substitution said = substitute(o.user, o.marker, name, length, out, room);
    *outlength = said.length;
    // An unset variable is reported before an overflow, with the --define that sets it.
    if (said.unset != nullptr)
        *why = "its name's " + std::string(said.unset, said.unsetlength) + " is not set (--define " +
               std::string(said.unset, said.unsetlength) + "=VALUE sets it)";
    else if (!said.whole)
        *why = "its name is too long once its variables are substituted";
    // True only when every variable named is set and the whole result fits in room bytes.
    return said.unset == nullptr && said.whole;
}
