// The application object: runs a handler and, when it raises, shows the
// error's message (a message box in the window, a line on stderr on the
// command line); the program then goes on.
#pragma once

#include <functional>
#include <string>

namespace qv {

class TApplication {
public:
    // How an error message is shown; the default prints it on stderr.
    std::function<void(const std::string& message)> OnShowException;

    // Runs handler; an escaping error is shown and false returned.
    bool Run(const std::function<void()>& handler);
    void ShowException(const std::string& message);
    // The message of the exception being handled, for catch blocks.
    static std::string CurrentExceptionMessage();
};

TApplication& Application();

}  // namespace qv
