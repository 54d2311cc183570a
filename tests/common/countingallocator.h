// SPDX-License-Identifier: MIT
// Counting versions of the C library's allocator entry points, for the one
// file of a program that includes this after defining bool counting and
// long allocations: each allocation made while counting is true adds one.
// The allocation test replaces them in its own binary, and preloads them
// into whole runs of procbox. glibc lets a program replace these four and
// keeps its own under the __libc_ names, so these only add to the tally
// and forward.
#ifndef PROCBOX_COUNTINGALLOCATOR_H
#define PROCBOX_COUNTINGALLOCATOR_H

#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);

void *malloc(std::size_t size)
{
    allocations += counting;
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    allocations += counting;
    return __libc_calloc(count, size);
}

void *realloc(void *block, std::size_t size)
{
    allocations += counting;
    return __libc_realloc(block, size);
}

void free(void *block)
{
    __libc_free(block);
}
}

#endif
