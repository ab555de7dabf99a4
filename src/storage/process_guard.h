#pragma once

namespace kavro {

// Keeps the process's memory (which holds the API token) out of core dumps
// and crash reports: on Linux the process is made non-dumpable, which also
// keeps other processes of the same user from attaching to it or reading its
// memory; on Windows the program is excluded from Windows Error Reporting,
// so no crash dump of it is written or sent. Call once, first thing in main.
// True when the protection is in place.
bool keep_out_of_core_dumps();

} // namespace kavro
