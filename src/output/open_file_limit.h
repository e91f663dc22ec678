// The number of files a process may hold open: a run holds one or two
// descriptors per New_DICOM folder (its lock) from the import to the end of
// the save, so a study of many folders needs more than the usual soft limit.
#pragma once

namespace qv::convert {

// Raises the soft limit of open files to the hard one. Call once at the
// start of a program; where it cannot, the limit stays as it was.
void RaiseOpenFileLimit();

}  // namespace qv::convert
