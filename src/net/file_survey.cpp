/*
 * Reads a file's header through DCMTK and returns either its identity or a reason as text.
 * SurveyFile checks in order that the file opens, parses as DICOM, names a SOP class and instance
 * and has a known transfer syntax; the first check that fails gives the reason. StringOf fetches
 * the identifiers and returns an empty string for a missing one, which the later checks rely on.
 */
#include "net/file_survey.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdio>

#include "net/dcmtk_log.h"

namespace qv::net {
namespace {

// Values longer than this stay on disk while the header is read.
constexpr Uint32 kLargestValueRead = 4096;

std::string StringOf(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    if (item.findAndGetOFString(tag, value).bad()) return {};
    return std::string(value.c_str());
}

}  // namespace

std::variant<SendableFile, std::string> SurveyFile(const std::string& path) {
    SilenceDcmtkLog();
    // Opened once by hand so that a missing or forbidden file gets its own reason instead of being
    // called not DICOM.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        return std::string("cannot be read");
    }
    DcmFileFormat file;
    const OFCondition read =
        file.loadFile(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange, kLargestValueRead, ERM_autoDetect);
    if (read.bad()) return std::string("not a DICOM file (") + read.text() + ")";
    DcmDataset& dataset = *file.getDataset();
    SendableFile sendable;
    sendable.sop_class = StringOf(dataset, DCM_SOPClassUID);
    sendable.sop_instance = StringOf(dataset, DCM_SOPInstanceUID);
    // The dataset's own UIDs come first; those of the meta header stand in only where the dataset
    // gives none.
    if (sendable.sop_class.empty())
        sendable.sop_class = StringOf(*file.getMetaInfo(), DCM_MediaStorageSOPClassUID);
    if (sendable.sop_instance.empty())
        sendable.sop_instance = StringOf(*file.getMetaInfo(), DCM_MediaStorageSOPInstanceUID);
    if (sendable.sop_class.empty()) return std::string("not a DICOM file (it names no SOP Class UID)");
    if (sendable.sop_instance.empty()) return std::string("it names no SOP Instance UID");
    const DcmXfer syntax(dataset.getOriginalXfer());
    if (syntax.getXfer() == EXS_Unknown) return std::string("its transfer syntax is unknown");
    sendable.transfer_syntax = syntax.getXferID();
    return sendable;
}

}  // namespace qv::net
