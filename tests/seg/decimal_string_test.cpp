// Decimal String values an object can hold, from templates' texts of any length.
#include "seg/decimal_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qv::seg {
namespace {

TEST(DecimalString, LongTextsKeepTheMostDigitsThatFitAndShortOnesStayAsWritten) {
    const struct {
        const char* text;
        std::optional<std::string> value;
    } cases[] = {
        {"-123.45678901234567", "-123.45678901235"},
        {"0.70710678118654757", "0.70710678118655"},
        {"-0.000012345678901234567", "-1.23456789e-05"},
        {"123456789012345678", "1.2345678901e+17"},
        {"+5.00000000000000000001", "5"},
        {" 12.5 ", "12.5"},                        // the padding goes, the text stays
        {"+1.50000", "+1.50000"},                  // as written when it fits
        {"-1024.0000000000", "-1024.0000000000"},  // 16 characters
        {"-1024.00000000000", "-1024"},
        {"1e5", "1e5"},
        {"", std::nullopt},
        {"12.5.1", std::nullopt},
        {"1,5", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> value = DecimalString(c.text);
        EXPECT_EQ(value, c.value);
        if (!value) continue;
        EXPECT_LE(value->size(), 16u);
        // The same number to the precision written.
        const double given = std::strtod(c.text, nullptr), kept = std::strtod(value->c_str(), nullptr);
        EXPECT_NEAR(kept, given, std::abs(given) * 1e-10);
    }
    EXPECT_EQ(DecimalStrings("0.48828125000000000001\\0.5"), "0.48828125\\0.5");
    EXPECT_EQ(DecimalStrings("0.5\\x"), std::nullopt);
}

}  // namespace
}  // namespace qv::seg
