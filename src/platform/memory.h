#pragma once
// Handing freed heap memory back to the system. After a large reply (a full scan's tens of
// megabytes) the allocator would otherwise keep the pages for the life of the process.

#include <cstddef>

namespace velmo {

// Returns the free pages of every heap arena to the system (glibc's malloc_trim). Costs a walk over
// the free lists: call it after releasing megabytes, not per object. Any thread.
void release_free_memory();

// Resident memory of this process now and at its peak, in bytes; 0 when unknown. Any thread.
std::size_t resident_bytes();
std::size_t peak_resident_bytes();

}  // namespace velmo
