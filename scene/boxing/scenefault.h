// SPDX-License-Identifier: MIT
// Why a run stopped: one message, the first that any part of the run
// reports, owned by the run and handed to each part that can fail.
#ifndef PROCBOX_SCENE_SCENEFAULT_H
#define PROCBOX_SCENE_SCENEFAULT_H

#include <string>

struct scenefault {
    bool set = false;
    bool quiet = false; // the reader of the output went away: no message
    std::string text;
};

// Reports why the run stops, unless an earlier fault has.
inline void setfault(scenefault *f, const std::string &text, bool quiet = false)
{
    if (f->set)
        return;
    f->set = true;
    f->quiet = quiet;
    f->text = text;
}

#endif
