/*
 * Captures the calling thread's stack as text and makes mangled C++ names readable. An Error takes
 * its trace while it is constructed, so the text shows where it was raised, not where it was
 * caught. Each raw frame passes through pretty_frame, which cuts out the symbol and gives it to
 * demangle.
 */
#include "storage/error.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define KAVRO_HAVE_EXECINFO 1
#endif

namespace kavro {

namespace {
std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates with malloc, so the result needs free. A name it rejects is
    // returned unchanged.
    std::unique_ptr<char, void (*)(void*)> res(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && res ? std::string(res.get()) : std::string(name);
}

// "binary(_ZN5kavro3fooEv+0x12) [0x...]" -> "binary: kavro::foo()+0x12"
std::string pretty_frame(const std::string& raw) {
    const auto open = raw.find('(');
    const auto plus = raw.find('+', open == std::string::npos ? 0 : open);
    const auto close = raw.find(')', open == std::string::npos ? 0 : open);
    // A frame without a symbol, such as "binary(+0x12)", has the plus right after the parenthesis
    // and stays raw.
    if (open == std::string::npos || close == std::string::npos || plus == std::string::npos ||
        plus > close || plus == open + 1)
        return raw;
    const std::string binary = raw.substr(0, open);
    const std::string symbol = raw.substr(open + 1, plus - open - 1);
    const std::string offset = raw.substr(plus, close - plus);
    const auto slash = binary.find_last_of('/');
    return (slash == std::string::npos ? binary : binary.substr(slash + 1)) + ": " +
           demangle(symbol.c_str()) + offset;
}
} // namespace

std::string current_trace(int skip) {
#ifdef KAVRO_HAVE_EXECINFO
    void* frames[64];
    const int n = backtrace(frames, 64);
    // The strings share one block with the array, so one free releases them all; a null result
    // prints "?" per frame.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
    std::string out = "Traceback (innermost first):";
    for (int i = skip; i < n; ++i) {
        out += "\n  #" + std::to_string(i - skip) + " ";
        out += symbols ? pretty_frame(symbols.get()[i]) : std::string("?");
    }
    return out;
#else
    (void)skip;
    return "Traceback: not available on this platform";
#endif
}

// Skips two frames, current_trace and this constructor.
Error::Error(const std::string& what) : std::runtime_error(what), trace_(current_trace(2)) {}

std::string exception_kind(const std::exception& e) { return demangle(typeid(e).name()); }

} // namespace kavro
