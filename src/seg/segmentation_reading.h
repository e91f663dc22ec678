// How a program tells a Segmentation object among DICOM files and reads it.
// Reading stands on the DICOM toolkit (seg_reader.cpp), which a program that
// reads segmentations installs at start (UseToolkitReader). The light command
// line installs none and never loads the toolkit: it hands every command that
// meets a file MayBeSegmentationFile names to the full program before it
// starts, so that its window model and `info` meet none.
#pragma once

#include <string>

#include "seg/seg_reader.h"

namespace qv::seg {

// Whether the first bytes of the file name the Segmentation Storage class, as
// those of every segmentation do (and those of few other files); read without
// the toolkit. A file that cannot be read, or is no regular file, does not.
bool MayBeSegmentationFile(const std::string& path);

using SegmentationTest = bool (*)(const std::string& path);
using SegmentationRead = Segmentation (*)(const std::string& path);
void InstallSegmentationReader(SegmentationTest test, SegmentationRead read);

// By the installed reader. Without one, a file MayBeSegmentationFile names is
// taken for a segmentation, and reading it raises std::runtime_error (one
// line): this program cannot read it.
bool IsSegmentation(const std::string& path);
Segmentation LoadSegmentation(const std::string& path);

}  // namespace qv::seg
