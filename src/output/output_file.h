// Where the new files of a series go, and putting them there as a whole: every
// file is written under a temporary name first, and only when all are written
// do they take their places, together; a run that fails or is interrupted
// before then leaves every New_DICOM as it was.
#pragma once

#include "output/folder_locks.h"
#include "output/output_batch.h"
#include "output/output_names.h"
