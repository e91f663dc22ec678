/*
 * Runs a command's body and turns an exception leaving it into a printed line and an exit status.
 * The handlers go from the specific types to std::exception, which has to stay last because it
 * would also take std::bad_alloc.
 */
#include "cli/command_errors.h"

#include <exception>
#include <new>

#include "cli/argument_reader.h"
#include "cli/terminal_text.h"
#include "net/pacs_target.h"

namespace qv::cli {

ErrorLine ErrorLineOf(const std::string& program) {
    // The name is captured by value, so the returned function may outlive the caller's string.
    return [program](const std::string& message) {
        std::fflush(stdout);
        PutLine(program + ": " + message, stderr);
    };
}

int WithErrorsReported(const ErrorLine& say, const std::function<void(std::FILE*)>& print_usage,
                       const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError& error) {
        say(error.what());
        print_usage(stderr);
        return 2;
    } catch (const net::TargetError& error) {
        say(error.what());
        return 2;
    } catch (const std::bad_alloc&) {
        say("Out of memory");
        return 1;
    } catch (const std::exception& error) {
        say(error.what());
        return 1;
    }
}

}  // namespace qv::cli
