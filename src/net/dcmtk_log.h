// DCMTK logs to stderr by itself; here its lines would only repeat, in its
// own words, what a result or an error already says.
#pragma once

namespace qv::net {

// Turns DCMTK's log off, once, before any DCMTK call that may log.
void SilenceDcmtkLog();

}  // namespace qv::net
