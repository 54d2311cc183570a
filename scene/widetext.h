// SPDX-License-Identifier: MIT
// Text between procbox-scene, which holds it in UTF-8, and Windows' wide
// functions, which take it in UTF-16: the one conversion each way.
#ifndef PROCBOX_SCENE_WIDETEXT_H
#define PROCBOX_SCENE_WIDETEXT_H

#ifdef _WIN32
#include <string>

std::wstring widened(const std::string &utf8);
std::string narrowed(const std::wstring &utf16);
#endif

#endif
