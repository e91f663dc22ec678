// "Save DICOM" on the window: each new file is its template with exactly the
// patched values changed, the values come back as the stored samples, the
// identifiers are new, valid and shared or unique as they must be, and a
// series that cannot be written whole is not written at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/form_main.h"
#include "dicom/dicom.h"
#include "pipeline/series_writer.h"
#include "pipeline/uid_root.h"
#include "pipeline/uid_text.h"
#include "series/file_layout.h"
#include "slice_fixture.h"
#include "test_support.h"
#include "uid_check.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FolderContents;
using test::FolderListing;
using test::IsValidUid;
using test::Ramp;
using test::SliceFixture;
using test::TempDir;

using test::kUidRoot;

// A 64-character UID standing for an original one.
std::string OldUid(int n) {
    std::string uid = "1.2.840.113619.2.55.3.604688119.971.1200000000.11" + std::to_string(n);
    // Pads the 49-character stem and n with 7s, so OldUid(1) ends in 111 and fourteen 7s. Numbers
    // that differ only by trailing 7s, such as 1 and 17, give the same UID; keep the arguments
    // apart.
    uid.resize(64, '7');
    return uid;
}

// The new file as a reader sees it.
struct Output {
    std::vector<uint8_t> bytes;
    // Without file meta, or without its SOP Instance UID, meta_uid stays empty. The UIDs are held
    // without the zero bytes that fill them up in the file; ZeroPadded puts those back for a byte
    // comparison.
    std::string series_uid, sop_uid, meta_uid, protocol;
    int32_t series_number = 0;
    std::vector<uint16_t> samples;
};

// Reads the file twice over: as raw bytes for exact comparison and through TDicom, whose fields
// say where and in which byte order the samples lie.
Output Load(const fs::path& path) {
    Output out;
    out.bytes = test::ReadBytes(path);
    TDicom record;
    record.GetFileInfo(path.string());
    out.series_uid = record.SeriesInstanceUID;
    out.sop_uid = record.SOPInstanceUID;
    out.protocol = record.ProtocolName;
    out.series_number = record.SeriesNumber;
    // The meta header carries its own copy of the SOP Instance UID. It is taken from the bytes
    // separately, so a test can see whether a save changed one copy and not the other.
    const convert::ValueSpan meta = convert::ReadFileMeta(out.bytes).media_storage_sop_instance_uid;
    if (meta.Present()) {
        out.meta_uid.assign(reinterpret_cast<const char*>(out.bytes.data() + meta.offset),
                            static_cast<size_t>(convert::TextLength(out.bytes, meta)));
    }
    // Rows is widened before the multiplication, so the product is formed in size_t.
    const size_t count = static_cast<size_t>(record.Rows) * record.Columns;
    // A PixelDataPos of zero or less leaves samples empty, and a comparison with the expected
    // samples then fails instead of reading from a wrong place.
    for (size_t i = 0; i < count && record.PixelDataPos > 0; ++i) {
        const uint8_t a = out.bytes[record.PixelDataPos + 2 * i],
                      b = out.bytes[record.PixelDataPos + 2 * i + 1];
        // Shifts bind tighter than |, and | tighter than the ?:. Bytes 0x34 0x12 become 0x1234 in
        // a little endian file and 0x3412 in a big endian one.
        out.samples.push_back(static_cast<uint16_t>(record.LittleEndian ? a | b << 8 : a << 8 | b));
    }
    return out;
}

// uid followed by zero bytes up to length characters.
std::string ZeroPadded(const std::string& uid, size_t length) {
    // length must not be below uid.size(): the difference is unsigned and would wrap to a huge
    // count. A 44-character UID in a 60-character value gets 16 zero bytes.
    return uid + std::string(length - uid.size(), '\0');
}

// The file the writer must make of template f: the same bytes with the new
// identity of out, series value, protocol value and samples.
std::vector<uint8_t> Expected(SliceFixture f, const Output& out, std::optional<std::string> series_value,
                              std::optional<std::string> protocol_value, std::vector<uint16_t> samples) {
    // f is a copy, so the caller's fixture keeps its old values for later checks. An empty
    // optional means the element is absent from the expected file too.
    f.series_number = series_value;
    f.protocol = protocol_value;
    // The identifiers are copied from the output itself, so the byte comparison proves their
    // place, their padding and everything around them, but not that they are good UIDs. Tests that
    // care about that check length, root, validity and uniqueness on their own.
    f.series_uid = ZeroPadded(out.series_uid, f.series_uid.size());
    // A fixture without a meta value of its own is taken to have one as long as its sop_uid.
    f.meta_sop_uid = ZeroPadded(out.meta_uid, f.meta_sop_uid.value_or(f.sop_uid).size());
    f.sop_uid = ZeroPadded(out.sop_uid, f.sop_uid.size());
    f.samples = std::move(samples);
    return f.Bytes();
}

// Each test runs on a fresh object of this class, so it has its own empty folder and its own form.
// The usual order is Write, Import, perhaps LoadNiftiValues, SaveNow, then Load on the new file
// and a comparison with Expected.
class Save : public ::testing::Test {
protected:
    // Writes the template under dir (with sub-folders) and returns its path.
    std::string Write(const SliceFixture& f, const std::string& relative) {
        const fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        test::WriteBytes(path, f.Bytes());
        return path.string();
    }
    // Goes through the dialog and its button as a user would. A second call replaces the series of
    // the first, which the tests that save twice from different file lists depend on.
    void Import(const std::vector<std::string>& files) {
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
    }
    // An exception of the save comes straight out of this call; the refusal tests catch it here
    // and read its text.
    void SaveNow() { form.ButtonSaveDICOMClick(&form); }
    // before is the line count taken ahead of the action, so the result is what the action added.
    // It must not exceed the present count, which holds as long as nothing clears the memo in
    // between.
    std::vector<std::string> NewLines(size_t before) const {
        const auto& lines = form.MemoDICOM.Lines();
        return {lines.begin() + static_cast<long>(before), lines.end()};
    }
    // Loads a NIfTI-side volume of the DICOM sizes filled by value(slice, row, column).
    template <typename F>
    void LoadNiftiValues(F value) {
        // Call this after Import, since the sizes are copied from the DICOM side. They must be set
        // before AllocateVolume_N, which takes no arguments. They are the padded square sizes, so
        // value is also asked for the margin rows and columns of a slice that is not square.
        form.MatrixX_N = form.MatrixX_D;
        form.MatrixY_N = form.MatrixY_D;
        form.MatrixZ_N = form.MatrixZ_D;
        form.FreeVolume_N();
        form.AllocateVolume_N();
        form.ClearVolume_N();
        for (int s = 0; s < form.MatrixZ_N; ++s)
            for (int r = 0; r < form.MatrixY_N; ++r)
                for (int c = 0; c < form.MatrixX_N; ++c) form.Volume_N.At(s, r, c) = value(s, r, c);
        // This flag makes the save take its values from Volume_N. Without it the templates' own
        // values are written back, as the first test shows.
        form.LoadedNIFTI = true;
    }
    // Lists names of any kind, hidden files, folders and links included, without going into
    // sub-folders. A temporary file left behind therefore breaks an exact comparison.
    std::set<std::string> FilesIn(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Members are destroyed in reverse order, so the form goes before the folder it worked in.
    TempDir dir;
    TFormMain form{nullptr, std::string(kUidRoot)};
};

// The prefix every new UID of a run of that series text starts with, when the template has room.
std::string PrefixOf(const std::string& uid, const std::string& series_component) {
    // The dots on both sides keep 5 from matching inside 57 or 15. The search begins behind the
    // root, so an equal component within the root does not count; an empty result means the UID
    // has no series component.
    const std::string marker = "." + series_component + ".";
    const size_t at = uid.find(marker, std::string(kUidRoot).size());
    return at == std::string::npos ? std::string() : uid.substr(0, at + marker.size());
}

// The five values are Series Number, Protocol Name, Series Instance UID, SOP Instance UID and the
// meta header's copy of the latter. With no NIfTI loaded the samples pass through the import's
// rescale and back, and must come out bit for bit, also with a slope such as 0.37.
TEST_F(Save, WithoutNiftiGivesBackEachTemplateWithOnlyTheFiveValuesChanged) {
    const struct {
        const char* name;
        bool little, implicit, meta;
        int rows, columns, representation;
        // A null slope or intercept leaves the fixture's own default in place.
        const char* slope;
        const char* intercept;
    } cases[] = {
        {"ct", true, false, true, 4, 4, 1, "1", "-1024"},
        {"big endian", false, false, true, 4, 4, 0, nullptr, nullptr},
        {"implicit, no meta", true, true, false, 4, 4, 1, nullptr, "-1024"},
        {"fractional rescale", true, false, true, 4, 4, 0, "0.37", "-12.25"},
        {"tall", true, false, true, 5, 2, 1, "1", "-1024"},
        {"wide", false, false, true, 3, 6, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir run;
        std::vector<SliceFixture> fixtures;
        std::vector<std::string> files;
        // The instance numbers do not follow the file names, so a save that paired slices and
        // templates by the order of choosing could not pass unnoticed: each output is compared
        // with its own fixture.
        const int instances[] = {3, 1, 2};
        for (int i = 0; i < 3; ++i) {
            SliceFixture f;
            f.little = c.little;
            f.implicit = c.implicit;
            f.meta = c.meta;
            f.rows = c.rows;
            f.columns = c.columns;
            f.pixel_representation = c.representation;
            if (c.slope) f.slope = c.slope;
            if (c.intercept) f.intercept = c.intercept;
            f.instance_number = std::to_string(instances[i]);
            f.sop_uid = OldUid(i);
            // The ramps start at 65520, 64520 and 63520, so the three slices differ. Read as
            // signed, 65520 is -16, which an intercept of -1024 turns into -1040; the way back
            // must restore the same 16 bits.
            f.samples =
                Ramp(c.rows * c.columns, static_cast<uint16_t>(0xFFF0 - 1000 * i));  // wraps past 65535
            const fs::path path = run.Path() / ("IM" + std::to_string(i));
            test::WriteBytes(path, f.Bytes());
            fixtures.push_back(f);
            files.push_back(path.string());
        }
        Import(files);
        form.EditSeriesNumber.SetText("5");
        const size_t before = form.MemoDICOM.Lines().size();
        SaveNow();

        std::set<std::string> sop_uids;
        std::string series_uid;
        for (int i = 0; i < 3; ++i) {
            const Output out = Load(run.Path() / "New_DICOM" / ("IM" + std::to_string(i) + ".dcm"));
            // The fixture's Series Number takes two bytes in the file, so 5 is written as 05. Its
            // protocol value has 12 characters, so the nine of Converted are followed by three
            // spaces.
            EXPECT_EQ(out.bytes, Expected(fixtures[i], out, "05", "Converted   ", fixtures[i].samples)) << i;
            EXPECT_EQ(out.samples, fixtures[i].samples);
            // The fixture's series UID fills the 64 characters a UID may have, and a new one keeps
            // its template's length.
            EXPECT_EQ(out.series_uid.size(), 64u);
            EXPECT_TRUE(IsValidUid(out.series_uid));
            EXPECT_TRUE(IsValidUid(out.sop_uid));
            EXPECT_EQ(out.sop_uid.size(), 64u);
            // Without file meta there must be no meta UID either: the save changes what is there
            // and does not add a header.
            EXPECT_EQ(out.meta_uid, c.meta ? out.sop_uid : "");
            EXPECT_EQ(PrefixOf(out.sop_uid, "5"), PrefixOf(out.series_uid, "5"));
            // rfind with start position 0 can match only at the very beginning, so a result of 0
            // means "starts with". The same test is used for UIDs and memo lines below.
            EXPECT_EQ(out.sop_uid.rfind(kUidRoot, 0), 0u);
            // The first file sets the series UID that the other two must repeat.
            if (i == 0) series_uid = out.series_uid;
            EXPECT_EQ(out.series_uid, series_uid);
            sop_uids.insert(out.sop_uid);
            EXPECT_EQ(test::ReadBytes(files[i]), fixtures[i].Bytes()) << "the template changed";
        }
        // Three different SOP Instance UIDs, none of them equal to the series UID although they
        // share its prefix.
        EXPECT_EQ(sop_uids.size(), 3u);
        EXPECT_EQ(sop_uids.count(series_uid), 0u);

        // The memo shows the Series Instance UID growing one digit a line, once
        // per run, then that the templates' own values came back exactly, and
        // closes with what was written where.
        const std::vector<std::string> lines = NewLines(before);
        const std::string prefix = PrefixOf(series_uid, "5");
        ASSERT_FALSE(prefix.empty());
        // One line per random digit plus three closing lines: a prefix of 40 characters would give
        // 24 + 3 = 27. It is an ASSERT because the indexing below relies on the count.
        ASSERT_EQ(lines.size(), 64 - prefix.size() + 3);
        // Written as k + 3 < size rather than k < size - 3, so the unsigned arithmetic cannot
        // wrap. Line k shows the prefix and the first k + 1 digits.
        for (size_t k = 0; k + 3 < lines.size(); ++k)
            EXPECT_EQ(lines[k], series_uid.substr(0, prefix.size() + k + 1));
        // The count leaves out the margin that makes slices square: the wide case has 3 * 3 * 6 =
        // 54 voxels, not the 108 of three 6 x 6 slices.
        EXPECT_EQ(lines[lines.size() - 3],
                  "Values: all " + std::to_string(3 * c.rows * c.columns) + " voxels stored exactly");
        // The fixtures have no Image Type to say DERIVED: the files keep theirs, said in one line.
        EXPECT_EQ(
            lines[lines.size() - 2].rfind("Image Type: written as it was in every file, which cannot say "
                                          "DERIVED in place (" +
                                              run.Path().string(),
                                          0),
            0u);
        EXPECT_EQ(lines.back(), "Wrote 3 files to " + (run.Path() / "New_DICOM").string());
        EXPECT_EQ(FilesIn(run.Path() / "New_DICOM"),
                  (std::set<std::string>{"IM0.dcm", "IM1.dcm", "IM2.dcm"}));
        // The save must not leave its working record hanging on the form.
        EXPECT_EQ(form.WorkDicom, nullptr);
    }
}

// A value becomes (value - intercept) / slope, rounded to a whole number and held within the range
// of the template's sample type. Reading the file back gives the stored 16 bits, so negative
// samples appear as 0x8000 and up.
TEST_F(Save, NiftiValuesBecomeStoredSamplesOfEachTemplatesRescale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        bool little;
        int representation;
        const char* slope;
        const char* intercept;
        std::vector<float> values;  // a 2 x 2 slice
        // Halves go to the even neighbour: 3000.5 + 1024 = 4024.5 gives 4024, 3001.5 gives 4026,
        // and 7 / 2 = 3.5 gives 4 while 5 / 2 = 2.5 gives 2. Out of range values stop at the
        // limit, so -3 becomes 0 in an unsigned file. NaN is stored as the value 0, which is
        // sample 1024 at an intercept of -1024.
        std::vector<uint16_t> stored;
    } cases[] = {
        {"signed ct", true, 1, "1", "-1024", {-1024.0f, 3000.4f, 3000.5f, 3001.5f}, {0, 4024, 4024, 4026}},
        {"signed limits",
         true,
         1,
         "1",
         "-1024",
         {-40000.0f, 1e9f, nan, -1e30f},
         {0x8000, 0x7FFF, 1024, 0x8000}},
        {"unsigned, slope 2", false, 0, "2", nullptr, {7.0f, 5.0f, -3.0f, 200000.0f}, {4, 2, 0, 65535}},
        {"unsigned, fractions", true, 0, "0.5", "10", {10.0f, 10.5f, 11.2f, 32777.5f}, {0, 1, 2, 65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliceFixture f;
        f.little = c.little;
        f.rows = f.columns = 2;
        f.pixel_representation = c.representation;
        if (c.slope) f.slope = c.slope;
        if (c.intercept) f.intercept = c.intercept;
        f.samples = {1, 2, 3, 4};
        // Each case has a folder of its own, so its New_DICOM holds nothing of the case before.
        const std::string path = Write(f, std::string(c.name) + "/IM1");
        Import({path});
        // The values are listed row by row, so row 1, column 0 is entry 2. A 2 x 2 slice is
        // already square and has no margin.
        LoadNiftiValues([&](int, int r, int col) { return c.values[static_cast<size_t>(2 * r + col)]; });
        SaveNow();
        const Output out = Load(fs::path(path).parent_path() / "New_DICOM" / "IM1.dcm");
        EXPECT_EQ(out.samples, c.stored);
        EXPECT_EQ(out.bytes, Expected(f, out, "57", "Converted   ", c.stored));
    }
}

TEST_F(Save, NonSquareSlicesAreCroppedBackToTheTemplate) {
    SliceFixture f;
    f.rows = 3;
    f.columns = 6;
    f.samples = Ramp(18, 100);
    const std::string path = Write(f, "IM1");
    Import({path});
    // A 3 x 6 image sits in a 6 x 6 slice with (6 - 3) / 2 = 1 row above it and two below. The
    // rows 1 to 3 used in the lambda are right only for this offset, hence the ASSERT.
    ASSERT_EQ(form.PadRows_D, 1);
    // The margin holds values that must not reach the file.
    LoadNiftiValues(
        [](int, int r, int c) { return r >= 1 && r < 4 ? static_cast<float>(10 * r + c) : 9999.0f; });
    SaveNow();
    const Output out = Load(dir / "New_DICOM" / "IM1.dcm");
    std::vector<uint16_t> expected;
    // The file must begin with slice row 1, that is 10 to 15, followed by 20 to 25 and 30 to 35. A
    // crop off by one row would bring in 9999.
    for (int r = 1; r < 4; ++r)
        for (int c = 0; c < 6; ++c) expected.push_back(static_cast<uint16_t>(10 * r + c));
    EXPECT_EQ(out.samples, expected);
    EXPECT_EQ(out.bytes, Expected(f, out, "57", "Converted   ", expected));
}

// An image larger than a few pieces goes to its file a piece at a time:
// header, samples and what follows them land where the template has them.
TEST_F(Save, ALargeImageWrittenInPiecesIsTheTemplateAroundItsNewSamples) {
    // Both byte orders are run, since the samples of each piece must be put into the template's
    // order.
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little endian" : "big endian");
        SliceFixture f;
        f.little = little;
        f.rows = 601;  // padded to the 1000 columns' square, the odd row behind
        f.columns = 1000;
        f.samples = Ramp(f.rows * f.columns, 3);
        const std::string path = Write(f, std::string(little ? "little" : "big") + "/IM1");
        Import({path});
        // Of the 1000 - 601 = 399 missing rows, 199 go above the image and 200 below.
        const int pad = form.PadRows_D;
        ASSERT_EQ(pad, 199);
        LoadNiftiValues([&](int, int r, int c) {
            // The image values reach at most 799 * 7 + 999 = 6592, so 9999 marks the margin
            // without doubt. Neighbouring rows differ by 7, so a piece landing a row too early or
            // too late shows up.
            return r >= pad && r < pad + f.rows ? static_cast<float>((r * 7 + c) % 30000) : 9999.0f;
        });
        SaveNow();
        const Output out = Load(fs::path(path).parent_path() / "New_DICOM" / "IM1.dcm");
        std::vector<uint16_t> expected;
        for (int r = pad; r < pad + f.rows; ++r)
            for (int c = 0; c < f.columns; ++c)
                expected.push_back(static_cast<uint16_t>((r * 7 + c) % 30000));
        EXPECT_EQ(out.samples, expected);
        EXPECT_EQ(out.bytes, Expected(f, out, "57", "Converted   ", expected));
    }
}

// A single digit gets a leading zero, and what is then still too short is filled with spaces: 12
// into a four-character value is "12  ". 123 cannot go into two characters, and -1 is refused
// although it would fit.
TEST_F(Save, SeriesNumberFillsTheWholeValueOrIsRefused) {
    const struct {
        const char* number;
        const char* template_value;
        const char* written;  // nullptr: refused before any file is written
        // The UID takes the bare number, 5 and not 05, because a UID component of more than one
        // digit may not start with zero. The number 0 itself is allowed.
        const char* in_uids;
    } cases[] = {
        {"5", "7", "05", "5"},        {"9", "7", "09", "9"},     {"99", "7", "99", "99"},
        {"0", "7", "00", "0"},        {"123", "7", nullptr, ""}, {"123", "1234", "123 ", "123"},
        {"12", "1234", "12  ", "12"}, {"-1", "7", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const TempDir run;
        SliceFixture f;
        f.series_number = c.template_value;
        const fs::path path = run.Path() / "IM1";
        test::WriteBytes(path, f.Bytes());
        Import({path.string()});
        form.EditSeriesNumber.SetText(c.number);
        const size_t before = form.MemoDICOM.Lines().size();
        if (!c.written) {
            EXPECT_ANY_THROW(SaveNow());
            EXPECT_FALSE(fs::exists(run.Path() / "New_DICOM"));
            // The refusal comes before the UID lines too: the memo is as it was, so nothing
            // suggests that a run had begun.
            EXPECT_EQ(form.MemoDICOM.Lines().size(), before);
            continue;
        }
        SaveNow();
        const Output out = Load(run.Path() / "New_DICOM" / "IM1.dcm");
        EXPECT_EQ(out.bytes, Expected(f, out, c.written, "Converted   ", f.samples));
        EXPECT_FALSE(PrefixOf(out.series_uid, c.in_uids).empty()) << out.series_uid;
        EXPECT_FALSE(PrefixOf(out.sop_uid, c.in_uids).empty()) << out.sop_uid;
    }
}

// Two limits are told apart: the room in the template's value and the largest 32-bit signed
// number. 2147483648 has ten characters and would fit into 1234567890, so there the range must be
// what refuses it.
TEST_F(Save, ASeriesNumberThatCannotBeWrittenIsNamedWithTheLargestThatFits) {
    const struct {
        const char* number;
        const char* template_value;
        // The full text holds the path of a random folder, so fragments are searched. The first
        // two rows are the same run, checked before and after that path.
        const char* message_part;
    } cases[] = {
        {"123", "7", "the series number 123 does not fit: the Series Number of "},
        {"123", "7", "/IM1 holds 2 characters; the largest that fits is 99"},
        {"1234567", "1234", "holds 4 characters; the largest that fits is 9999"},
        {"99999999999", "7", "the series number 99999999999 is beyond the largest series number, 2147483647"},
        {"2147483648", "1234567890",
         "the series number 2147483648 is beyond the largest series number, 2147483647"},
        {" +002147483648", "1234567890", "is beyond the largest series number, 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " into '" + c.template_value + "'");
        const TempDir run;
        SliceFixture f;
        f.series_number = c.template_value;
        const fs::path path = run.Path() / "IM1";
        test::WriteBytes(path, f.Bytes());
        Import({path.string()});
        form.EditSeriesNumber.SetText(c.number);
        try {
            SaveNow();
            // Reached only when the save threw nothing; without it a missing refusal would pass
            // silently.
            ADD_FAILURE() << "not refused";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
            EXPECT_FALSE(fs::exists(run.Path() / "New_DICOM"));
        }
    }
    // The largest number itself is within range, and leading zeros do not count as digits of its
    // size.
    EXPECT_FALSE(convert::IsSeriesNumberBeyondRange("2147483647"));
    EXPECT_FALSE(convert::IsSeriesNumberBeyondRange("0002147483647"));
    EXPECT_FALSE(convert::IsSeriesNumberBeyondRange("-99999999999"));  // negative: refused as such
    EXPECT_FALSE(convert::IsSeriesNumberBeyondRange("$FFFFFFFFF"));
    // A one-character value has no room even for 5, which is written as 05. With 12 characters the
    // number range is the limit, not twelve nines.
    EXPECT_EQ(convert::LargestSeriesNumberText(1),
              "too few for any series number (each takes at least two, as 05)");
    EXPECT_EQ(convert::LargestSeriesNumberText(12), "the largest that fits is 2147483647");
}

// Two tests meet an import that yields no slice. This one has LoadedNIFTI set and expects an
// exception; AnEmptyVolumeWritesNothing leaves it unset and expects a quiet return.
TEST_F(Save, ASeriesWhoseFilesWereAllSkippedSaysSo) {
    const fs::path text = dir / "notes.txt";
    // 300 bytes reach past the 128-byte preamble and the DICM mark after it, so the file has
    // something other than DICOM where the mark would be, not merely too few bytes.
    test::WriteBytes(text, std::vector<uint8_t>(300, 'a'));
    Import({text.string()});
    // With a NIfTI volume to write, rather than comparing its size with 256 x 256 x 0.
    form.LoadedNIFTI = true;
    const size_t before = form.MemoDICOM.Lines().size();
    try {
        SaveNow();
        ADD_FAILURE() << "not refused";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "nothing written: no file of the series could be used");
    }
    EXPECT_EQ(form.MemoDICOM.Lines().size(), before);
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
}

// The protocol text is cut to the length of the template's value or filled with spaces: ABCD takes
// Conv, A takes just C. An element the template lacks must stay absent, because adding one would
// move everything behind it.
TEST_F(Save, ProtocolNameAndMissingElements) {
    const struct {
        const char* name;
        std::optional<std::string> protocol, written_protocol;
        std::optional<std::string> series_number, written_number;
    } cases[] = {
        {"twelve", "HEAD ROUTINE", "Converted   ", "7", "57"},
        {"nine", "ABCDEFGHI", "Converted ", "7", "57"},
        {"four", "ABCD", "Conv", "7", "57"},
        {"one", "A", "C", "7", "57"},
        {"no protocol", std::nullopt, std::nullopt, "7", "57"},
        {"no series number", "HEAD ROUTINE", "Converted   ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliceFixture f;
        f.protocol = c.protocol;
        f.series_number = c.series_number;
        const std::string path = Write(f, std::string(c.name) + "/IM1");
        Import({path});
        form.EditSeriesNumber.SetText("57");
        SaveNow();
        const Output out = Load(fs::path(path).parent_path() / "New_DICOM" / "IM1.dcm");
        EXPECT_EQ(out.bytes, Expected(f, out, c.written_number, c.written_protocol, f.samples));
    }
}

// The test root has 26 characters, so UIDs of 44 and 43 leave 18 and 17 random digits. That is
// enough without a series component, but not with one.
TEST_F(Save, ShortTemplateUidsGetTheRootAndRandomDigits) {
    const std::string root = kUidRoot;
    SliceFixture f;
    f.series_uid = "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18";  // 44: the prefix leaves too few digits
    f.sop_uid = "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.1234567";      // 43
    const std::string a = Write(f, "a/IM1"), b = Write(f, "b/IM1");
    // Two folders, yet one import and so one series: the series UID must be the same in both
    // New_DICOM folders, the SOP Instance UIDs different.
    Import({a, b});
    const size_t before = form.MemoDICOM.Lines().size();
    SaveNow();
    EXPECT_EQ(NewLines(before).back(), "Wrote 2 files to 2 folders: " + (dir / "a/New_DICOM").string() +
                                           ", " + (dir / "b/New_DICOM").string());
    const Output out_a = Load(dir / "a/New_DICOM/IM1.dcm"), out_b = Load(dir / "b/New_DICOM/IM1.dcm");
    for (const Output* out : {&out_a, &out_b}) {
        EXPECT_EQ(out->series_uid.size(), f.series_uid.size());
        EXPECT_EQ(out->series_uid.rfind(root, 0), 0u);
        // No dot behind the root means that the series number was left out and the rest is one run
        // of digits.
        EXPECT_EQ(out->series_uid.find('.', root.size()), std::string::npos) << out->series_uid;
        EXPECT_EQ(out->sop_uid.size(), f.sop_uid.size());
        EXPECT_EQ(out->sop_uid.find('.', root.size()), std::string::npos) << out->sop_uid;
        EXPECT_EQ(out->sop_uid.rfind(root, 0), 0u);
        EXPECT_TRUE(IsValidUid(out->sop_uid));
        EXPECT_TRUE(IsValidUid(out->series_uid));
        EXPECT_EQ(out->bytes, Expected(f, *out, "57", "Converted   ", f.samples));
    }
    EXPECT_EQ(out_a.series_uid, out_b.series_uid);
    EXPECT_NE(out_a.sop_uid, out_b.sop_uid);
}

TEST_F(Save, AUidRootThatLeavesTooFewRandomDigitsIsRefusedBeforeAnyFile) {
    // The shortest UID of the series decides; the message names the option and
    // the longest root that would do, or that no root would.
    const struct {
        const char* name;
        // The longest usable root is the UID length minus 15. Lengths 7 and 16 fall short of the
        // 17 that the root "1." needs; 17 leaves 2; the 26-character test root with 14 digits is
        // 40 long and leaves 25, one too few.
        std::string series_uid, sop_uid;
        std::vector<std::string> message_parts;
    } cases[] = {
        {"short series uid",
         "1.2.3.4",
         OldUid(1),
         {"the UIDs of 7 characters of ",
          "/IM1 are too short for any UID root: a new UID keeps its template's length, and 15 random digits "
          "after the shortest root (\"1.\") need 17 characters; nothing written"}},
        {"series uid of 16",
         "1.2.3.4.5.6.7.89",
         OldUid(1),
         {"the UIDs of 16 characters of ", "too short for any"}},
        {"series uid of 17",
         "1.2.3.4.5.6.7.890",
         OldUid(1),
         {"choose a UID root of at most 2 characters (--uid-root or QUORVANE_UID_ROOT)"}},
        {"sop uid with room for 14",
         OldUid(2),
         std::string(kUidRoot) + "12345678901234",
         {"choose a UID root of at most 25 characters (--uid-root or QUORVANE_UID_ROOT)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir run;
        std::vector<std::string> files;
        for (int i = 0; i < 3; ++i) {
            SliceFixture f;
            f.instance_number = std::to_string(i);
            // The short UID sits in the second or third file, never in the first. The save must
            // therefore look at the UIDs of the whole series before it writes anything.
            if (i == 1) f.series_uid = c.series_uid;
            if (i == 2) f.sop_uid = c.sop_uid;
            const fs::path path = run.Path() / ("IM" + std::to_string(i));
            test::WriteBytes(path, f.Bytes());
            files.push_back(path.string());
        }
        Import(files);
        const size_t before = form.MemoDICOM.Lines().size();
        try {
            SaveNow();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            for (const std::string& part : c.message_parts)
                EXPECT_NE(message.find(part), std::string::npos) << message;
        }
        EXPECT_FALSE(fs::exists(run.Path() / "New_DICOM"));
        EXPECT_EQ(form.MemoDICOM.Lines().size(), before);
    }

    // Exactly fifteen digits of room: every file of a long series gets its own UID.
    std::vector<std::string> files;
    // Root plus 15 digits is 26 + 15 = 41 characters, the shortest length this root accepts.
    for (int i = 0; i < 40; ++i) {
        SliceFixture f;
        f.sop_uid = std::string(kUidRoot) + "123456789012345";
        f.instance_number = std::to_string(i);
        files.push_back(Write(f, "b/IM" + std::to_string(i)));
    }
    Import(files);
    SaveNow();
    std::set<std::string> sop_uids;
    for (const auto& name : FilesIn(dir / "b/New_DICOM")) {
        const std::string uid = Load(dir / "b/New_DICOM" / name).sop_uid;
        EXPECT_EQ(uid.size(), 41u);
        EXPECT_EQ(uid.rfind(kUidRoot, 0), 0u);
        sop_uids.insert(uid);
    }
    // Forty different UIDs also prove that forty files were written, as the set is filled from the
    // folder's own listing.
    EXPECT_EQ(sop_uids.size(), 40u);
}

TEST_F(Save, TheDefaultRootGivesCommonUuidUidsFifteenRandomDigitsAndMore) {
    // Templates of the common 2.25.<uuid> form (44 characters), 120 slices, two runs.
    TFormMain form_with_default{nullptr, std::string(kDefaultUidRoot)};
    std::vector<std::string> files;
    for (int i = 0; i < 120; ++i) {
        SliceFixture f;
        f.instance_number = std::to_string(i);
        f.series_uid = "2.25.226164254238142263452217143411186310912";
        f.sop_uid = "2.25.1" + std::to_string(1000000000 + i) + "0031744127716381062718112711";
        // Both texts already come to 44 characters, 5 + 39 and 6 + 10 + 28, so the resize changes
        // nothing. The length checks below rest on this 44.
        f.series_uid.resize(44, '1');
        f.sop_uid.resize(44, '3');
        files.push_back(Write(f, "IM" + std::to_string(i)));
    }
    std::set<std::string> sop_uids, series_uids;
    for (int run = 0; run < 2; ++run) {
        // The fixture's own form has the test root, so this test drives a second one through the
        // same steps.
        form_with_default.OpenDialogDICOM.Choose(files);
        form_with_default.ButtonOpenDICOM.Click();
        form_with_default.ButtonSaveDICOMClick(&form_with_default);
        for (int i = 0; i < 120; ++i) {
            // The second run writes over the files of the first, so the UIDs have to be gathered
            // inside the loop.
            const Output out = Load(dir / "New_DICOM" / ("IM" + std::to_string(i) + ".dcm"));
            for (const std::string& uid : {out.sop_uid, out.series_uid}) {
                EXPECT_EQ(uid.size(), 44u);
                EXPECT_TRUE(IsValidUid(uid));
                EXPECT_EQ(uid.rfind("2.25.", 0), 0u) << uid;
                EXPECT_EQ(uid.find('.', 5), std::string::npos) << uid;  // 39 random digits
            }
            sop_uids.insert(out.sop_uid);
            series_uids.insert(out.series_uid);
        }
    }
    // 2 runs of 120 files give 240 different SOP Instance UIDs, but one series UID per run.
    EXPECT_EQ(sop_uids.size(), 240u);
    EXPECT_EQ(series_uids.size(), 2u);
}

TEST_F(Save, OneSeriesUidEvenWhenTemplateLengthsDiffer) {
    SliceFixture longer, shorter;
    shorter.instance_number = "2";
    shorter.series_uid = OldUid(5).substr(0, 50);
    shorter.sop_uid = OldUid(6).substr(0, 60);
    shorter.meta_sop_uid = OldUid(6).substr(0, 44);  // the meta copy is shorter still
    Import({Write(longer, "IM1"), Write(shorter, "IM2")});
    SaveNow();
    const Output a = Load(dir / "New_DICOM/IM1.dcm"), b = Load(dir / "New_DICOM/IM2.dcm");
    EXPECT_EQ(a.series_uid, b.series_uid);
    // The shortest series UID decides, so the new one has 50 characters. In the file with room for
    // 64 it is followed by 14 zero bytes.
    EXPECT_EQ(a.series_uid.size(), 50u);
    EXPECT_EQ(b.sop_uid, b.meta_uid);
    // The two copies of a file's SOP Instance UID must be equal, so the shorter place decides here
    // as well: 44 characters, with 16 zero bytes after them in the 60-character value of the data
    // set.
    EXPECT_EQ(b.sop_uid.size(), 44u);
    EXPECT_EQ(a.bytes, Expected(longer, a, "57", "Converted   ", longer.samples));
    EXPECT_EQ(b.bytes, Expected(shorter, b, "57", "Converted   ", shorter.samples));
}

// A name that ends in exactly .dcm is kept; any other gets .dcm added, also one ending in .DCM or
// .Dcm. New_DICOM is made beside each template, not once for the series.
TEST_F(Save, OutputNamesAndFolders) {
    SliceFixture f;
    const struct {
        std::string template_name, output_name;
    } cases[] = {{"x/IM1", "x/New_DICOM/IM1.dcm"},
                 {"y/IM1.dcm", "y/New_DICOM/IM1.dcm"},
                 {"z/IM1.DCM", "z/New_DICOM/IM1.DCM.dcm"},
                 {"z/deeper/IM2.Dcm", "z/deeper/New_DICOM/IM2.Dcm.dcm"}};
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        f.instance_number = std::to_string(i);
        files.push_back(Write(f, cases[i].template_name));
    }
    Import(files);
    SaveNow();
    for (const auto& c : cases) EXPECT_TRUE(fs::is_regular_file(dir / c.output_name)) << c.output_name;
    // The slice from z/deeper must not turn up here; it belongs in the New_DICOM of its own
    // folder.
    EXPECT_EQ(FilesIn(dir / "z/New_DICOM"), (std::set<std::string>{"IM1.DCM.dcm"}));
}

// IM1 gets .dcm added and IM1.dcm stays as it is, so both want New_DICOM/IM1.dcm. Writing both
// would lose one slice.
TEST_F(Save, TwoSlicesWithOneOutputNameAreNotBothWritten) {
    SliceFixture first, second;
    first.samples = Ramp(16, 1);
    second.samples = Ramp(16, 500);
    second.instance_number = "2";
    const std::string plain = Write(first, "IM1");
    const std::string with_extension = Write(second, "IM1.dcm");
    Import({plain, with_extension});
    const size_t before = form.MemoDICOM.Lines().size();
    EXPECT_ANY_THROW(SaveNow());
    const std::vector<std::string> lines = NewLines(before);
    ASSERT_FALSE(lines.empty());
    // The later slice is the one reported, since the name was already taken by the first.
    EXPECT_EQ(lines.back().rfind("Not written: " + with_extension + " (", 0), 0u) << lines.back();
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));  // a series that cannot be written whole is not written
}

TEST_F(Save, NoOutputReplacesATemplateOfTheRun) {
    const struct {
        const char* name;
        bool link_back;  // New_DICOM links to the templates' own folder
    } cases[] = {{"earlier output among the templates", false}, {"New_DICOM links back", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir run;
        SliceFixture first, second;
        first.samples = Ramp(16, 1);
        second.samples = Ramp(16, 500);
        second.instance_number = "2";
        const fs::path original = run.Path() / "IM1.dcm";
        // Without the link, the second template already has the name that the output of the first
        // would get: New_DICOM/IM1.dcm.
        const fs::path other = run.Path() / (c.link_back ? "IM2.dcm" : "New_DICOM/IM1.dcm");
        fs::create_directories(other.parent_path());
        test::WriteBytes(original, first.Bytes());
        test::WriteBytes(other, second.Bytes());
        // The target is relative to the run folder, so New_DICOM/IM1.dcm is the very file IM1.dcm.
        // Comparing path texts would not reveal that.
        if (c.link_back) fs::create_directory_symlink(".", run.Path() / "New_DICOM");
        Import({original.string(), other.string()});
        const size_t before = form.MemoDICOM.Lines().size();
        std::string error;
        try {
            SaveNow();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_FALSE(error.empty());

        EXPECT_EQ(test::ReadBytes(original), first.Bytes());
        EXPECT_EQ(test::ReadBytes(other), second.Bytes());
        int refused = 0;
        for (const std::string& line : NewLines(before)) {
            if (line.rfind("Not written: ", 0) != 0) continue;
            ++refused;
            EXPECT_NE(line.find("is a template of this series"), std::string::npos) << line;
        }
        // A New_DICOM that is a link is refused as a whole before any file.
        EXPECT_EQ(refused, c.link_back ? 0 : 1);
        if (c.link_back) {
            EXPECT_NE(error.find("is a link"), std::string::npos) << error;
        }
        // The earlier output's own new file would go one folder deeper: not written either.
        if (!c.link_back) {
            EXPECT_FALSE(fs::exists(run.Path() / "New_DICOM/New_DICOM"));
        }
    }
}

// The second save uses the same import, so the values are the same and just the identifiers
// differ. The old file must be replaced under its name, not joined by another.
TEST_F(Save, SavingAgainReplacesTheFilesWithNewIdentifiers) {
    SliceFixture f;
    Import({Write(f, "IM1")});
    SaveNow();
    const Output first = Load(dir / "New_DICOM/IM1.dcm");
    SaveNow();
    const Output second = Load(dir / "New_DICOM/IM1.dcm");
    EXPECT_NE(first.series_uid, second.series_uid);
    EXPECT_NE(first.sop_uid, second.sop_uid);
    EXPECT_EQ(second.bytes, Expected(f, second, "57", "Converted   ", f.samples));
    EXPECT_EQ(FilesIn(dir / "New_DICOM"), (std::set<std::string>{"IM1.dcm"}));  // no temporary file stays
}

TEST_F(Save, TheProgressBarWalksEverySliceAndGoesBackToZero) {
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        SliceFixture f;
        f.instance_number = std::to_string(i);
        files.push_back(Write(f, "IM" + std::to_string(i)));
    }
    // The path is only noted here. The file is written and imported below and removed afterwards,
    // so the form still has a slice whose template is gone.
    files.push_back((dir / "IM9").string());  // a slice whose template goes: the bar still passes it
    SliceFixture last;
    last.instance_number = "9";
    test::WriteBytes(files.back(), last.Bytes());
    Import(files);
    fs::remove(files.back());
    std::vector<std::pair<int, int>> progress;  // (maximum, position) as they change
    form.ProgressBar1.OnUpdate = [&](TControl&) {
        const std::pair<int, int> now{form.ProgressBar1.Max(), form.ProgressBar1.Position()};
        // Equal neighbours are dropped, so the expected list does not depend on how often the bar
        // redraws at one position.
        if (progress.empty() || progress.back() != now) progress.push_back(now);
    };
    // The bar starts from values the save would not leave by itself, and the list is cleared so
    // that setting them is not counted.
    form.ProgressBar1.SetMax(100);
    form.ProgressBar1.SetPosition(50);
    progress.clear();
    EXPECT_ANY_THROW(SaveNow());
    // The first pair is the new maximum with the old position 50 still standing. Then the position
    // is seen at 0 to 3 for the four slices, the last being the one without a template, and at 0
    // after the exception.
    const std::vector<std::pair<int, int>> expected = {{4, 50}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 0}};
    EXPECT_EQ(progress, expected);
}

TEST_F(Save, AnEmptyVolumeWritesNothing) {
    test::WriteBytes(dir / "text", {'n', 'o'});
    Import({(dir / "text").string()});
    ASSERT_EQ(form.MatrixZ_D, 0);
    const size_t before = form.MemoDICOM.Lines().size();
    // No exception is expected here: a throw would fail the test.
    SaveNow();
    EXPECT_EQ(form.MemoDICOM.Lines().size(), before);
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
}

TEST_F(Save, SlicesWithoutAUsableTemplateAreReportedAndNothingIsWritten) {
    std::vector<SliceFixture> fixtures(6);
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        fixtures[i].instance_number = std::to_string(i);
        fixtures[i].samples = Ramp(16, static_cast<uint16_t>(100 * i));
        files.push_back(Write(fixtures[i], "IM" + std::to_string(i)));
    }
    // Copied before anything is changed, so apart from its size and samples this is still slice 6
    // with its own instance number.
    SliceFixture other_size = fixtures[5];
    other_size.rows = 2;
    other_size.columns = 2;
    other_size.samples = Ramp(4);
    Import(files);
    // Slice 1 has no template, as when its file stops being DICOM between the
    // import's two passes: its entry is empty.
    form.SliceFiles_D[1].clear();
    // After the import: one template goes, one is no longer DICOM, one changes size.
    fs::remove(files[2]);
    test::WriteBytes(files[3], {'g', 'o', 'n', 'e'});
    test::WriteBytes(files[5], other_size.Bytes());

    const size_t before = form.MemoDICOM.Lines().size();
    try {
        SaveNow();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        // Slices 2, 3, 4 and 6 fail, while 1 and 5 could be written. Even so the folder must not
        // appear.
        EXPECT_NE(std::string(error.what()).find("4 of 6"), std::string::npos) << error.what();
    }
    std::vector<std::string> refusals;
    for (const std::string& line : NewLines(before))
        if (line.rfind("Not written: ", 0) == 0) refusals.push_back(line);
    // The lines come in slice order and name the template's path. The slice whose entry is empty
    // has no path to name, so it is given by its number counted from one: entry 1 is slice 2.
    const std::vector<std::string> expected = {
        "Not written: slice 2 (no template file)",
        "Not written: " + files[2] + " (cannot be read)",
        "Not written: " + files[3] + " (not a DICOM image)",
        "Not written: " + files[5] + " (image size 2 x 2 does not fit the series' 4 x 4 slices)",
    };
    EXPECT_EQ(refusals, expected);
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
    // The bar must return to zero on the failing way out as well.
    EXPECT_EQ(form.ProgressBar1.Position(), 0);
}

TEST_F(Save, AnOutputThatCannotBeWrittenIsReported) {
    SliceFixture f;
    const std::string path = Write(f, "IM1");
    Import({path});
    test::WriteBytes(dir / "New_DICOM", {'x'});  // a file where the folder should be
    try {
        SaveNow();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find((dir / "New_DICOM").string() + " is not a folder"),
                  std::string::npos)
            << error.what();
    }
    // The file in the way belongs to someone else, so the refusal must leave it with its content.
    EXPECT_EQ(test::ReadBytes(dir / "New_DICOM"), std::vector<uint8_t>{'x'});
}

TEST_F(Save, RefusesANiftiVolumeOfOtherSizes) {
    Import({Write(SliceFixture{}, "IM1")});
    // The flag is set by hand without LoadNiftiValues, so the two sides disagree: 256 x 256 x 12
    // against the 4 x 4 x 1 of a single small slice. The message must name both sizes.
    form.LoadedNIFTI = true;  // the NIfTI side still holds its 256 x 256 x 12 start volume
    try {
        SaveNow();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("256 x 256 x 12"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("4 x 4 x 1"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
}

TEST_F(Save, AFailedRunLeavesTheEarlierSeriesWhole) {
    // Templates in two folders: one series, two New_DICOM folders.
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        SliceFixture f;
        f.instance_number = std::to_string(i);
        f.samples = Ramp(16, static_cast<uint16_t>(10 * i));
        // Even numbers go to folder b and odd ones to a, so files[5], removed later, is in a.
        files.push_back(Write(f, (i % 2 ? "a/IM" : "b/IM") + std::to_string(i)));
    }
    Import(files);
    SaveNow();
    // Names and contents of both folders are kept, so the comparison at the end finds a changed
    // file as well as an added or missing one.
    const auto a_before = FolderContents(dir / "a/New_DICOM"), b_before = FolderContents(dir / "b/New_DICOM");
    ASSERT_EQ(a_before.size() + b_before.size(), 6u);

    // The last slice's template goes before the second save: it fails after five files are made.
    fs::remove(files[5]);
    EXPECT_ANY_THROW(SaveNow());
    // Both folders must be untouched, not just the one with the failing slice: a series half old
    // and half new would carry two series UIDs.
    EXPECT_EQ(FolderContents(dir / "a/New_DICOM"), a_before);
    EXPECT_EQ(FolderContents(dir / "b/New_DICOM"), b_before);
}

TEST_F(Save, ASecondRunOnALockedFolderIsRefused) {
    SliceFixture f;
    Import({Write(f, "a/IM1"), Write(f, "b/IM2")});
    SaveNow();
    const auto before = FolderContents(dir / "b/New_DICOM");
    // Another run holds b's folder.
    const int held = ::open((dir / "b/New_DICOM").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto a_before = FolderContents(dir / "a/New_DICOM");
    try {
        SaveNow();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find((dir / "b/New_DICOM").string() + " is in use by another"),
                  std::string::npos)
            << error.what();
    }
    // Folder a is free, yet it must stay unchanged too: the save may write nothing until it holds
    // the lock of each folder it needs.
    EXPECT_EQ(FolderContents(dir / "a/New_DICOM"), a_before);
    EXPECT_EQ(FolderContents(dir / "b/New_DICOM"), before);
    ::close(held);
    // Closing the descriptor released the lock. The save must now pass, and a throw would fail the
    // test.
    SaveNow();  // free again
}

// Following the link would put the new files into a folder the user did not choose, here over a
// file of the same name as the output.
TEST_F(Save, ALinkNamedNewDicomIsRefusedAndWhatItPointsToKept) {
    const struct {
        const char* name;
        bool to_folder;  // else a link to a file
    } cases[] = {{"link to a folder", true}, {"link to a file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir run, elsewhere;
        SliceFixture f;
        const fs::path path = run.Path() / "IM1.dcm";
        test::WriteBytes(path, f.Bytes());
        test::WriteBytes(elsewhere / "IM1.dcm", {'k', 'e', 'e', 'p'});
        if (c.to_folder) {
            fs::create_directory_symlink(elsewhere.Path(), run.Path() / "New_DICOM");
        } else {
            fs::create_symlink(elsewhere / "IM1.dcm", run.Path() / "New_DICOM");
        }
        Import({path.string()});
        try {
            SaveNow();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("New_DICOM is a link"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(FolderContents(elsewhere.Path()), (FolderListing{{"IM1.dcm", {'k', 'e', 'e', 'p'}}}));
        EXPECT_TRUE(fs::is_symlink(run.Path() / "New_DICOM"));
    }
}

TEST_F(Save, AnOutputNameHeldByALinkOrFolderIsLeftAlone) {
    SliceFixture f;
    const std::string path = Write(f, "IM1");
    // New_DICOM itself is a real folder, so the refusal concerns this one output name. It is
    // therefore looked for in a memo line, not in the text of the exception.
    fs::create_directories(dir / "New_DICOM/IM1.dcm");
    Import({path});
    const size_t before = form.MemoDICOM.Lines().size();
    EXPECT_ANY_THROW(SaveNow());
    EXPECT_NE(NewLines(before).back().find("is not a regular file"), std::string::npos)
        << NewLines(before).back();
    EXPECT_TRUE(fs::is_directory(dir / "New_DICOM/IM1.dcm"));
}

TEST_F(Save, OutputsTakeTheTemplatesModeAndANewFolderItsParents) {
    const struct {
        fs::perms folder, file;
    } cases[] = {
        {fs::perms(0700), fs::perms(0600)},
        {fs::perms(0750), fs::perms(0640)},
        {fs::perms(0755), fs::perms(0644)},
    };
    for (const auto& c : cases) {
        const TempDir run;
        SliceFixture f;
        const fs::path path = run.Path() / "IM1";
        test::WriteBytes(path, f.Bytes());
        // fs::permissions sets the mode exactly, whatever the umask. The save must copy these
        // modes rather than take the ones a newly made file or folder gets by default.
        fs::permissions(path, c.file);
        fs::permissions(run.Path(), c.folder);
        Import({path.string()});
        SaveNow();
        EXPECT_EQ(fs::status(run.Path() / "New_DICOM").permissions(), c.folder);
        EXPECT_EQ(fs::status(run.Path() / "New_DICOM/IM1.dcm").permissions(), c.file);
        // Saving again replaces the file with the template's mode, keeping the folder's own.
        fs::permissions(run.Path() / "New_DICOM", fs::perms(0711));
        SaveNow();
        EXPECT_EQ(fs::status(run.Path() / "New_DICOM").permissions(), fs::perms(0711));
        EXPECT_EQ(fs::status(run.Path() / "New_DICOM/IM1.dcm").permissions(), c.file);
    }
}

TEST_F(Save, LeftoversOfAKilledRunAreSweptAndNothingElse) {
    SliceFixture f;
    Import({Write(f, "IM1")});
    fs::create_directories(dir / "New_DICOM");
    // A leftover is known by its whole name: .quorvane-, 16 hexadecimal digits, a dash, a number
    // and .part. The names in the other list each miss some of this, the nearest by ending in
    // .partial.
    const std::vector<std::string> ours = {".quorvane-0123456789abcdef-0.part",
                                           ".quorvane-00000000ffffffff-17.part"};
    // A user's files, also those named as earlier builds named their temporaries.
    const std::vector<std::string> others = {".keep.1.2.part",
                                             ".IM1.dcm.4242.0.part",
                                             ".IM1.dcm.42x.0.part",
                                             "IM1.dcm.4242.0.part",
                                             ".notes.part",
                                             ".IM1.dcm.4242.0.partial",
                                             ".quorvane-0123456789abcdef-0.partial",
                                             "keep.dcm"};
    for (const auto& name : ours) test::WriteBytes(dir / "New_DICOM" / name, {1});
    for (const auto& name : others) test::WriteBytes(dir / "New_DICOM" / name, {2});
    // A link of a leftover's form is no leftover: it stays, and so does what it points to.
    test::WriteBytes(dir / "target", {3});
    fs::create_symlink(dir / "target", dir / "New_DICOM/.quorvane-0123456789abcdef-5.part");
    SaveNow();
    std::set<std::string> expected(others.begin(), others.end());
    // The new file and the link join the user's files; the two real leftovers must be gone from
    // the list.
    expected.insert({"IM1.dcm", ".quorvane-0123456789abcdef-5.part"});
    EXPECT_EQ(FilesIn(dir / "New_DICOM"), expected);
    EXPECT_EQ(test::ReadBytes(dir / "target"), std::vector<uint8_t>{3});
}

TEST_F(Save, FilesOfAnEarlierLongerSeriesAreNamedInANote) {
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        SliceFixture f;
        f.instance_number = std::to_string(i);
        files.push_back(Write(f, "IM" + std::to_string(i)));
    }
    Import(files);
    SaveNow();
    // The second import has two of the three files. The third output of the first save stays in
    // the folder, where it would look like part of the new series; hence the note, not a removal.
    Import({files[0], files[1]});
    const size_t before = form.MemoDICOM.Lines().size();
    SaveNow();
    const std::vector<std::string> lines = NewLines(before);
    ASSERT_GE(lines.size(), 2u);
    const std::string folder = (dir / "New_DICOM").string();
    EXPECT_EQ(lines[lines.size() - 2], "Note: " + folder + " also holds 1 file that this save did not write");
    // The two files it wrote over were the earlier save's series.
    EXPECT_EQ(lines.back(), "Wrote 2 files to " + folder + "; replaced series 57 of 2 files");
}

// The closing line of a save over files of several series names each series
// with its files, in the order of the files.
TEST_F(Save, TheReplacedSeriesAreNamedInTheOrderOfTheirFiles) {
    constexpr int kFiles = 64;  // enough for several removing threads
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        SliceFixture f;
        f.instance_number = std::to_string(i + 1);
        files.push_back(Write(f, "IM" + std::to_string(i)));
    }
    // New_DICOM holds files of three earlier series: 12 in the first places, then 8 and 9 alternating.
    for (int i = 0; i < kFiles; ++i) {
        SliceFixture old;
        // Places 0 to 11 are series 12; the other 52 alternate, 26 for each of 8 and 9. Sorting by
        // number would put 8 and 9 ahead of 12, so the expected line shows that the order of the
        // files counts.
        old.series_number = i < 12 ? "12" : (i % 2 == 0 ? "8" : "9");
        old.series_uid = "1.2.3.4." + *old.series_number;
        // These names are exactly those the save will use, so all 64 old files are replaced. Their
        // short UIDs do no harm, as they are not templates.
        Write(old, "New_DICOM/IM" + std::to_string(i) + ".dcm");
    }
    Import(files);
    const size_t before = form.MemoDICOM.Lines().size();
    SaveNow();
    const std::vector<std::string> lines = NewLines(before);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "Wrote 64 files to " + (dir / "New_DICOM").string() +
                  "; replaced series 12 of 12 files and series 8 of 26 files and series 9 of 26 files");
}

// The window's choices go through the command's steps: a folder of their
// own, and a value the templates cannot hold refused in the same words
// before anything is written.
TEST_F(Save, TheWindowWritesIntoItsChosenFolderAndRefusesWhatDoesNotFit) {
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        SliceFixture f;
        f.instance_number = std::to_string(i);
        // With an Image Type in the template the change can be made in place: the new text has 21
        // characters and the old one 22.
        f.image_type = "ORIGINAL\\PRIMARY\\AXIAL";
        files.push_back(Write(f, "IM" + std::to_string(i)));
    }
    Import(files);
    // The fixture has no Series Description. As a new file holds just its template's elements,
    // there is no place for this text.
    form.Labels.description = "Smoothed";
    try {
        SaveNow();
        ADD_FAILURE() << "a template without Series Description took one";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "nothing written: the series description \"Smoothed\" needs a Series Description in every "
                  "template to go into, and " +
                      files[0] + " has none (a new file holds only its template's elements)");
    }
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));

    // The same form goes on without a new import, so a refused save must leave the series usable.
    // The description has to be taken back, or the next save would be refused as well.
    form.Labels.description.reset();
    form.Labels.output_folder = "Smoothed";
    const size_t before = form.MemoDICOM.Lines().size();
    SaveNow();
    // The chosen name takes the place of New_DICOM beside the templates; it does not add a second
    // folder.
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
    EXPECT_EQ(FilesIn(dir / "Smoothed"), (std::set<std::string>{"IM0.dcm", "IM1.dcm"}));
    const std::vector<std::string> lines = NewLines(before);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Image Type: DERIVED\\PRIMARY\\AXIAL (was ORIGINAL\\PRIMARY\\AXIAL)"),
              lines.end());
    EXPECT_EQ(lines.back(), "Wrote 2 files to " + (dir / "Smoothed").string());
    // Output does not carry the Image Type, so the file is read through TDicom directly.
    TDicom written;
    written.GetFileInfo((dir / "Smoothed" / "IM0.dcm").string());
    EXPECT_EQ(written.ImageType, "DERIVED\\PRIMARY\\AXIAL");
}

}  // namespace
}  // namespace qv
