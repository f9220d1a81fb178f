#pragma once

#include <cstddef>

namespace LFE {

// Asks the system to back the whole 2 MB pages inside the block (fresh,
// untouched memory) with 2 MB pages: a block of hundreds of megabytes then
// faults in a few hundred times instead of tens of thousands, and its rows
// miss the address cache far less often. A hint: failing it changes nothing.
void AdviseHugePages(void* block, std::size_t size);

}  // namespace LFE
