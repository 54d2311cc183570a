// SPDX-License-Identifier: MIT
// An archive's measure as the text that the cache of measures keeps.
#ifndef PROCBOX_SCENE_MEASURETEXT_H
#define PROCBOX_SCENE_MEASURETEXT_H

#include "measured.h"

#include <cstddef>

// An archive's measure as a payload, as plain text: every field, each
// double exactly. Its length; 0 when it does not fit room bytes.
std::size_t writemeasure(const archivemeasure &m, char *text, std::size_t room);

// Reads into *m the text that writemeasure wrote: false, and *m not to be
// used, for any other text.
bool readmeasure(const char *text, std::size_t length, archivemeasure *m);

#endif
