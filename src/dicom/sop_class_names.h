// Storage SOP classes whose objects hold no image: waveforms, structured
// reports, presentation states, RT plans and records, raw data, registrations,
// encapsulated documents. A file of one of them among a series' files is only
// left out, whatever its elements say.
#pragma once

#include <string>
#include <string_view>

namespace qv::dicom {

// The class's name ("12-lead ECG Waveform Storage", or the family's, such as
// "Structured Report Storage", for one not named here) when uid names a class
// of objects without an image; empty otherwise (images, segmentations and
// classes not known here).
std::string NonImageClassName(std::string_view uid);

}  // namespace qv::dicom
