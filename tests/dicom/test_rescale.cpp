// Rescale Slope and Intercept as the record holds them: the double values of
// their decimal texts, as DICOM readers read them, and a slope of 0 kept in
// view although the reader takes it as 1.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dataset_writer.h"
#include "dicom/dicom.h"

namespace qv {
namespace {

using test::DataSetWriter;

// Detection and the scan of a data set that holds the given texts.
void ScanRescale(TDicom& record, const std::optional<std::string>& slope,
                 const std::optional<std::string>& intercept) {
    DataSetWriter w;
    w.SopClass();
    if (intercept) w.Element(0x0028, 0x1052, "DS", *intercept);
    if (slope) w.Element(0x0028, 0x1053, "DS", *slope);
    const auto data = test::ExactCopy(w.Bytes());
    record.CheckDicomFile(data.get(), static_cast<int32_t>(w.Size()));
    record.GetHeaderInfo(data.get(), static_cast<int32_t>(w.Size()));
}

TEST(DicomRescale, TextsAreReadInDoubleAndASlopeOfZeroIsNoted) {
    const struct {
        const char* name;
        std::optional<std::string> slope, intercept;
        double expected_slope, expected_intercept;
        bool slope_is_zero;
    } cases[] = {
        // A float would hold 0.0010000000474974513 and 2.4419999122619629.
        {"a PET rescale", "0.001", "-5", 0.001, -5, false},
        {"an MR rescale", "2.442 ", "-10.5", 2.442, -10.5, false},
        {"an intercept no float holds", "1", "0.1", 1, 0.1, false},
        {"a slope of 0", "0 ", "-1024", 1, -1024, true},
        {"a slope of 0 spelled long", "-0.000", std::nullopt, 1, 0, true},
        {"a slope too small for a double", "1e-400", std::nullopt, 1, 0, true},
        {"no slope", std::nullopt, "-1024", 1, -1024, false},
        {"an empty slope", "", std::nullopt, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDicom record;
        ScanRescale(record, c.slope, c.intercept);
        EXPECT_EQ(record.RescaleSlope, c.expected_slope);
        EXPECT_EQ(record.RescaleIntercept, c.expected_intercept);
        EXPECT_EQ(record.RescaleSlopeIsZero, c.slope_is_zero);
    }
}

}  // namespace
}  // namespace qv
