/*
 * Fixes the exact texts the number conversions accept and the values they give, mostly through
 * tables whose empty value means that EConvertError is expected. The float tests switch the
 * process to a locale with a decimal comma while their table runs, then put the old one back,
 * because the setting is global and would reach the tests after them.
 */
#include "ui/runtime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <optional>

namespace qv {
namespace {

struct IntCase {
    const char* text;
    std::optional<int32_t> value;  // nullopt: the conversion error
};

TEST(StrToInt, ParsesExactlyWhatTheRuntimeAccepts) {
    // Blanks are allowed in front only, and a tab is not a blank. Decimal texts must fit a signed
    // 32-bit integer, while hexadecimal ones may use all 32 bits and wrap: $FFFFFFFF gives -1, and
    // one digit more is an error. A sign or prefix without digits is an error too.
    const IntCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"  42", 42},
        {"+7", 7},
        {"-20", -20},
        {"007", 7},
        {"$1F", 31},
        {"x1f", 31},
        {"0x10", 16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"42 ", std::nullopt},  // trailing blanks are not allowed
        {"4 2", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$100000000", std::nullopt},
        {"1.5", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"12a", std::nullopt},
        {"\t5", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the text in the failure message, as all rows share the same check.
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
        } else {
            EXPECT_THROW(StrToInt(c.text), EConvertError);
        }
    }
}

TEST(IntToStr, PlainDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-40), "-40");
    EXPECT_EQ(IntToStr(1573216), "1573216");
    // The magnitude 2147483648 does not fit an int32_t, so simply negating the value first would
    // overflow.
    EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

struct FloatCase {
    const char* text;
    std::optional<long double> value;
};

TEST(StrToFloat, DecimalStringsWithTheFullStopWhateverTheLocale) {
    // A locale with a decimal comma must not change the result.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the text the pointer refers to.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Unlike StrToInt, blanks are accepted on both sides. The comparison is exact, so where long
    // double is wider than double, a result that had passed through double would miss -20.7L.
    const FloatCase cases[] = {
        {"-1024", -1024.0L},  {" 1.5 ", 1.5L},       {"-20.7", -20.7L},         {"+.5", 0.5L},
        {"5.", 5.0L},         {"1e3", 1000.0L},      {"2.5E-1", 0.25L},         {"", std::nullopt},
        {"  ", std::nullopt}, {".", std::nullopt},   {"1,5", std::nullopt},     {"40\\400", std::nullopt},
        {"1e", std::nullopt}, {"abc", std::nullopt}, {"1e99999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(StrToFloat(c.text), *c.value);
        } else {
            EXPECT_THROW(StrToFloat(c.text), EConvertError);
        }
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Rescale texts are read to the nearest double as readers read them, never
// through extended precision: rounded twice, the first text would give 2^53.
TEST(StrToDouble, TheNearestDoubleOfTheText) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The first text is 2^53 + 1 plus a tiny tail. Doubles there are 2 apart, so 2^53 + 1 is a tie
    // and the tail alone decides for 2^53 + 2. Exponents past the range of double give infinity or
    // zero, as with 1e400 and 1e-400, yet 1e99999 is an error.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"9007199254740993.0000000000000000001", 9007199254740994.0},
        {"0.001", 0.001},
        {" 2.442 ", 2.442},
        {"-5", -5.0},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
        {"1,5", std::nullopt},
        {"1e99999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(StrToDouble(c.text), *c.value);
        } else {
            EXPECT_THROW(StrToDouble(c.text), EConvertError);
        }
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace qv
