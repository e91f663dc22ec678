// The folders quorvane send reads from, held against a conversion that
// would replace a series in them while it is being sent (which would send
// part of each).
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

class SendFolderHolds {
public:
    // Takes a shared hold on each folder argument and on the folder of each
    // file argument. Throws, with one line, when a conversion holds one of
    // them (it holds its New_DICOM exclusively while it runs) or one holds
    // the journal of a save that a killed run left half done.
    explicit SendFolderHolds(const std::vector<std::string>& arguments);
    ~SendFolderHolds();
    SendFolderHolds(const SendFolderHolds&) = delete;
    SendFolderHolds& operator=(const SendFolderHolds&) = delete;

private:
    std::vector<int> fds_;
};

}  // namespace qv::cli
