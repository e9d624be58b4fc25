// The memory allocator's settings that both programs fix once, first thing in main.
#pragma once

#include <cstddef>

namespace corvane {

// Keeps freed memory for the next document instead of handing it back to the system at
// once: called first thing in main, before any thread starts.
void TuneAllocator();

// Asks the system to back the whole 2 MB stretches of a large buffer about to be written with
// huge pages: a buffer of many megabytes then costs a handful of page faults instead of one
// for every 4 KB. Nothing happens for small buffers or where the system does not offer it.
void AdviseHugePages(void* data, std::size_t size);

}  // namespace corvane
