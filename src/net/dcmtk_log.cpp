/*
 * Switches DCMTK's logger off once per process, even with callers on several threads, and cuts a
 * message at its first newline; a null text gives an empty line.
 */
#include "net/dcmtk_log.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <mutex>

namespace qv::net {

void SilenceDcmtkLog() {
    static std::once_flag once;
    std::call_once(once, [] { OFLog::configure(OFLogger::OFF_LOG_LEVEL); });
}

std::string FirstLine(const char* text) {
    std::string line = text ? text : "";
    if (const size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line;
}

}  // namespace qv::net
