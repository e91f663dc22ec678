/*
 * Turns an exception that escapes a handler into a shown message and a false result, so the caller
 * can carry on.
 */
#include "ui/application.h"

#include <cstdio>
#include <exception>
#include <new>

namespace qv {

std::string TApplication::CurrentExceptionMessage() {
    try {
        // Rethrows the exception being handled to sort it by type; with none active, this would
        // end the program.
        throw;
    } catch (const std::bad_alloc&) {
        // Must precede std::exception, the base class of bad_alloc.
        return "Out of memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "";  // not of the error family: shown with an empty message
    }
}

bool TApplication::Run(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (...) {
        ShowException(CurrentExceptionMessage());
        return false;
    }
}

void TApplication::ShowException(const std::string& message) {
    if (OnShowException) {
        OnShowException(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

TApplication& Application() {
    static TApplication application;
    return application;
}

}  // namespace qv
