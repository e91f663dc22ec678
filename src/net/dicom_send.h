// Sending DICOM files to a PACS (C-STORE) and checking a connection (C-ECHO),
// on DCMTK's network library. Each file goes in its own transfer syntax where
// the PACS takes it, else in Explicit or Implicit VR Little Endian; a file
// counts as stored only when the PACS's response status says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/pacs_target.h"

namespace qv::net {

enum class SendOutcome {
    kStored,             // status 0000
    kStoredWithWarning,  // status B000, B006 or B007: stored, with the PACS's remark
    kNotSent,            // refused by the PACS, not DICOM, or never sent
};

struct FileResult {
    std::string path;
    SendOutcome outcome = SendOutcome::kNotSent;
    std::string reason;  // why not sent, or the warning; empty when stored
};

// What a caller sees of a send as it goes (for progress).
class SendSink {
public:
    virtual ~SendSink() = default;
    virtual void FileDone(const FileResult& result, size_t done, size_t total) = 0;
};

// Refused before any file is sent: the PACS could not be reached, refused
// the association, or the TLS files could not be used. One line.
class AssociationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends each file in order, one result per file in the same order. A file
// that is not DICOM or that the PACS refuses is a kNotSent result and the
// others still go; an association lost on the way is opened again. Throws
// AssociationError when no association can be opened at all.
std::vector<FileResult> SendFiles(const PacsTarget& target, const std::vector<std::string>& files,
                                  const AssociationOptions& options, SendSink* sink = nullptr);

bool IsStored(const FileResult& result);

// Opens an association, asks for an echo and releases it. Throws
// AssociationError, or std::runtime_error when the echo fails.
void Echo(const PacsTarget& target, const AssociationOptions& options);

}  // namespace qv::net
