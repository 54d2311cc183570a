// SPDX-License-Identifier: MIT
// The transport to a stand-in for procbox, in process: a function that
// answers the bytes sent, for the tests and the fuzzer, which must not
// depend on a process's timing. Built into them, not into procbox-scene.
#include "transport_standin.h"

namespace {

struct standin {
    std::string (*answer)(const char *bytes, std::size_t size, void *state);
    void *state;
    std::string unread; // answers not read yet
};

standin *standinof(procboxchild *c)
{
    return static_cast<standin *>(c->process);
}

exchangeresult transferstandin(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent,
                               char *receive, std::size_t room, std::size_t *received, bool wait, double /*deadline*/)
{
    standin *s = standinof(c);
    *sent = sendsize;
    if (sendsize > 0)
        s->unread += s->answer(send, sendsize, s->state);
    *received = s->unread.size() < room ? s->unread.size() : room;
    s->unread.copy(receive, *received);
    s->unread.erase(0, *received);
    if (*received == 0 && !c->running)
        return exchangeresult::closed;
    if (*received == 0 && *sent == 0 && wait)
        return exchangeresult::stalled;
    return exchangeresult::moved;
}

void endstandin(procboxchild *c)
{
    c->running = false;
    c->exited = true;
    c->status = 0;
}

bool awaitstandin(procboxchild *c, double /*deadline*/)
{
    return c->exited;
}

void stopstandin(procboxchild *c)
{
    delete standinof(c);
    c->process = nullptr;
    c->ways = nullptr;
}

const transportways standinways = {transferstandin, endstandin, awaitstandin, stopstandin};

} // namespace

void startstandin(procboxchild *c, std::string (*answer)(const char *bytes, std::size_t size, void *state), void *state)
{
    c->ways = &standinways;
    c->process = new standin{answer, state, ""};
    c->running = true;
    c->exited = false;
}
