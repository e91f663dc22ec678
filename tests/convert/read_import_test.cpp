// The second pass of an import hands the templates the survey kept to the
// series: one copy of each file's bytes lives on, whatever the number of files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/series_pipeline.h"
#include "slice_fixture.h"
#include "test_support.h"

namespace qv::convert {
namespace {

class QuietSink : public PipelineSink {
public:
    void Line(const std::string&) override {}
    void ProgressMax(int32_t) override {}
    void Progress(int32_t) override {}
};

TEST(ReadImport, TheSeriesTakesEachKeptTemplateWithoutCopyingItsBytes) {
    test::TempDir dir;
    std::vector<std::string> files;
    for (const char* number : {"3", "1", "2"}) {
        test::SliceFixture fixture;
        fixture.instance_number = number;
        fixture.samples = test::Ramp(16);
        files.push_back((dir / (std::string("IM") + number)).string());
        test::WriteBytes(files.back(), fixture.Bytes());
    }
    TDicom* work = nullptr;
    ImportPlan plan = PlanImport(files, 1, 1, work, nullptr);
    ASSERT_EQ(plan.slices, 3);
    // Each slice's kept record, in Instance Number order.
    std::vector<const TDicom*> records;
    for (const AcceptedFile* file : plan.ordered) records.push_back(file->copy.record.get());

    QuietSink sink;
    const ImportedSeries series = ReadImport(plan, 4, 4, sink, {}, work, nullptr);
    ASSERT_EQ(series.templates.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const TemplateCopy& copy = series.templates[s];
        EXPECT_EQ(copy.path, files[(s + 1) % 3]);  // IM1, IM2, IM3
        EXPECT_EQ(copy.path, series.slice_files[s]);
        EXPECT_EQ(copy.record.get(), records[s]);
        EXPECT_TRUE(plan.ordered[s]->copy.Empty());
    }
}

}  // namespace
}  // namespace qv::convert
