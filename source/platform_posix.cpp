// SPDX-FileCopyrightText: 2022 the Zandrel authors
// SPDX-License-Identifier: BSD-2-Clause
#include "platform.hpp"

// Names are bytes here, passed on and shown unchanged.

#include <stdlib.h>

std::FILE* open_for_reading(const char* file_name)
{
    return std::fopen(file_name, "rb");
}

void put_file_name(const char* file_name)
{
    // A failed write sets the stream's error flag, which the front end checks.
    (void)std::fputs(file_name, stdout);
}

// malloc promises no more than 16 bytes (glibc's and musl's), and glibc's
// puts a large block 16 bytes past a page; musl's put 256 KiB 64 bytes past
// one, enough, but by chance. posix_memalign, in both, takes any alignment.
void* allocate_aligned(std::size_t size, std::size_t alignment)
{
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void free_aligned(void* block)
{
    free(block);
}
