// The texts that go into new UIDs: the date-time stamp of a save run, the
// cleaner that makes it safe, the series text, and the UID maker that joins
// the UID root, stamp, series text and random digits into valid UIDs.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace qv {

// Keeps the characters coded 33 to 127 (blanks, control characters and every
// byte above 127, so every non-ASCII character, go) and then drops the nine
// characters \ / : ? * " < > | that file names may not hold.
std::string CleanFileName(std::string_view text);

// The local date in the user's short date format and the local time in the
// user's long time format (the LC_TIME locale of the environment, the C
// locale when that cannot be had).
std::string LocalDateText(const std::tm& local);
std::string LocalTimeText(const std::tm& local);

// CleanFileName of date text followed directly by time text.
std::string DateTimeStamp(std::string_view date_text, std::string_view time_text);
// The stamp of this moment.
std::string DateTimeStampNow();

// The series text: the decimal number, with "0" in front below 10 (5 gives 05).
std::string SeriesText(int32_t series_number);

// A text as it may stand in a UID component: its digits only, without leading
// zeros ("05" gives "5", "000" gives "0"); empty when it has no digit.
std::string UidComponent(std::string_view text);

// Longest UID that DICOM allows.
inline constexpr size_t kMaxUidLength = 64;

// Fewest random digits in a new UID: enough that UIDs made apart (two runs
// in one second, two machines) do not meet in practice.
inline constexpr size_t kMinRandomDigits = 15;

// The shortest UID root there is: one digit and its dot.
inline constexpr std::string_view kShortestUidRoot = "1.";

// The UUID-derived arc: under this root alone a UID is one random integer
// (no stamp, no series text), as the arc's rules want.
inline constexpr std::string_view kUuidArc = "2.25.";

// Makes new UIDs of a given length: the prefix (root, stamp, series text)
// followed by random digits, or the root alone followed by random digits
// when the prefix would leave fewer than kMinRandomDigits. Every UID it makes
// holds only digits and dots, has no empty component, no multi-digit
// component starting with 0, and does not end in ".".
class UidMaker {
public:
    // root is a validated UID root ending in "."; stamp and series text enter
    // as UidComponent of themselves (a stamp without digits is left out).
    UidMaker(std::string root, std::string_view stamp, std::string_view series_text, uint64_t seed);

    const std::string& Prefix() const { return prefix_; }
    const std::string& Root() const { return root_; }

    // The longest root that still leaves kMinRandomDigits in a UID of length characters.
    static size_t LongestRootFor(size_t length);

    // Settles the shape of every UID of a run from its shortest UID: the stamp
    // and series text are left out when they would leave too few random
    // digits there. False when not even the root leaves enough.
    bool FitTo(size_t shortest_length);

    // A UID of exactly length characters (length at most kMaxUidLength) with at
    // least kMinRandomDigits random digits, or the empty text when not even the
    // root leaves room for them. on_digit runs after each random digit with the
    // UID as it then stands.
    std::string Make(size_t length, const std::function<void(const std::string&)>& on_digit = {});

private:
    void AppendDigits(std::string& uid, size_t count, bool integer_below_2_128,
                      const std::function<void(const std::string&)>& on_digit);

    std::string root_;
    std::string prefix_;
    std::mt19937_64 random_;
};

// A seed that differs between runs and between processes.
uint64_t FreshSeed();

}  // namespace qv
