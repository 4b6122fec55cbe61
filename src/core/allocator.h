#pragma once

// The C library's allocator, set for a program that stays open all day and now and then works on
// a large picture on a short-lived thread.

namespace corvanta {

// Lets all threads share two allocation arenas. glibc gives each new thread an arena of its own,
// up to eight per processor, and memory freed in one arena serves no other: the blocking pool's
// short-lived threads and libvips's own workers each kept what a picture had freed, so pictures
// one after another took several times the memory of two at once. glibc fixes the number of
// arenas once a ninth is wanted, so this runs first in main, before any thread starts.
void limit_allocator_arenas();

// Hands the pages that the allocator holds free back to the system: after a picture's work, which
// may have taken up to the decoding limit, so that a widget left open does not keep it.
void release_free_memory();

}  // namespace corvanta
