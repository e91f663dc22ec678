// The UID root setting: the dotted numeric prefix, ending in ".", from which
// new UIDs are built.
#pragma once

#include <optional>
#include <string>

namespace qv {

// The built-in root: the UUID-derived arc, under which every new UID is
// "2.25." and one random integer (see UidMaker), so that even a template UID
// of 20 characters leaves room for enough random digits.
inline constexpr const char* kDefaultUidRoot = "2.25.";

// Throws std::invalid_argument with a clear message when root is not digits and
// dots, ends other than in ".", has an empty component, a component with a
// leading zero, or leaves no room for a UID (more than 40 characters).
void ValidateUidRoot(const std::string& root);

// override if given, else QUORVANE_UID_ROOT when set, else the default; validated.
std::string UidRootSetting(const std::optional<std::string>& override_root = std::nullopt);

}  // namespace qv
