// The date-time stamp, the cleaner, the series text and the UID maker.
#include "pipeline/uid_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "uid_check.h"

namespace qv {
namespace {

using test::IsValidUid;

// Follows the texts that lead to a UID in the order the data takes. Date and time are joined and
// cleaned into a stamp, the series number becomes text, both are reduced to digit components, and
// a UidMaker sets them after its root and fills the remaining length with random digits. The
// length rules turn on one sum: the prefix plus kMinRandomDigits (15) must fit, otherwise the bare
// root is the prefix, and if that does not fit either there is no UID.
TEST(CleanFileName, KeepsPrintableCharactersOutsideTheForbiddenSet) {
    const struct {
        std::string text, clean;
    } cases[] = {
        {"", ""},
        {"a b", "ab"},
        {"a\tb\r\nc", "abc"},
        {"C:\\dir/x?.txt", "Cdirx.txt"},
        {"\\/:?*\"<>|", ""},
        {"  \t ", ""},
        {"caf\xC3\xA9-1.5", "caf-1.5"},  // the accented letter (two bytes above 127) goes
        {"~!\x7F", "~!\x7F"},            // 127 still counts as printable
        {"2/28/20124:40:29 PM", "228201244029PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanFileName(c.text), c.clean) << c.text;
}

// The stamp has no fixed width or field order: an hour of 4 gives 13 digits where 16 gives 14, and
// dots, hyphens and PM stay in, so it is not yet fit to be a UID component.
TEST(DateTimeStamp, JoinsDateAndTimeAndCleansThem) {
    const struct {
        std::string date, time, stamp;
    } cases[] = {
        {"2012/02/28", "4:40:29", "2012022844029"},     {"2012/02/28", "16:40:29", "20120228164029"},
        {"28.02.2012", "16:40:29", "28.02.2012164029"}, {"2/28/2012", "4:40:29 PM", "228201244029PM"},
        {"28-02-2012", "04:40:29", "28-02-2012044029"},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTimeStamp(c.date, c.time), c.stamp) << c.date << c.time;
}

TEST(DateTimeStamp, LocalTextsShowTheGivenMoment) {
    // tm counts years from 1900 and months from 0, so 112 and 1 mean February 2012.
    std::tm moment{};
    moment.tm_year = 2012 - 1900;
    moment.tm_mon = 1;
    moment.tm_mday = 28;
    moment.tm_hour = 16;
    moment.tm_min = 40;
    moment.tm_sec = 29;
    // The local format may order and separate the fields in its own way, so only pieces are looked
    // for: "12" matches both 2012 and a two-digit year, and the hour is not checked because it may
    // read 16 or 4.
    EXPECT_NE(LocalDateText(moment).find("28"), std::string::npos) << LocalDateText(moment);
    EXPECT_NE(LocalDateText(moment).find("12"), std::string::npos) << LocalDateText(moment);
    const std::string time = LocalTimeText(moment);
    EXPECT_NE(time.find("40"), std::string::npos) << time;
    EXPECT_NE(time.find("29"), std::string::npos) << time;
    const std::string now = DateTimeStampNow();
    EXPECT_FALSE(now.empty());
    // Cleaning a stamp a second time must change nothing, which shows it was already cleaned.
    EXPECT_EQ(CleanFileName(now), now);
}

TEST(SeriesText, PutsZeroInFrontBelowTen) {
    const struct {
        int32_t number;
        std::string text;
    } cases[] = {{5, "05"}, {9, "09"}, {0, "00"}, {10, "10"}, {99, "99"}, {123, "123"}};
    for (const auto& c : cases) EXPECT_EQ(SeriesText(c.number), c.text);
}

// Non-digits go first and leading zeros after that: "0a0b7" becomes "007" and then "7". A text of
// zeros keeps one, and a text without digits gives an empty component.
TEST(UidComponent, KeepsDigitsWithoutLeadingZeros) {
    const struct {
        std::string text, component;
    } cases[] = {{"05", "5"},
                 {"00", "0"},
                 {"123", "123"},
                 {"28.02.2012164029", "28022012164029"},
                 {"022812164029", "22812164029"},
                 {"PM", ""},
                 {"", ""},
                 {"0a0b7", "7"}};
    for (const auto& c : cases) EXPECT_EQ(UidComponent(c.text), c.component) << c.text;
}

// The root brings its own final dot and each component adds one behind itself. An empty component
// must be dropped together with its dot, or "PM" would give "1.2.3..99.", which is no valid UID.
TEST(UidMaker, PrefixJoinsRootStampAndSeries) {
    const struct {
        std::string stamp, series, prefix;
    } cases[] = {
        {"2012022844029", "05", "1.2.3.2012022844029.5."},
        {"28.02.2012164029", "123", "1.2.3.28022012164029.123."},
        {"022812164029PM", "00", "1.2.3.22812164029.0."},
        {"PM", "99", "1.2.3.99."},  // a stamp without digits is left out
    };
    for (const auto& c : cases) EXPECT_EQ(UidMaker("1.2.3.", c.stamp, c.series, 1).Prefix(), c.prefix);
}

// Random digits of a UID made under root: every digit after the root.
size_t RandomDigits(const std::string& uid, const std::string& prefix) {
    size_t digits = 0;
    // The comparison adds 1 for a digit and 0 for a dot, so a second arc counts without its
    // separator.
    for (size_t i = prefix.size(); i < uid.size(); ++i) digits += uid[i] != '.';
    return digits;
}

TEST(UidMaker, FillsEachLengthWithValidUidsOfAtLeastFifteenRandomDigits) {
    const std::string root = "1.2.3.";
    UidMaker maker(root, "20120228164029", "05", 42);
    const std::string prefix = maker.Prefix();  // 1.2.3.20120228164029.5. (23 characters)
    // With a root of 6 characters and a prefix of 23, lengths 0 to 20 give an empty text, 21 to 37
    // use the root alone, and 38 (23 + 15) is the first with stamp and series. Lengths above
    // kMaxUidLength are cut to it.
    for (size_t length = 0; length <= kMaxUidLength + 6; ++length) {
        for (int draw = 0; draw < 50; ++draw) {
            const std::string uid = maker.Make(length);
            if (length < root.size() + kMinRandomDigits) {
                EXPECT_EQ(uid, "") << length;
                continue;
            }
            ASSERT_EQ(uid.size(), std::min(length, kMaxUidLength));
            EXPECT_TRUE(IsValidUid(uid));
            const std::string& start = length >= prefix.size() + kMinRandomDigits ? prefix : root;
            EXPECT_EQ(uid.compare(0, start.size(), start), 0) << uid;
            EXPECT_EQ(uid.find('.', start.size()), std::string::npos) << uid;
            EXPECT_EQ(RandomDigits(uid, start), uid.size() - start.size());
        }
    }
}

TEST(UidMaker, LeavesStampAndSeriesOutForTheWholeRunWhenTheShortestUidLacksRoom) {
    const struct {
        std::string root;
        size_t shortest;
        bool fits;
        std::string prefix;
    } cases[] = {
        {"1.2.826.0.1.3680043.10.99.", 64, true, "1.2.826.0.1.3680043.10.99.20120228164029.99."},
        {"1.2.826.0.1.3680043.10.99.", 44, true, "1.2.826.0.1.3680043.10.99."},  // 18 digits after the root
        {"1.2.826.0.1.3680043.10.99.", 41, true, "1.2.826.0.1.3680043.10.99."},  // exactly 15
        {"1.2.826.0.1.3680043.10.99.", 40, false, "1.2.826.0.1.3680043.10.99."},
        {"2.25.", 20, true, "2.25."},
        {"2.25.", 19, false, "2.25."},
    };
    for (const auto& c : cases) {
        UidMaker maker(c.root, "20120228164029", "99", 3);
        // FitTo changes the maker, so it runs before Prefix and Make. The full prefix here has 44
        // characters and needs 59: at 64 it stays, at 44 only the 26-character root does, and at
        // 40 the root leaves 14 digits, one too few.
        EXPECT_EQ(maker.FitTo(c.shortest), c.fits) << c.root << " " << c.shortest;
        EXPECT_EQ(maker.Prefix(), c.prefix) << c.shortest;
        EXPECT_EQ(UidMaker::LongestRootFor(c.shortest), c.shortest - kMinRandomDigits);
        // Without a fit, Make has only an empty text to give at the shortest length, so there is
        // no prefix to compare.
        if (!c.fits) continue;
        // Longer UIDs of the run keep the same shape.
        for (size_t length : {c.shortest, size_t{64}})
            EXPECT_EQ(maker.Make(length).compare(0, c.prefix.size(), c.prefix), 0);
    }
}

TEST(UidMaker, UnderTheUuidArcAUidIsOneRandomIntegerBelow2To128AndThenItsOwnArc) {
    UidMaker maker("2.25.", "20120228164029", "99", FreshSeed());
    // Stamp and series are given but left out, since the arc right after 2.25 has to be the random
    // integer itself.
    EXPECT_EQ(maker.Prefix(), "2.25.");
    const std::string two_to_128 = "340282366920938463463374607431768211456";
    for (size_t length = 20; length <= kMaxUidLength; ++length) {
        for (int draw = 0; draw < 20; ++draw) {
            const std::string uid = maker.Make(length);
            ASSERT_EQ(uid.size(), length);
            EXPECT_TRUE(IsValidUid(uid));
            ASSERT_EQ(uid.rfind("2.25.", 0), 0u);
            // When no second dot exists, npos - 5 is still a huge count, and substr stops at the
            // end of the text.
            const std::string integer = uid.substr(5, uid.find('.', 5) - 5);
            // Decimal texts of equal length and without leading zeros sort as their numbers do, so
            // a string comparison stands in for 128-bit arithmetic.
            EXPECT_TRUE(integer.size() < two_to_128.size() ||
                        (integer.size() == two_to_128.size() && integer < two_to_128))
                << uid;
            // 2 to the 128 has 39 digits, so 5 + 39 = 44 characters is the longest UID with a
            // single integer; a longer one needs a second arc for its remaining digits.
            EXPECT_EQ(uid.find('.', 5) == std::string::npos, length <= 44) << uid;
            EXPECT_GE(RandomDigits(uid, "2.25."), kMinRandomDigits);
        }
    }
    // The common 44-character UID: 39 random digits, never two alike.
    std::set<std::string> uids;
    for (int i = 0; i < 1000; ++i) uids.insert(UidMaker("2.25.", "", "99", FreshSeed()).Make(44));
    EXPECT_EQ(uids.size(), 1000u);
}

TEST(UidMaker, ReportsEveryDigitAsItGrows) {
    UidMaker maker("1.2.", "2012", "99", 7);
    std::vector<std::string> steps;
    const std::string uid = maker.Make(30, [&](const std::string& s) { steps.push_back(s); });
    // The prefix 1.2.2012.99. has 12 characters, so 18 calls are expected: the first shows 13
    // characters and the last the whole UID.
    ASSERT_EQ(steps.size(), 30 - maker.Prefix().size());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], uid.substr(0, maker.Prefix().size() + i + 1));
}

TEST(UidMaker, DrawsEveryDigitAndSeedsDiffer) {
    UidMaker maker("1.", "", "05", FreshSeed());
    std::set<char> first_digits, later_digits;
    for (int i = 0; i < 2000; ++i) {
        const std::string uid = maker.Make(20);  // 1.5. and sixteen digits
        // Index 4 is the first character after the prefix and must not be 0, as a component may
        // not start with one; index 7 lies inside the component, where all ten digits may occur.
        first_digits.insert(uid[4]);
        later_digits.insert(uid[7]);
    }
    EXPECT_EQ(first_digits.count('0'), 0u);
    EXPECT_EQ(first_digits.size(), 9u);
    EXPECT_EQ(later_digits.size(), 10u);

    std::set<std::string> from_fresh_seeds;
    // These makers differ in nothing but their seed, so two equal UIDs would mean a repeated seed.
    for (int i = 0; i < 20; ++i) from_fresh_seeds.insert(UidMaker("1.", "", "05", FreshSeed()).Make(40));
    EXPECT_EQ(from_fresh_seeds.size(), 20u);
}

}  // namespace
}  // namespace qv
