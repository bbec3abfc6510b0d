#pragma once
// The id of the program's one tray icon, which the tray builds and the
// stealth mode, the localisation and the exit flow look up.
#include <string_view>

namespace briva::records {

inline constexpr std::string_view kTrayIconId = "briva-tray";

}  // namespace briva::records
