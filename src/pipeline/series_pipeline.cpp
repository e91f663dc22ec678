#include "pipeline/series_pipeline.h"

#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

#include "nifti/nifti_reader.h"
#include "output/output_file.h"
#include "pipeline/replaced_series.h"
#include "ui/runtime.h"

namespace qv::convert {

std::vector<std::string> NiftiOpenLines(const NiftiReader& reader) {
    const NiftiHeader& header = reader.Header();
    return {"file size  :" + IntToStr(reader.FileSize()),
            // The header block read (352 bytes for NIfTI-1); extension bytes
            // between it and the voxels are skipped, not counted.
            "header size:" + IntToStr(header.header_block),
            "data size  :" + IntToStr(2 * int64_t{header.columns} * header.rows * header.slices),
            "Matrix X:" + IntToStr(header.columns), "Matrix Y:" + IntToStr(header.rows),
            "Matrix Z:" + IntToStr(header.slices)};
}

std::string ChooseOneNiftiVolume(NiftiReader& reader, int32_t chosen) {
    const int32_t volumes = reader.Header().volumes;
    if (chosen == 0) return {};
    if (std::string problem = NiftiVolumeRangeProblem(reader.Path(), volumes, chosen); !problem.empty())
        throw std::runtime_error(problem);
    reader.SelectVolumes({chosen - 1, 1});
    return NiftiVolumeLine(volumes, chosen - 1, 1);
}

ImportPlan PlanImport(const std::vector<std::string>& files, int32_t target, int32_t total, TDicom*& work,
                      TComponent* owner, bool keep_whole_records) {
    if (total < 1) throw EConvertError("Total Volume must be 1 or more, not " + IntToStr(total));
    ImportPlan plan;
    plan.survey = SurveySeries(files, work, owner, keep_whole_records);
    plan.ordered = OrderedByInstanceNumber(plan.survey.accepted);
    plan.count = static_cast<int32_t>(plan.survey.accepted.size());
    plan.positions = GroupByPosition(plan.ordered);
    ChooseVolumes(plan, target, total);
    return plan;
}

SeriesVolumeCounts VolumeCounts(const ImportPlan& plan) {
    return {plan.count, plan.positions.per_position, plan.total, false, false};
}

void ChooseVolumes(ImportPlan& plan, int32_t target, int32_t total) {
    if (total < 1) throw EConvertError("Total Volume must be 1 or more, not " + IntToStr(total));
    plan.target = target;
    plan.total = total;
    plan.volumes = AssignVolumes(plan.positions, plan.count, total);
    plan.slices = plan.volumes.slices;
    if (plan.count > 0) {
        if (std::string problem = PaddingProblem(plan.survey.source, plan.survey.geometry, plan.slices);
            !problem.empty())
            throw std::runtime_error(problem);
    }
}

ImportedSeries ReadImport(ImportPlan& plan, int32_t matrix_x, int32_t matrix_y, PipelineSink& sink,
                          const SliceSamplesSink& samples_to, TDicom*& work, TComponent* owner) {
    const SeriesGeometry& geometry = plan.survey.geometry;
    const int32_t volumes_read = plan.all_volumes ? plan.total : 1;
    const auto slices = static_cast<size_t>(plan.slices) * static_cast<size_t>(volumes_read);
    ImportedSeries series;
    series.slice_files.assign(slices, std::string());
    series.templates.resize(slices);
    series.instance_numbers.assign(slices, 0);
    for (const std::string& line : plan.survey.lines) sink.Line(line);
    series.grid = DicomGrid{geometry.rows, geometry.columns, {}, {}};
    series.grid.slices.resize(slices);
    sink.Line("Matrix X:" + IntToStr(matrix_x));
    sink.Line("Matrix Y:" + IntToStr(matrix_y));
    sink.Line("Matrix Z:" + IntToStr(plan.slices));

    dicom::ByteBuffer samples;  // one file's samples at a time
    // The bar walks every place, read or passed over.
    sink.ProgressMax(plan.count);
    for (int32_t place = 0; place < plan.count; ++place) {
        sink.Progress(place);
        const VolumeSlot slot = plan.volumes.places[static_cast<size_t>(place)];
        if (!plan.all_volumes && slot.volume != plan.target - 1) continue;
        const std::optional<int32_t> slice =
            slot.slice < 0 ? -1 : slot.slice + (plan.all_volumes ? slot.volume * plan.slices : 0);
        // The plan's own file, whose kept copy moves into the series.
        AcceptedFile& file = plan.survey.accepted[static_cast<size_t>(
            plan.ordered[static_cast<size_t>(place)] - plan.survey.accepted.data())];
        const std::string& path = file.path;
        if (*slice < 0) {
            sink.Line(SkippedLine(path, IntToStr(plan.count) + " files do not fill " + IntToStr(plan.total) +
                                            " volumes evenly"));
            continue;
        }
        sink.Line(IntToStr(place + 1));
        const auto at = static_cast<size_t>(*slice);
        series.instance_numbers[at] = file.instance_number;
        // The survey's read gave the header; only the samples are read now,
        // from the file as surveyed.
        std::string problem;
        const bool kept = samples_to ? file.copy.ReadSamples(samples, &problem) : file.copy.Unchanged();
        if (!problem.empty()) {  // a compressed frame its codec refuses: the file is left out
            sink.Line(SkippedLine(path, problem));
            // and its slice is a hole of the series, as a file the survey left out.
            const SlicePlace* where = file.copy.record.Place();
            plan.survey.skipped_slices.push_back(
                {path, problem, file.instance_number, where ? where->geometry : std::nullopt});
            continue;
        }
        if (kept) {
            if (samples_to) samples_to(*slice, samples, RescaleOf(file.copy.record.Compact()));
            series.slice_files[at] = path;
            NoteSliceGeometry(series.grid, *slice, *file.copy.record.Place(), path);
            file.copy.record.DropPlace();  // the grid holds it from here
            series.templates[at] = std::move(file.copy);
            continue;
        }
        // Changed since the survey: read again whole, and written later from the file.
        WorkRecord record(work, owner);
        dicom::ByteBuffer image;
        LoadFile(*record, path, &image);
        std::span<const uint8_t> image_samples;
        const std::string reason = ImageSamples(*record, image, geometry, image_samples);
        if (!reason.empty()) {
            sink.Line(SkippedLine(path, reason));
            continue;
        }
        if (samples_to) samples_to(*slice, image_samples, RescaleOf(*record));
        series.slice_files[at] = path;
        NoteSliceGeometry(series.grid, *slice, *record, path);
    }
    return series;
}

void ReleasePlannedFiles(ImportPlan& plan) {
    std::vector<const AcceptedFile*>().swap(plan.ordered);
    std::vector<AcceptedFile>().swap(plan.survey.accepted);
}

namespace {

std::string InexactRefusal(const ValueTally& values) {
    return "nothing written: " + IntToStr(static_cast<int64_t>(values.Inexact())) + " of " +
           IntToStr(static_cast<int64_t>(values.voxels)) +
           " voxels would not be stored exactly, the first in slice " +
           IntToStr(values.first_inexact_slice + 1) + " (" + InexactText(values) +
           "); New_DICOM keeps what it held";
}

// The kept copy of slice s's template, when there is one for the file the slice names.
const TemplateCopy* KeptCopy(const SaveRequest& request, size_t s) {
    if (!request.templates || s >= request.templates->size()) return nullptr;
    const TemplateCopy& copy = (*request.templates)[s];
    return !copy.Empty() && copy.path == (*request.slice_files)[s] ? &copy : nullptr;
}

// The output paths at which a file stands already, which the commit replaces.
std::vector<std::string> ExistingOutputs(const OutputBatch& outputs, const std::vector<std::string>& paths) {
    std::vector<std::string> existing;
    for (const std::string& path : paths)
        if (outputs.IdentityAt(path) != std::pair<uint64_t, uint64_t>{0, 0}) existing.push_back(path);
    return existing;
}

// The memo lines of slices written in another order than their own, said in
// slice order: a slice's lines wait until every slice before it is done.
class SliceOrderedLines {
public:
    SliceOrderedLines(PipelineSink& sink, size_t slices) : sink_(sink), lines_(slices), done_(slices) {}
    // Lines already made are said even when the save stops early.
    ~SliceOrderedLines() {
        try {
            Flush(lines_.size());
        } catch (...) {
        }
    }
    SliceOrderedLines(const SliceOrderedLines&) = delete;
    SliceOrderedLines& operator=(const SliceOrderedLines&) = delete;

    void Add(size_t slice, std::string line) { lines_[slice].push_back(std::move(line)); }
    void Done(size_t slice) {
        done_[slice] = true;
        size_t end = next_;
        while (end < done_.size() && done_[end]) ++end;
        Flush(end);
    }

private:
    // Says the lines of every slice before `end` not yet said.
    void Flush(size_t end) {
        for (; next_ < end; ++next_) {
            for (const std::string& line : lines_[next_]) sink_.Line(line);
            lines_[next_].clear();
        }
    }

    PipelineSink& sink_;
    std::vector<std::vector<std::string>> lines_;
    std::vector<bool> done_;
    size_t next_ = 0;
};

// The slices in the order the request writes them.
std::vector<int32_t> WriteOrder(const SaveRequest& request, int32_t slices) {
    if (request.write_order) {
        if (static_cast<int32_t>(request.write_order->size()) != slices)
            throw std::logic_error("the write order does not cover every slice once");
        std::vector<bool> seen(static_cast<size_t>(slices));
        for (const int32_t s : *request.write_order) {
            if (s < 0 || s >= slices || seen[static_cast<size_t>(s)])
                throw std::logic_error("the write order does not cover every slice once");
            seen[static_cast<size_t>(s)] = true;
        }
        return *request.write_order;
    }
    std::vector<int32_t> order(static_cast<size_t>(slices));
    std::iota(order.begin(), order.end(), 0);
    return order;
}

}  // namespace

void SaveSeries(const SaveRequest& request, PipelineSink& sink,
                const std::function<SliceValues(int32_t slice)>& values_of, TDicom*& work,
                TComponent* owner) {
    const std::vector<std::string>& slice_files = *request.slice_files;
    const auto slices = static_cast<int32_t>(slice_files.size());
    SeriesWriter writer(request.uid_root, request.stamp, request.series_number, request.frame, request.seed);
    writer.SetLabels(request.labels);

    // A kept copy stands for its file only while the file is the one read;
    // one that changed is read again, to be reported.
    std::vector<const TemplateCopy*> kept(slice_files.size());
    std::vector<bool> changed(slice_files.size());
    dicom::ByteBuffer image;  // one buffer for every slice's new file
    sink.ProgressMax(slices);
    for (int32_t s = 0; s < slices; ++s) {
        const auto at = static_cast<size_t>(s);
        if (const TemplateCopy* copy = KeptCopy(request, at)) {
            if (writer.SurveyTemplate(*copy, image)) {
                kept[at] = copy;
                continue;
            }
            changed[at] = true;
        }
        WorkRecord record(work, owner);
        writer.Survey(*record, slice_files[at]);
    }
    writer.Begin([&sink](const std::string& uid) { sink.Line(uid); });

    // The series is replaced as a whole: every file is written under a
    // temporary name, and all take their places only when none failed.
    OutputBatch outputs;
    outputs.SetFlushToDisk(request.flush_to_disk);
    std::vector<std::string> output_paths;
    for (const std::string& path : slice_files)
        if (!path.empty()) output_paths.push_back(OutputPath(path, request.labels.output_folder));
    outputs.Open(output_paths);

    int32_t failed = 0;
    ValueTally values;
    const std::vector<int32_t> order = WriteOrder(request, slices);
    {  // the lines are said in slice order, and all of them by the end of this block
        SliceOrderedLines lines(sink, slice_files.size());
        for (int32_t written = 0; written < slices; ++written) {
            sink.Progress(written);
            const int32_t s = order[static_cast<size_t>(written)];
            const auto at = static_cast<size_t>(s);
            const std::string& path = slice_files[at];
            // After a failure the series cannot be written whole: the other slices are only checked.
            OutputBatch* into = failed == 0 ? &outputs : nullptr;
            std::string reason;
            ValueTally slice_values;
            const SliceValues slice = values_of(s);
            std::optional<std::string> from_copy;
            if (kept[at] && !changed[at]) {
                from_copy = writer.WriteTemplate(*kept[at], image, slice, into, &slice_values);
                if (!from_copy) changed[at] = true;
            }
            if (from_copy) {
                reason = std::move(*from_copy);
            } else {
                WorkRecord record(work, owner);
                reason = writer.WriteSlice(*record, path, slice, changed[at] ? nullptr : into, &slice_values);
                if (reason.empty() && changed[at]) reason = kTemplateChanged;
            }
            values.Add(slice_values, s);
            if (!reason.empty()) {
                lines.Add(at, NotWrittenLine(path.empty() ? "slice " + IntToStr(s + 1) : path, reason));
                ++failed;
            }
            lines.Done(at);
        }
    }
    sink.Progress(0);
    if (failed > 0) {
        throw std::runtime_error(IntToStr(failed) + " of " + IntToStr(slices) +
                                 " new files could not be made, so none was written (the DICOM memo says "
                                 "why); New_DICOM keeps what it held");
    }
    // Refused here, the staged files go with the batch and New_DICOM keeps what it held.
    if (request.exact && values.Inexact() > 0) throw std::runtime_error(InexactRefusal(values));
    const std::string replaced =
        ReplacedSeriesText(SurveyReplacedSeries(ExistingOutputs(outputs, output_paths), writer.SeriesUid()));
    outputs.Commit();
    if (request.written) *request.written = std::move(output_paths);
    if (outputs.Staged() > 0) {
        std::string line = ValuesLine(values);
        if (!request.not_written.empty()) line += "; " + request.not_written;
        values.Alarming() || !request.not_written.empty() ? sink.Warning(line) : sink.Line(line);
        for (const std::string& label : writer.Labels().Lines()) sink.Line(label);
        for (const std::string& note : writer.SyntaxLines()) sink.Line(note);
    }
    for (const auto& [folder, count] : outputs.OtherFiles()) {
        sink.Line(std::string(kNotePrefix) + folder + " also holds " + IntToStr(int64_t(count)) +
                  (count == 1 ? " file" : " files") + " that this save did not write");
    }
    if (outputs.Staged() == 0) return;
    sink.Line(NamedWrittenLine(WrittenLine(outputs.Staged(), outputs.Folders()), request.series_number,
                               request.labels) +
              replaced);
}

}  // namespace qv::convert
