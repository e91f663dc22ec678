// The decisions between import and save that the command and the window
// share: whether there is a series to write, and the new series' number.
#include "pipeline/save_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace qv::convert {
namespace {

std::string RefusalOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(SavePlan, ASeriesWithoutUsableFilesOrImagesIsRefused) {
    const struct {
        int32_t count, slices;
        const char* refusal;
    } cases[] = {
        {0, 0, "nothing written: no file of the series could be used"},
        {3, 0, "nothing written: no DICOM image was read"},
        {3, 3, ""},
        {1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ImportPlan plan;
        plan.count = c.count;
        plan.slices = c.slices;
        EXPECT_EQ(RefusalOf([&] { RefuseWithoutSeries(plan); }), c.refusal);
    }
    EXPECT_EQ(RefusalOf([] { RefuseWithoutUsableFiles(0); }),
              "nothing written: no file of the series could be used");
    EXPECT_EQ(RefusalOf([] { RefuseWithoutUsableFiles(1); }), "");
}

TEST(SavePlan, TheNewSeriesNumberIsTheGivenOneOrTheTemplatesPlusFiftyWithinRange) {
    const struct {
        std::optional<std::string> given;
        int32_t templates;
        const char* number;
        const char* refusal;
    } cases[] = {
        {std::nullopt, 12, "62", ""},
        {std::nullopt, -50, "0", ""},
        {std::nullopt, 2147483597, "2147483647", ""},
        {std::nullopt, 2147483598, "",
         "nothing written: the new series number 2147483648 (the templates' 2147483598 plus 50) is beyond "
         "the "
         "largest series number, 2147483647; give --series-number"},
        {std::nullopt, 2147483647, "",
         "nothing written: the new series number 2147483697 (the templates' 2147483647 plus 50) is beyond "
         "the "
         "largest series number, 2147483647; give --series-number"},
        // A number given is the save's to check against the templates.
        {"7", 2147483640, "7", ""},
        {"99999999999", 1, "99999999999", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templates);
        std::string number;
        EXPECT_EQ(RefusalOf([&] { number = NewSeriesNumberText(c.given, c.templates); }), c.refusal);
        EXPECT_EQ(number, c.number);
    }
}

TEST(SavePlan, TheDefaultNumberPassesTheNumbersOfSeriesBeside) {
    const struct {
        int32_t templates;
        std::set<int64_t> taken;
        const char* number;
        const char* refusal;
    } cases[] = {
        {3, {}, "53", ""},
        {3, {3, 52, 54}, "53", ""},
        {3, {53, 54, 56}, "55", ""},
        {2147483597,
         {2147483647},
         "",
         "nothing written: the new series number 2147483648 (the templates' 2147483597 plus 50, then past "
         "the "
         "numbers of the series beside them) is beyond the largest series number, 2147483647; give "
         "--series-number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        std::string number;
        EXPECT_EQ(RefusalOf([&] { number = NewSeriesNumberText(std::nullopt, c.templates, c.taken); }),
                  c.refusal);
        EXPECT_EQ(number, c.number);
    }
    EXPECT_EQ(NewSeriesNumberText("53", 3, {53}), "53");  // a number given is taken as given
}

TEST(SavePlan, AVolumeWithoutPlacementHasNone) {
    VolumePlacements placements;
    placements.placements.resize(2);
    placements.placed = {false, true};
    EXPECT_EQ(placements.PlacementOf(0), nullptr);
    EXPECT_EQ(placements.PlacementOf(1), &placements.placements[1]);
    EXPECT_EQ(placements.PlacementOf(2), nullptr);  // beyond the volumes placed: the templates' or as loaded
    EXPECT_EQ(VolumePlacements{}.PlacementOf(0), nullptr);
}

}  // namespace
}  // namespace qv::convert
