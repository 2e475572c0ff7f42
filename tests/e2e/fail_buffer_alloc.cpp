// SPDX-FileCopyrightText: 2022 the Zandrel authors
// SPDX-License-Identifier: BSD-2-Clause
// Preloaded into the program by the end-to-end test for "buffer fail": every
// aligned allocation of a work buffer's size or more fails, as under memory
// pressure. Smaller ones go through. The engine asks posix_memalign for its
// buffer; should it ask anything else, the test sees a sum, not "buffer fail".
#include "byte_sum.hpp"

#include <cerrno>
#include <cstddef>

extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    if (size >= kWorkBufferSize) {
        return ENOMEM;
    }
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}
