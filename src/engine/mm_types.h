#pragma once

#include <QString>
#include <array>
#include <string>

namespace kavro {

// The money-management modes as the table shows them: 0 always opens row 1;
// 1 walks the rows per pair; 2 runs a series that opens the next row at once
// after each result; 3 moves one position shared by all pairs; 4 moves one
// position per pair. The window holds the mode as the integer
// selected_mm_mode, which may briefly be any digit while the user types.
inline constexpr std::array<const char*, 5> MM_MODES{{"0", "1", "2", "3", "4"}};

inline constexpr bool is_mm_mode(int mode) {
    return mode >= 0 && mode < static_cast<int>(MM_MODES.size());
}

// True for the modes that block a pair while its option runs (2, 3, 4).
inline constexpr bool is_series_mode(int mode) {
    return mode >= 2 && mode <= 4;
}

// "type_0" .. "type_4": the key of a mode in COUNTERS and MT4_SIGNALS.
inline std::string mm_mode_key(int mode) {
    return "type_" + std::to_string(mode);
}

} // namespace kavro
