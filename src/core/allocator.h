// The memory allocator's settings that both programs fix once, first thing in main.
#pragma once

#include <cstddef>

#include "core/bytes.h"

namespace corvane {

// Keeps freed memory for the next document instead of handing it back to the system at
// once: called first thing in main, before any thread starts.
void TuneAllocator();

// Asks the system to back the whole 2 MB stretches of a large buffer about to be written with
// huge pages: a buffer of many megabytes then costs a handful of page faults instead of one
// for every 4 KB. Nothing happens for small buffers or where the system does not offer it.
void AdviseHugePages(void* data, std::size_t size);

// Backs a buffer about to be written in full with memory in one call, in huge pages where
// whole 2 MB stretches lie within it: on a virtual machine a page fault for every 4 KB costs
// more than writing the page. Does nothing for small buffers or where the system does not
// offer it; the buffer works the same either way.
void PrepareForWriting(void* data, std::size_t size);

// A large buffer (a whole document file of 32 MB or more) given back when its last user is
// done, kept for the next large file instead of being unmapped: mapping hundreds of
// megabytes afresh makes the system clear every page before the file is copied over it.
// One buffer is kept at most, the largest (marking it free for the system to take back
// costs more when it is used again than mapping anew, so it is not marked).
void KeepSpareBuffer(Bytes&& buffer);
// The kept buffer, emptied, when it can hold `size` bytes and size is that large; otherwise
// an empty Bytes.
Bytes TakeSpareBuffer(std::size_t size);
// The same buffer with the length it had when it was kept and whatever bytes it held then, for
// a caller that writes over it: making it that long again would clear it first, a pass over
// all its memory for nothing.
Bytes TakeSpareBufferForOverwrite(std::size_t size);

// Backs a buffer about to be written in full with memory in one call, in ordinary pages. For
// a buffer used once, such as a file read whole: huge pages make the system look for free
// 2 MB stretches first, and where its memory is scattered (a full page cache) that search
// takes several times as long as clearing the pages.
void PopulateForWriting(void* data, std::size_t size);

}  // namespace corvane
