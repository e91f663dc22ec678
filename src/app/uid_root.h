// The UID root setting: the dotted numeric prefix, ending in ".", from which
// new UIDs are built.
#pragma once

#include <optional>
#include <string>

namespace qv {

// The built-in root (26 characters): a UUID-derived 2.25 arc.
inline constexpr const char* kDefaultUidRoot = "2.25.30284167950126143958.";

// Throws std::invalid_argument with a clear message when root is not digits and
// dots, ends other than in ".", has an empty component, a component with a
// leading zero, or leaves no room for a UID (more than 40 characters).
void ValidateUidRoot(const std::string& root);

// override if given, else QUORVANE_UID_ROOT when set, else the default; validated.
std::string UidRootSetting(const std::optional<std::string>& override_root = std::nullopt);

}  // namespace qv
