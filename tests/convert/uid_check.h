// The rules every new UID keeps.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qv::test {

// Only digits and dots, no empty component, no multi-digit component starting
// with 0, no final dot, at most 64 characters.
inline ::testing::AssertionResult IsValidUid(const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return ::testing::AssertionFailure() << "'" << uid << "': length";
    size_t start = 0;
    while (true) {
        const size_t dot = uid.find('.', start);
        const std::string component =
            uid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (component.empty()) return ::testing::AssertionFailure() << uid << ": empty component";
        if (component.find_first_not_of("0123456789") != std::string::npos)
            return ::testing::AssertionFailure() << uid << ": not a digit";
        if (component.size() > 1 && component[0] == '0')
            return ::testing::AssertionFailure() << uid << ": leading zero";
        if (dot == std::string::npos) return ::testing::AssertionSuccess();
        start = dot + 1;
    }
}

}  // namespace qv::test
