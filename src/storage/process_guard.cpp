#include "storage/process_guard.h"

#include <cstdlib> // tells which C library this is
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(_WIN32)
// clang-format off: werapi.h needs windows.h first
#include <windows.h>
#include <werapi.h>
// clang-format on
#endif

namespace kavro {

bool keep_out_of_core_dumps() {
#if defined(__linux__)
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#elif defined(_WIN32)
    // No crash dialog, and no error report (with its memory dump) for this
    // program.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH)
        return false;
    return SUCCEEDED(WerAddExcludedApplication(path, FALSE));
#else
    return false;
#endif
}

void keep_large_blocks_apart() {
#if defined(__GLIBC__)
    // The allocator's own starting limit, now fixed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace kavro
