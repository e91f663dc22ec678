// How a command ends on an error: one line on stderr behind the command's
// name, and its exit status.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace qv::cli {

// Says a message as the command's error line.
using ErrorLine = std::function<void(const std::string& message)>;

// The plain error line: stdout flushed (so that what it holds comes first),
// then "PROGRAM: MESSAGE" on stderr.
ErrorLine ErrorLineOf(const std::string& program);

// Runs `body` and returns its status; what it throws is said with `say` and
// ends it: a UsageError with status 2 and the usage after it on stderr, a
// PACS target at fault (net::TargetError) with 2, anything else with 1 ("Out
// of memory" for an allocation that failed).
int WithErrorsReported(const ErrorLine& say, const std::function<void(std::FILE*)>& print_usage,
                       const std::function<int()>& body);

}  // namespace qv::cli
