// Hints that ask the processor to start loading memory that a pass will
// read a few iterations later, for the passes that chase pointers through
// records scattered over the heap (pairs, shapes, bodies). They change no
// result; where the compiler has no such hint they do nothing.
#pragma once

#include <cstddef>

namespace rigid2d {

// Marks a function that issues hints as always inlined. The compiler sees
// a hint as doing nothing, so a helper left out of line looks like a call
// without effect, and is dropped along with its hints.
#if defined(__GNUC__) || defined(__clang__)
#define RIGID2D_PREFETCH_INLINE inline __attribute__((always_inline))
#else
#define RIGID2D_PREFETCH_INLINE inline
#endif

// The line size the hints step by, in bytes.
constexpr size_t kPrefetchLine = 64;

// Starts loading the line that holds at; kWrite when it is to be written.
template <bool kWrite = false>
RIGID2D_PREFETCH_INLINE void prefetchLine(const void* at) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at, kWrite ? 1 : 0);
#else
    (void)at;
#endif
}

// Starts loading every line of the size bytes from at (size > 0).
template <bool kWrite = false>
RIGID2D_PREFETCH_INLINE void prefetchBytes(const void* at, size_t size) {
    const char* first = static_cast<const char*>(at);
    for (size_t offset = 0; offset < size; offset += kPrefetchLine) prefetchLine<kWrite>(first + offset);
    prefetchLine<kWrite>(first + size - 1);
}

}  // namespace rigid2d
