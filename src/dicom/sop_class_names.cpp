/*
 * Turns a storage class UID into a readable name when its objects hold no image, and into an empty
 * string otherwise. The lookup strips the common storage prefix, tries the rest against a table of
 * single classes, and then against a short list of family prefixes. The tables are constant and
 * nothing is kept between calls. An image class must stay out of both tables, because a non-empty
 * name is what marks a class as having no image.
 */
#include "dicom/sop_class_names.h"

#include <algorithm>
#include <iterator>

namespace qv::dicom {
namespace {

// The closing dot belongs to the prefix: it makes the remainder start at a whole UID component,
// which is how the suffixes in both tables are written.
constexpr std::string_view kStoragePrefix = "1.2.840.10008.5.1.4.1.1.";

// One row shape serves two kinds of match. In kNonImageClasses the suffix is the entire remainder
// of the UID; in kNonImageFamilies it is only the start of it and ends in a dot.
struct ClassName {
    std::string_view suffix;  // after the storage prefix
    std::string_view name;
};

// The standard's names of the storage classes without an image.
constexpr ClassName kNonImageClasses[] = {
    {"9.1.1", "12-lead ECG Waveform Storage"},
    {"9.1.2", "General ECG Waveform Storage"},
    {"9.1.3", "Ambulatory ECG Waveform Storage"},
    {"9.2.1", "Hemodynamic Waveform Storage"},
    {"9.3.1", "Cardiac Electrophysiology Waveform Storage"},
    {"9.4.1", "Basic Voice Audio Waveform Storage"},
    {"9.4.2", "General Audio Waveform Storage"},
    {"9.5.1", "Arterial Pulse Waveform Storage"},
    {"9.6.1", "Respiratory Waveform Storage"},
    {"9.6.2", "Multi-channel Respiratory Waveform Storage"},
    {"9.7.1", "Routine Scalp Electroencephalogram Waveform Storage"},
    {"9.7.2", "Electromyogram Waveform Storage"},
    {"9.7.3", "Electrooculogram Waveform Storage"},
    {"9.7.4", "Sleep Electroencephalogram Waveform Storage"},
    {"9.8.1", "Body Position Waveform Storage"},
    {"11.1", "Grayscale Softcopy Presentation State Storage"},
    {"11.2", "Color Softcopy Presentation State Storage"},
    {"11.3", "Pseudo-Color Softcopy Presentation State Storage"},
    {"11.4", "Blending Softcopy Presentation State Storage"},
    {"11.5", "XA/XRF Grayscale Softcopy Presentation State Storage"},
    {"11.6", "Grayscale Planar MPR Volumetric Presentation State Storage"},
    {"11.7", "Compositing Planar MPR Volumetric Presentation State Storage"},
    {"11.8", "Advanced Blending Presentation State Storage"},
    {"11.9", "Volume Rendering Volumetric Presentation State Storage"},
    {"11.10", "Segmented Volume Rendering Volumetric Presentation State Storage"},
    {"11.11", "Multiple Volume Rendering Volumetric Presentation State Storage"},
    {"66", "Raw Data Storage"},
    {"66.1", "Spatial Registration Storage"},
    {"66.2", "Spatial Fiducials Storage"},
    {"66.3", "Deformable Spatial Registration Storage"},
    {"66.5", "Surface Segmentation Storage"},
    {"66.6", "Tractography Results Storage"},
    {"67", "Real World Value Mapping Storage"},
    {"68.1", "Surface Scan Mesh Storage"},
    {"68.2", "Surface Scan Point Cloud Storage"},
    {"78.1", "Lensometry Measurements Storage"},
    {"78.2", "Autorefraction Measurements Storage"},
    {"78.3", "Keratometry Measurements Storage"},
    {"78.4", "Subjective Refraction Measurements Storage"},
    {"78.5", "Visual Acuity Measurements Storage"},
    {"78.6", "Spectacle Prescription Report Storage"},
    {"78.7", "Ophthalmic Axial Measurements Storage"},
    {"78.8", "Intraocular Lens Calculations Storage"},
    {"79.1", "Macular Grid Thickness and Volume Report Storage"},
    {"80.1", "Ophthalmic Visual Field Static Perimetry Measurements Storage"},
    {"88.11", "Basic Text SR Storage"},
    {"88.22", "Enhanced SR Storage"},
    {"88.33", "Comprehensive SR Storage"},
    {"88.34", "Comprehensive 3D SR Storage"},
    {"88.35", "Extensible SR Storage"},
    {"88.40", "Procedure Log Storage"},
    {"88.50", "Mammography CAD SR Storage"},
    {"88.59", "Key Object Selection Document Storage"},
    {"88.65", "Chest CAD SR Storage"},
    {"88.67", "X-Ray Radiation Dose SR Storage"},
    {"88.68", "Radiopharmaceutical Radiation Dose SR Storage"},
    {"88.69", "Colon CAD SR Storage"},
    {"88.70", "Implantation Plan SR Storage"},
    {"88.71", "Acquisition Context SR Storage"},
    {"88.72", "Simplified Adult Echo SR Storage"},
    {"88.73", "Patient Radiation Dose SR Storage"},
    {"88.74", "Planned Imaging Agent Administration SR Storage"},
    {"88.75", "Performed Imaging Agent Administration SR Storage"},
    {"88.76", "Enhanced X-Ray Radiation Dose SR Storage"},
    {"90.1", "Content Assessment Results Storage"},
    {"104.1", "Encapsulated PDF Storage"},
    {"104.2", "Encapsulated CDA Storage"},
    {"104.3", "Encapsulated STL Storage"},
    {"104.4", "Encapsulated OBJ Storage"},
    {"104.5", "Encapsulated MTL Storage"},
    {"200.1", "CT Defined Procedure Protocol Storage"},
    {"200.2", "CT Performed Procedure Protocol Storage"},
    {"200.3", "Protocol Approval Storage"},
    {"200.7", "XA Defined Procedure Protocol Storage"},
    {"200.8", "XA Performed Procedure Protocol Storage"},
    {"481.3", "RT Structure Set Storage"},
    {"481.4", "RT Beams Treatment Record Storage"},
    {"481.5", "RT Plan Storage"},
    {"481.6", "RT Brachy Treatment Record Storage"},
    {"481.7", "RT Treatment Summary Record Storage"},
    {"481.8", "RT Ion Plan Storage"},
    {"481.9", "RT Ion Beams Treatment Record Storage"},
    {"481.10", "RT Physician Intent Storage"},
    {"481.11", "RT Segment Annotation Storage"},
    {"481.12", "RT Radiation Set Storage"},
    {"481.13", "C-Arm Photon-Electron Radiation Storage"},
    {"481.14", "Tomotherapeutic Radiation Storage"},
    {"481.15", "Robotic-Arm Radiation Storage"},
    {"481.16", "RT Radiation Record Set Storage"},
    {"481.17", "RT Radiation Salvage Record Storage"},
    {"481.18", "Tomotherapeutic Radiation Record Storage"},
    {"481.19", "C-Arm Photon-Electron Radiation Record Storage"},
    {"481.20", "Robotic Radiation Record Storage"},
    {"481.21", "RT Radiation Set Delivery Instruction Storage"},
    {"481.22", "RT Treatment Preparation Storage"},
};

// Families whose every member holds no image, for a class newer than the
// table: waveforms, presentation states, structured reports, encapsulated
// documents and procedure protocols.
constexpr ClassName kNonImageFamilies[] = {
    {"9.", "Waveform Storage"},
    {"11.", "Presentation State Storage"},
    {"88.", "Structured Report Storage"},
    {"104.", "Encapsulated Document Storage"},
    {"200.", "Procedure Protocol Storage"},
};

}  // namespace

// The UID is compared exactly as given, so the caller has to remove any padding first. With a
// trailing NUL or space, the remainder 88.11 would miss its own row and get the family's name, and
// 66, which has no family, would give an empty result.
std::string NonImageClassName(std::string_view uid) {
    if (!uid.starts_with(kStoragePrefix)) return {};
    // A UID that is just the prefix leaves an empty suffix, which matches no row in either table
    // and so ends in the empty result.
    const std::string_view suffix = uid.substr(kStoragePrefix.size());
    // Equality, not a prefix test, keeps 11.1 apart from 11.10 and 11.11. The search is linear, so
    // rows may stand in any order, but a duplicate suffix would hide the later row.
    const auto named = std::find_if(std::begin(kNonImageClasses), std::end(kNonImageClasses),
                                    [&](const ClassName& c) { return c.suffix == suffix; });
    if (named != std::end(kNonImageClasses)) return std::string(named->name);
    // Reached only after the exact search fails, since 88.11 also begins with 88. and would
    // otherwise lose its own name. A remainder of 88.77 is in no row and gives Structured Report
    // Storage. The dot that ends each family suffix stops 110.1 from matching 11. and no family
    // suffix begins another, so their order does not matter.
    for (const ClassName& family : kNonImageFamilies)
        if (suffix.starts_with(family.suffix)) return std::string(family.name);
    // Groups that mix classes with and without images have no family row, so an unlisted member
    // such as 66.4, the segmentations, ends here and is not taken for a class without an image.
    return {};
}

}  // namespace qv::dicom
