// The conversion's steps, shared by the window and the command line so that
// the two cannot drift apart: the import of a series (the survey, the order
// by Instance Number, the choice of one volume, the reading of its images),
// and the save (the templates' survey, the new UIDs, the writing). Memo lines
// and progress go to a sink; a refusal is thrown. What a driver keeps (the
// window's volumes) and how it checks memory stays with the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pipeline/series_labels.h"
#include "pipeline/series_writer.h"
#include "series/placement.h"
#include "series/series_import.h"
#include "series/series_volumes.h"
#include "series/template_copy.h"

namespace qv {
class NiftiReader;
}

namespace qv::convert {

// Where the steps' memo lines and progress go.
class PipelineSink {
public:
    virtual ~PipelineSink() = default;
    virtual void Line(const std::string& line) = 0;
    // A line that also calls for the user's attention (values clipped, not a
    // number or infinite); a memo shows it as a line.
    virtual void Warning(const std::string& line) { Line(line); }
    virtual void ProgressMax(int32_t max) = 0;
    virtual void Progress(int32_t position) = 0;
};

// The memo lines of an opened NIfTI file before its voxels are read: its size,
// the header block read, the data size (two bytes a voxel whatever the type)
// and the matrix.
std::vector<std::string> NiftiOpenLines(const NiftiReader& reader);

// "Open NifTI" of one volume: volume `chosen` (from 1) of the reader's file,
// for the reads to come; with none chosen (0), the first, which the window
// shows but does not save. Refuses a volume the file does not hold. Returns
// the memo line of a chosen volume of a 4-D file, else the empty text.
std::string ChooseOneNiftiVolume(NiftiReader& reader, int32_t chosen);

// The first pass of an import: what the chosen files hold, in the order they
// go into the volume, and which volume each belongs to (series_volumes.h
// says how volumes are found). Throws for a Total Volume below 1, a file that
// cannot be read, and a padding the files cannot supply; nothing is shown yet.
struct ImportPlan {
    SeriesSurvey survey;
    std::vector<const AcceptedFile*> ordered;  // into survey.accepted
    int32_t target = 1;
    int32_t total = 1;
    int32_t count = 0;         // accepted files
    int32_t slices = 0;        // of each volume: count / total
    PositionGroups positions;  // of the ordered files
    VolumeAssignment volumes;  // per place of `ordered`
    // ReadImport reads every volume, one after another (volume v's slice s is
    // the series' slice v * slices + s), rather than the target volume.
    bool all_volumes = false;
};
// Without keep_whole_records the templates' copies keep only the compact part
// of their records (a command that writes thousands of files needs no more).
ImportPlan PlanImport(const std::vector<std::string>& files, int32_t target, int32_t total, TDicom*& work,
                      TComponent* owner, bool keep_whole_records = true);
// Takes the planned files as `total` volumes again, of which `target` is chosen.
void ChooseVolumes(ImportPlan& plan, int32_t target, int32_t total);
// What the plan found of the series' volumes, for the refusals' advice.
SeriesVolumeCounts VolumeCounts(const ImportPlan& plan);

// What the second pass leaves: per slice, its template's path (empty when
// none), the copy kept of it and its Instance Number, and the geometry of the
// series' grid (of every volume read, one after another).
struct ImportedSeries {
    std::vector<std::string> slice_files;
    std::vector<TemplateCopy> templates;
    std::vector<int32_t> instance_numbers;
    DicomGrid grid;
};

// Takes one slice's image: its plan.survey.geometry rows x columns samples
// as the file stores them (valid during the call) and how they become values
// (RescaledSamplesIntoSlice).
using SliceSamplesSink =
    std::function<void(int32_t slice, std::span<const uint8_t> samples, const SampleRescale& rescale)>;

// The second pass: the survey's lines, the matrix lines (the sizes the driver
// now shows, matrix_x and matrix_y), then the files of the chosen volume in
// order, each image handed to samples_to with its slice. A template that
// changed since the survey is read again. Without samples_to the images are
// not read (the values will come from elsewhere); a template changed since is
// then read again all the same, to report it. The kept copies of the
// templates move from the plan into the series, none copied.
ImportedSeries ReadImport(ImportPlan& plan, int32_t matrix_x, int32_t matrix_y, PipelineSink& sink,
                          const SliceSamplesSink& samples_to, TDicom*& work, TComponent* owner);

// Lets the files of a plan go once ReadImport has read them (their paths,
// what is left of their copies, the order by Instance Number): a command
// that only saves keeps the counts, volumes and geometry of the plan alone.
void ReleasePlannedFiles(ImportPlan& plan);

// What a save needs besides the values.
struct SaveRequest {
    std::string uid_root;
    std::string stamp;  // date and time of the new UIDs
    int32_t series_number = 0;
    SliceFrame frame;
    uint64_t seed = 0;
    const std::vector<std::string>* slice_files = nullptr;
    const std::vector<TemplateCopy>* templates = nullptr;  // may be empty or null: read from the files
    bool exact = false;                           // write nothing unless every voxel is stored exactly
    SeriesLabels labels;                          // Image Type, description, window and output folder
    std::vector<std::string>* written = nullptr;  // if given, the new files' paths once they are in place
    // The order in which the slices' values are asked for and their files
    // written (every slice once); null: slice after slice. The memo says the
    // slices in their own order all the same.
    const std::vector<int32_t>* write_order = nullptr;
    bool flush_to_disk = true;  // the files on disk before the save reports them (off: --no-sync)
    // What the save leaves out of the volume (--allow-partial): said after
    // the Values line, which is then a warning. Empty: nothing.
    std::string not_written;
};

// Writes one new file per slice, values_of(slice) giving the slice's values,
// as a whole or not at all. A template that is no longer the file imported is
// reported and nothing is written. Throws with the count of the files that
// could not be made, or, with request.exact, of the voxels that would not be
// stored exactly. Once the files are in place, one line ("Values: ...") says
// what became of the values, as a warning when any was clipped, not a
// number or infinite, or when request.not_written says what was left out.
// (Rounding to the nearest step moves no value by more than half a step, so
// rounding alone is said, not warned of.)
void SaveSeries(const SaveRequest& request, PipelineSink& sink,
                const std::function<SliceValues(int32_t slice)>& values_of, TDicom*& work, TComponent* owner);

inline constexpr const char* kTemplateChanged =
    "it has changed since the series was opened; open the series again";

}  // namespace qv::convert
