// A send's report on the console, shared by send, seg --send and convert
// --send: the files to the PACS on DCMTK's network library.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/network_options.h"

namespace qv::cli {

// Sends the files, printing one line per file not stored ("Not sent: PATH
// (reason)") or stored with a warning, on stderr behind `program`, and last
// "Sent N of M files to AE@HOST:PORT" on stdout. Returns the number of files
// not stored. Throws net::AssociationError when no association opens.
size_t SendAndReport(const NetworkSettings& settings, const std::vector<std::string>& files,
                     const std::string& program);

}  // namespace qv::cli
