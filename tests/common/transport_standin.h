// SPDX-License-Identifier: MIT
// A stand-in for procbox in process, behind the transport's interface:
// the tests and the fuzzer run procbox-scene's exchange and queue against
// it, untouched by a process's timing.
#ifndef PROCBOX_TESTS_TRANSPORT_STANDIN_H
#define PROCBOX_TESTS_TRANSPORT_STANDIN_H

#include "transport.h"

#include <cstddef>
#include <string>

// Makes c a stand-in for procbox that answers the bytes sent with what
// answer returns, already greeted.
void startstandin(procboxchild *c, std::string (*answer)(const char *bytes, std::size_t size, void *state),
                  void *state);

#endif
