// The same job as `quorvane convert --nifti FILE FOLDER`, written plainly on
// DCMTK and niftilib, for the benchmark: each DICOM file (ordered by Instance
// Number) is loaded, gets the NIfTI slice's values with its rescale undone as
// its Pixel Data, a new Series Number, Series and SOP Instance UIDs and
// "Converted" as Protocol Name, and is saved to FOLDER/New_DICOM.
//
// usage: dcmtk_convert --nifti FILE FOLDER [--series-number N]
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <nifti2_io.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "dcmtk_convert: %s\n", message.c_str());
    std::exit(1);
}

// The volume as floats in NIfTI order (i fastest), with the file's scaling applied.
std::vector<float> ScaledVolume(nifti_image* image) {
    const size_t count = static_cast<size_t>(image->nvox);
    std::vector<float> values(count);
    const double slope = image->scl_slope == 0 ? 1.0 : image->scl_slope;
    const double intercept = image->scl_slope == 0 ? 0.0 : image->scl_inter;
    const auto scale = [&](auto* data) {
        for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(data[i] * slope + intercept);
    };
    switch (image->datatype) {
        case NIFTI_TYPE_INT16:
            scale(static_cast<const int16_t*>(image->data));
            break;
        case NIFTI_TYPE_UINT16:
            scale(static_cast<const uint16_t*>(image->data));
            break;
        case NIFTI_TYPE_FLOAT32:
            scale(static_cast<const float*>(image->data));
            break;
        case NIFTI_TYPE_FLOAT64:
            scale(static_cast<const double*>(image->data));
            break;
        case NIFTI_TYPE_UINT8:
            scale(static_cast<const uint8_t*>(image->data));
            break;
        default:
            Fail("NIfTI data type not handled: " + std::to_string(image->datatype));
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::string nifti_path, folder;
    long series_number = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--nifti" && i + 1 < argc)
            nifti_path = argv[++i];
        else if (arg == "--series-number" && i + 1 < argc)
            series_number = std::atol(argv[++i]);
        else
            folder = arg;
    }
    if (nifti_path.empty() || folder.empty())
        Fail("usage: dcmtk_convert --nifti FILE FOLDER [--series-number N]");

    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);  // reading up to the pixels is meant
    nifti_image* image = nifti_image_read(nifti_path.c_str(), 1);
    if (!image || !image->data) Fail("cannot read " + nifti_path);
    const size_t nx = static_cast<size_t>(image->nx), ny = static_cast<size_t>(image->ny);
    const std::vector<float> volume = ScaledVolume(image);
    nifti_image_free(image);

    // The series' files by Instance Number, read up to the pixels.
    std::vector<std::pair<long, fs::path>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        DcmFileFormat header;
        if (header
                .loadFileUntilTag(entry.path().c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                  ERM_autoDetect, DCM_PixelData)
                .bad())
            continue;
        Sint32 instance = 0;
        header.getDataset()->findAndGetSint32(DCM_InstanceNumber, instance);
        if (series_number == 0) {
            Sint32 number = 0;
            header.getDataset()->findAndGetSint32(DCM_SeriesNumber, number);
            series_number = 50 + number;
        }
        files.emplace_back(instance, entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.size() * nx * ny != volume.size()) Fail("the NIfTI and DICOM sizes differ");

    char series_uid[100];
    dcmGenerateUniqueIdentifier(series_uid, SITE_SERIES_UID_ROOT);
    const fs::path out = fs::path(folder) / "New_DICOM";
    fs::create_directories(out);
    const std::string series_text = std::to_string(series_number);
    std::vector<Uint16> stored(nx * ny);
    for (size_t s = 0; s < files.size(); ++s) {
        const fs::path& path = files[s].second;
        DcmFileFormat file;
        if (file.loadFile(path.c_str()).bad()) Fail("cannot read " + path.string());
        DcmDataset* data = file.getDataset();
        Float64 slope = 1, intercept = 0;
        data->findAndGetFloat64(DCM_RescaleSlope, slope);
        data->findAndGetFloat64(DCM_RescaleIntercept, intercept);
        Uint16 representation = 0, rows = 0, columns = 0;
        data->findAndGetUint16(DCM_PixelRepresentation, representation);
        data->findAndGetUint16(DCM_Rows, rows);
        data->findAndGetUint16(DCM_Columns, columns);
        if (rows != ny || columns != nx) Fail(path.string() + ": image size differs from the NIfTI's");
        const double low = representation ? -32768 : 0, high = representation ? 32767 : 65535;
        // Row r of the DICOM image is NIfTI row ny - 1 - r.
        const float* slice = volume.data() + s * nx * ny;
        for (size_t r = 0; r < ny; ++r) {
            const float* row = slice + (ny - 1 - r) * nx;
            for (size_t c = 0; c < nx; ++c) {
                const double value = std::clamp(std::rint((row[c] - intercept) / slope), low, high);
                stored[r * nx + c] = static_cast<Uint16>(static_cast<int32_t>(value));
            }
        }
        data->putAndInsertUint16Array(DCM_PixelData, stored.data(),
                                      static_cast<unsigned long>(stored.size()));
        char sop_uid[100];
        dcmGenerateUniqueIdentifier(sop_uid, SITE_INSTANCE_UID_ROOT);
        data->putAndInsertString(DCM_SeriesNumber, series_text.c_str());
        data->putAndInsertString(DCM_SeriesInstanceUID, series_uid);
        data->putAndInsertString(DCM_SOPInstanceUID, sop_uid);
        data->putAndInsertString(DCM_ProtocolName, "Converted");
        std::string name = path.filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".dcm") name += ".dcm";
        const fs::path temporary = out / (name + ".part");
        // The file meta's SOP Instance UID follows the dataset's on saving.
        if (file.saveFile(temporary.c_str(), EXS_Unknown).bad()) Fail("cannot write " + temporary.string());
        fs::rename(temporary, out / name);
    }
    return 0;
}
