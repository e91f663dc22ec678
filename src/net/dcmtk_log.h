// DCMTK logs to stderr by itself; here its lines would only repeat, in its
// own words, what a result or an error already says.
#pragma once

#include <string>

namespace qv::net {

// Turns DCMTK's log off, once, before any DCMTK call that may log.
void SilenceDcmtkLog();

// The first line of a DCMTK text (a condition's may run on over several).
std::string FirstLine(const char* text);

}  // namespace qv::net
