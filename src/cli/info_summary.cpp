/*
 * Builds the text that describes one file: values from the record already read, then a verdict on
 * its use in a conversion, then byte offsets on request. The verdict and one of the offsets open
 * the file again, and their read errors become part of the text instead of leaving InfoSummary.
 * Text from the file passes through the terminal text functions before it is added.
 */
#include "cli/info_summary.h"

#include <charconv>
#include <cstdint>

#include "cli/terminal_text.h"
#include "dicom/file_bytes.h"
#include "series/file_layout.h"
#include "series/native_template.h"
#include "series/series_import.h"

namespace qv::cli {
namespace {

// An empty value is shown as "(none)", so that no line ends after its colon.
std::string Text(const std::string& latin1) {
    return latin1.empty() ? "(none)" : TerminalTextLatin1(latin1);
}

// What the series import decides for the file on its own: a file is then
// still left out when its image size is not the one most files of the
// series hold.
std::string ConversionUse(const TDicom& record, const std::string& path) {
    // A std::exception from the reads below becomes a "skipped" verdict, so one unreadable file
    // still gets its full summary.
    try {
        dicom::FileBytes file(path);
        const convert::FileMeta meta =
            record.IsDicom || record.HasMetaHeader ? convert::ReadFileMeta(file) : convert::FileMeta{};
        // An empty reason means that nothing speaks against the file; the steps below rely on
        // that.
        std::string reason = convert::UnreadableReason(record, meta, file.Length());
        // A compressed template is used as the native file it stands for.
        if (convert::IsReadAsNative(record, meta, reason)) {
            // Replaces the first reason with the verdict on the native template. If that one is
            // not empty either, control falls through to the "skipped" return below with the new
            // reason.
            reason =
                convert::UnreadableReason(convert::ReadNativeTemplate(record, meta, file, nullptr, true));
            if (reason.empty())
                return "used as a template (" + convert::SyntaxName(meta.transfer_syntax) +
                       "; the new files are written uncompressed)";
        }
        if (!reason.empty()) return "skipped (" + TerminalText(reason) + ")";
    } catch (const std::exception& error) {
        return "skipped (cannot be read: " + TerminalText(error.what()) + ")";
    }
    return "used as a template";
}

// Zero or less stands for a value that is absent, which is why callers pass 0 for one they cannot
// find.
std::string Offset(int64_t offset) {
    return offset > 0 ? std::to_string(offset) : "not in the file";
}

// The file meta group's copy of the SOP Instance UID.
std::string MetaUidOffset(const TDicom& record, const std::string& path) {
    if (!record.HasMetaHeader) return Offset(0);
    try {
        dicom::FileBytes file(path);
        const convert::FileMeta meta = convert::ReadFileMeta(file);
        return Offset(
            meta.media_storage_sop_instance_uid.Present() ? meta.media_storage_sop_instance_uid.offset : 0);
    } catch (const std::exception&) {
        // A failed read looks the same as a missing value here.
        return Offset(0);
    }
}

}  // namespace

// to_chars writes no terminating zero, so the length comes from result.ptr. A float needs its own
// function: 0.1f gives "0.1" here, but widened to double it would give "0.10000000149011612".
std::string FloatText(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308", so
// 32 always suffice and the error code needs no check.
std::string DoubleText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string InfoSummary(const TDicom& record, const std::string& path, bool offsets,
                        const std::string* error) {
    const auto& p = record.ImagePositionPatient;
    const bool positioned = !p[0].empty() || !p[1].empty() || !p[2].empty();
    std::string out;
    auto line = [&out](const std::string& name, const std::string& value) {
        out += name + ": " + value + "\n";
    };
    line("File", TerminalText(path));
    line("Modality", Text(record.Modality));
    line("Series Number", std::to_string(record.SeriesNumber));
    line("Series Description", Text(record.SeriesDescription));
    line("Instance Number", std::to_string(record.InstanceNumber));
    line("Size", std::to_string(record.Rows) + " rows x " + std::to_string(record.Columns) + " columns");
    line("Bits Stored", std::to_string(record.BitsStored));
    // The slope the file holds, also when the reader takes it as 1.
    line("Rescale Slope", record.RescaleSlopeIsZero ? "0" : DoubleText(record.RescaleSlope));
    line("Rescale Intercept", DoubleText(record.RescaleIntercept));
    // One component is enough to show the position, with gaps marked: "1.5" and two empty ones
    // print as 1.5\(none)\(none). With all three empty, a single "(none)" stands for the whole.
    line("Image Position", positioned ? Text(p[0]) + "\\" + Text(p[1]) + "\\" + Text(p[2]) : "(none)");
    // With an error given, the verdict is settled and ConversionUse does not open the file.
    line("Conversion",
         error ? "refuses the series (" + TerminalText(*error) + ")" : ConversionUse(record, path));
    // Five of the offsets come from the record; the media storage one is not taken from it and
    // costs another read of the file.
    if (offsets) {
        line("Offset of Series Number", Offset(record.SeriesNumberPos));
        line("Offset of Series Instance UID", Offset(record.SeriesInstanceUIDPos));
        line("Offset of Protocol Name", Offset(record.ProtocolNamePos));
        line("Offset of SOP Instance UID", Offset(record.SOPInstanceUIDPos));
        line("Offset of Media Storage SOP Instance UID", MetaUidOffset(record, path));
        line("Offset of Pixel Data", Offset(record.PixelDataPos));
    }
    return out;
}

}  // namespace qv::cli
