/*
 * Picks a UID root from its possible sources and checks it component by component. Whichever
 * source is picked, its root goes through the same check, so a bad one, even an empty one, ends in
 * an exception and not in the next source being tried.
 */
#include "pipeline/uid_root.h"

#include <cstdlib>
#include <stdexcept>

namespace qv {

void ValidateUidRoot(const std::string& root) {
    auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("invalid UID root '" + root + "': " + why);
    };
    if (root.empty()) refuse("it is empty");
    if (root.size() > 40) refuse("it is longer than 40 characters");
    if (root.back() != '.') refuse("it must end in '.'");
    size_t start = 0;
    while (start < root.size()) {
        const size_t dot = root.find('.', start);
        const std::string component = root.substr(start, dot - start);
        if (component.empty()) refuse("it has an empty component");
        for (char c : component)
            if (c < '0' || c > '9') refuse("only digits and dots are allowed");
        if (component.size() > 1 && component[0] == '0') refuse("a component starts with 0");
        // Needs the check above that the root ends in '.': without a last dot, npos + 1 would wrap
        // to 0 and the loop would start over.
        start = dot + 1;
    }
}

std::string UidRootSetting(const std::optional<std::string>& override_root) {
    std::string root = kDefaultUidRoot;
    if (override_root) {
        root = *override_root;
    } else if (const char* from_environment = std::getenv("QUORVANE_UID_ROOT")) {
        root = from_environment;
    }
    ValidateUidRoot(root);
    return root;
}

}  // namespace qv
