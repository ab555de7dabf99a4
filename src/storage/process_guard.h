#pragma once

namespace kavro {

// Keeps the process's memory (which holds the API token) out of core dumps
// and crash reports: on Linux the process is made non-dumpable, which also
// keeps other processes of the same user from attaching to it or reading its
// memory; on Windows the program is excluded from Windows Error Reporting,
// so no crash dump of it is written or sent. Call once, first thing in main.
// True when the protection is in place.
bool keep_out_of_core_dumps();

// Large blocks (the lists of a long trade history, a file's text) are
// mapped apart and handed back to the system when freed, instead of staying
// with the allocator as holes between the records that outlive them. The
// allocator would otherwise raise that size limit after the first such
// block went. Call once, first thing in main.
void keep_large_blocks_apart();

} // namespace kavro
