// Names of downloaded files: what the page suggests becomes a plain base name inside the
// download folder, and a name already taken there gets a number instead of being overwritten.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vt::shell {

// Longest base name handed out, in bytes (room is left for " (N)" within the file system's
// 255-byte limit).
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The name used when nothing usable is left of the suggestion.
inline constexpr std::string_view kFallbackDownloadName = "download";

// The suggested name reduced to a base name: ill-formed UTF-8 replaced, everything up to the
// last "/" or "\" dropped, control characters (C0 with NUL, DEL, C1) and bidirectional
// formatting characters (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) removed, white
// space trimmed from both ends, leading dots removed (never a hidden file), cut to
// kMaxDownloadNameBytes on a character boundary keeping a short extension; what leaves nothing
// gives kFallbackDownloadName. Never a path. Every byte of `suggested` counts (a NUL ends
// nothing).
std::string download_base_name(std::string_view suggested);

// The first of `name`, "stem (1).ext", "stem (2).ext", ... that `claim` accepts (claim returns
// true when it has taken the name, false when the name is in use); nullopt when none of the
// first 9999 numbers is free. The extension is what follows the last "." that is neither the
// first nor the last character.
std::optional<std::string> claim_unique_name(const std::string& name,
                                             const std::function<bool(const std::string&)>& claim);

}  // namespace vt::shell
