// SPDX-License-Identifier: MIT
// The transport on Windows: procbox as a child process. Anonymous pipes
// cannot be waited on with a timeout, so procbox's standard input and
// output are named pipes whose ends we use with overlapped I/O: one write
// and one read in flight at a time, each waited on with a deadline.
#include "sysfile.h"
#include "transport.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct procboxpipes {
    HANDLE process = nullptr;
    HANDLE to = INVALID_HANDLE_VALUE;   // procbox's standard input
    HANDLE from = INVALID_HANDLE_VALUE; // its standard output
    OVERLAPPED writing{};
    OVERLAPPED reading{};
    bool writepending = false;
    bool readpending = false;
    bool readended = false;
    DWORD readsize = 0;  // bytes of the finished read
    DWORD readtaken = 0; // of them handed out
    // The bytes of the write and the read in flight, which must stay put
    // until they finish.
    char writebuffer[1 << 16];
    char readbuffer[1 << 16];
};

procboxpipes *pipesof(procboxchild *c)
{
    return static_cast<procboxpipes *>(c->process);
}

std::string lasterror()
{
    return systemerror(GetLastError());
}

// A word as the C runtime of the program started will split it back out of
// its command line: quoted when it holds a blank or a quote, backslashes
// doubled where they come before a quote.
std::wstring quoted(const std::wstring &word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// A pipe whose server end, ours, is used overlapped, and whose client end,
// procbox's, is inherited. inbound: procbox writes into it.
bool makepipe(bool inbound, HANDLE *ours, HANDLE *theirs)
{
    static long count = 0;
    wchar_t name[128];
    swprintf(name, 128, L"\\\\.\\pipe\\procbox-scene-%lu-%ld-%lu", GetCurrentProcessId(), InterlockedIncrement(&count),
             GetTickCount());
    *ours = CreateNamedPipeW(name,
                             (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                                 FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (*ours == INVALID_HANDLE_VALUE)
        return false;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    *theirs = CreateFileW(name, inbound ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                          0, &inherited, OPEN_EXISTING, 0, nullptr);
    if (*theirs == INVALID_HANDLE_VALUE) {
        CloseHandle(*ours);
        *ours = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

void closehandle(HANDLE *h)
{
    if (*h != INVALID_HANDLE_VALUE && *h != nullptr)
        CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
}

// The milliseconds left until a deadline.
DWORD until(double deadline)
{
    double ms = (deadline - clocknow()) * 1000 + 0.999;
    if (ms <= 0)
        return 0;
    return ms >= 4.0e9 ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Whether the write in flight has finished; false when procbox no longer
// reads.
bool finishwrite(procboxpipes *p, bool *done)
{
    *done = !p->writepending;
    if (!p->writepending)
        return true;
    DWORD n = 0;
    if (GetOverlappedResult(p->to, &p->writing, &n, FALSE)) {
        p->writepending = false;
        *done = true;
        return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
        return true;
    p->writepending = false;
    return false;
}

// Takes in the read in flight once it has finished.
void finishread(procboxpipes *p)
{
    if (!p->readpending)
        return;
    DWORD n = 0;
    if (GetOverlappedResult(p->from, &p->reading, &n, FALSE)) {
        p->readpending = false;
        p->readsize = n;
        p->readtaken = 0;
        if (n == 0)
            p->readended = true;
        return;
    }
    if (GetLastError() != ERROR_IO_INCOMPLETE) {
        p->readpending = false;
        p->readended = true;
    }
}

void startread(procboxpipes *p)
{
    if (p->readpending || p->readended || p->readtaken < p->readsize)
        return;
    p->readsize = p->readtaken = 0;
    if (ReadFile(p->from, p->readbuffer, sizeof p->readbuffer, nullptr, &p->reading) ||
        GetLastError() == ERROR_IO_PENDING)
        p->readpending = true;
    else
        p->readended = true;
}

bool awaitwindows(procboxchild *c, double deadline);

// The children that a console's Ctrl-C or close must take with it: a
// procbox that stalls would otherwise outlive us.
HANDLE children[8];

BOOL WINAPI stopwithchildren(DWORD)
{
    for (HANDLE child : children)
        if (child != nullptr)
            TerminateProcess(child, 1);
    return FALSE;
}

void remember(HANDLE process)
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        SetConsoleCtrlHandler(stopwithchildren, TRUE);
    }
    for (HANDLE &child : children)
        if (child == nullptr) {
            child = process;
            return;
        }
}

void forget(HANDLE process)
{
    for (HANDLE &child : children)
        if (child == process)
            child = nullptr;
}

exchangeresult transferwindows(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent,
                               char *receive, std::size_t room, std::size_t *received, bool wait, double deadline)
{
    procboxpipes *p = pipesof(c);
    *sent = 0;
    *received = 0;
    for (;;) {
        bool movedany = false;
        finishread(p);
        if (p->readtaken < p->readsize && *received < room) {
            std::size_t n = std::min<std::size_t>(p->readsize - p->readtaken, room - *received);
            std::memcpy(receive + *received, p->readbuffer + p->readtaken, n);
            p->readtaken += static_cast<DWORD>(n);
            *received += n;
            movedany = true;
        }
        if (!movedany && p->readended && p->readtaken == p->readsize)
            return exchangeresult::closed;
        bool written = false;
        if (p->to != INVALID_HANDLE_VALUE && !finishwrite(p, &written)) {
            c->refused = true;
            return exchangeresult::refused;
        }
        if (written && *sent < sendsize && p->to != INVALID_HANDLE_VALUE) {
            DWORD n = static_cast<DWORD>(std::min(sendsize - *sent, sizeof p->writebuffer));
            std::memcpy(p->writebuffer, send + *sent, n);
            // Any failure to write means that procbox no longer reads.
            if (!WriteFile(p->to, p->writebuffer, n, nullptr, &p->writing) && GetLastError() != ERROR_IO_PENDING) {
                c->refused = true;
                return exchangeresult::refused;
            }
            p->writepending = true;
            *sent += n;
            movedany = true;
        }
        if (*received < room)
            startread(p);
        if (movedany || !wait)
            return exchangeresult::moved;
        HANDLE events[3];
        DWORD count = 0;
        if (p->writepending && *sent < sendsize)
            events[count++] = p->writing.hEvent;
        if (p->readpending && *received < room)
            events[count++] = p->reading.hEvent;
        if (count == 0) {
            if (p->readended || (p->readtaken < p->readsize && *received < room))
                continue;
            return p->from == INVALID_HANDLE_VALUE ? exchangeresult::closed : exchangeresult::moved;
        }
        // procbox may exit while a process it started holds its output
        // open: its exit ends the wait too, once all it sent is read.
        bool exitwatched = c->running;
        if (exitwatched)
            events[count++] = p->process;
        DWORD woke = WaitForMultipleObjects(count, events, FALSE, until(deadline));
        if (woke == WAIT_TIMEOUT)
            return exchangeresult::stalled;
        if (exitwatched && woke == WAIT_OBJECT_0 + count - 1) {
            finishread(p);
            if (p->readpending || p->readtaken < p->readsize)
                continue;
            awaitwindows(c, deadline);
            return exchangeresult::closed;
        }
    }
}

void endwindows(procboxchild *c)
{
    procboxpipes *p = pipesof(c);
    if (p == nullptr || p->to == INVALID_HANDLE_VALUE)
        return;
    // A write still in flight is waited for, then the pipe closes: procbox
    // sees the end of its input.
    if (p->writepending && WaitForSingleObject(p->writing.hEvent, until(clocknow() + c->timeout)) != WAIT_OBJECT_0) {
        CancelIoEx(p->to, &p->writing);
        DWORD n = 0;
        GetOverlappedResult(p->to, &p->writing, &n, TRUE);
    }
    p->writepending = false;
    closehandle(&p->to);
}

bool awaitwindows(procboxchild *c, double deadline)
{
    procboxpipes *p = pipesof(c);
    if (!c->running)
        return c->exited;
    if (WaitForSingleObject(p->process, until(deadline)) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(p->process, &code);
    c->exited = true;
    c->running = false;
    c->status = static_cast<int>(code);
    forget(p->process);
    return true;
}

void stopwindows(procboxchild *c)
{
    procboxpipes *p = pipesof(c);
    if (p == nullptr)
        return;
    if (c->running) {
        TerminateProcess(p->process, 1);
        WaitForSingleObject(p->process, INFINITE);
        if (!c->exited) {
            DWORD code = 1;
            GetExitCodeProcess(p->process, &code);
            c->exited = true;
            c->status = static_cast<int>(code);
        }
        c->running = false;
    }
    forget(p->process);
    // Overlapped operations must end before their buffers go.
    DWORD n = 0;
    if (p->writepending) {
        CancelIoEx(p->to, &p->writing);
        GetOverlappedResult(p->to, &p->writing, &n, TRUE);
    }
    if (p->readpending) {
        CancelIoEx(p->from, &p->reading);
        GetOverlappedResult(p->from, &p->reading, &n, TRUE);
    }
    closehandle(&p->to);
    closehandle(&p->from);
    if (p->process != nullptr)
        CloseHandle(p->process);
    CloseHandle(p->writing.hEvent);
    CloseHandle(p->reading.hEvent);
    delete p;
    c->process = nullptr;
    c->ways = nullptr;
}

const transportways windowsways = {transferwindows, endwindows, awaitwindows, stopwindows};

} // namespace

double clocknow()
{
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// procbox's standard error is ours, and its input our pipe, on Windows.
bool launchprocbox(procboxchild *c, const char *const *words)
{
    auto *p = new procboxpipes;
    c->ways = &windowsways;
    c->process = p;
    p->writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p->reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE childin = INVALID_HANDLE_VALUE;
    HANDLE childout = INVALID_HANDLE_VALUE;
    if (!makepipe(false, &p->to, &childin) || !makepipe(true, &p->from, &childout)) {
        std::snprintf(c->why, sizeof c->why, "%s", lasterror().c_str());
        closehandle(&childin);
        return false;
    }
    std::wstring command;
    for (const char *const *w = words; *w != nullptr; w++)
        command += (command.empty() ? L"" : L" ") + quoted(widened(*w));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = childin;
    start.hStdOutput = childout;
    // procbox's messages go where ours do.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &start.hStdError, 0, TRUE,
                        DUPLICATE_SAME_ACCESS) == 0)
        start.hStdError = nullptr;
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &info);
    std::string why = started ? "" : lasterror();
    closehandle(&childin);
    closehandle(&childout);
    if (start.hStdError != nullptr)
        CloseHandle(start.hStdError);
    if (!started) {
        std::snprintf(c->why, sizeof c->why, "%s", why.c_str());
        return false;
    }
    CloseHandle(info.hThread);
    p->process = info.hProcess;
    c->running = true;
    c->exited = false;
    c->refused = false;
    remember(p->process);
    return true;
}

std::string procboxbeside(const char *)
{
    // The procbox.exe of the same build or installation, found from our
    // own executable's folder.
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    std::wstring path(self, n);
    std::size_t slash = path.find_last_of(L"\\/");
    if (n > 0 && n < 32768 && slash != std::wstring::npos) {
        std::wstring beside = path.substr(0, slash + 1) + L"procbox.exe";
        if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES)
            return narrowed(beside);
    }
    return "procbox";
}
