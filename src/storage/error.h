#pragma once

#include <stdexcept>
#include <string>

namespace kavro {

// The stack of the calling thread, one frame a line, innermost first.
std::string current_trace(int skip = 1);

// An error of the program's own: carries the stack of the place it was
// raised, which the log prints below the message.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what);
    const std::string& trace() const noexcept { return trace_; }

private:
    std::string trace_;
};

// Readable name of an exception's dynamic type ("std::out_of_range").
std::string exception_kind(const std::exception& e);

} // namespace kavro
