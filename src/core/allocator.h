// The memory allocator's settings that both programs fix once, first thing in main.
#pragma once

namespace corvane {

// Keeps freed memory for the next document instead of handing it back to the system at
// once: called first thing in main, before any thread starts.
void TuneAllocator();

}  // namespace corvane
