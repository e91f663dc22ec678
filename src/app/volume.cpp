/*
 * Manages a volume's storage as it changes between floats, series samples and a placed view. At
 * most one of voxels_, samples_ and placed_ is set at a time, which is why the readers can simply
 * test them in turn. The Build methods replace whatever was held, and writing goes through
 * MakeOwnFloats, which converts the other forms. floats_ can be shared with placed views, so its
 * use count decides whether this volume may change the memory in place.
 */
#include "app/volume.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "app/placed_view.h"
#include "app/series_samples.h"
#include "view/reverse.h"

namespace qv {

namespace {

// Writes no zeros itself: it relies on freshly mapped memory reading as zero. The check keeps the
// byte count from wrapping.
std::shared_ptr<MappedMemory> ZeroFloats(size_t count) {
    if (count > SIZE_MAX / 2 / sizeof(float)) throw std::bad_alloc();
    return std::make_shared<MappedMemory>(count * sizeof(float));
}

}  // namespace

Volume::Volume() = default;
Volume::~Volume() = default;

// Sets the owner and the raw pointer into it together; changing floats_ alone would leave voxels_
// pointing at memory that may be gone.
void Volume::SetFloats(std::shared_ptr<MappedMemory> floats) {
    floats_ = std::move(floats);
    voxels_ = floats_ ? static_cast<float*>(floats_->Data()) : nullptr;
}

void Volume::Build(int32_t columns, int32_t rows, int32_t slices) {
    Free();
    // A volume may have no voxels (an import that accepted no file has 0 slices)
    // and still keep its row and column counts.
    const int32_t c = std::max(columns, 0), r = std::max(rows, 0), s = std::max(slices, 0);
    const size_t count = static_cast<size_t>(c) * static_cast<size_t>(r) * static_cast<size_t>(s);
    if (count > 0) {
        SetFloats(ZeroFloats(count));
        known_zero_ = true;
    }
    // The extents are set only after the allocation, so if that throws the volume stays at the 0 x
    // 0 x 0 Free left.
    columns_ = c;
    rows_ = r;
    slices_ = s;
}

void Volume::BuildSeries(const convert::SeriesGeometry& geometry, int32_t slices) {
    Free();
    const int32_t c = std::max(geometry.matrix_x, 0), r = std::max(geometry.matrix_y, 0),
                  s = std::max(slices, 0);
    // Without voxels no SeriesSamples is made, so Empty() is true although the extents below are
    // kept.
    if (size_t{1} * static_cast<size_t>(c) * static_cast<size_t>(r) * static_cast<size_t>(s) > 0)
        samples_ = std::make_unique<SeriesSamples>(geometry, s);
    columns_ = c;
    rows_ = r;
    slices_ = s;
}

void Volume::SetSeriesSlice(int32_t slice, std::span<const uint8_t> samples,
                            const convert::SampleRescale& rescale) {
    if (!samples_) throw std::logic_error("the volume holds no series");
    samples_->Set(slice, samples, rescale);
}

void Volume::BuildPlaced(const Volume& loaded, const convert::Placement& placement, int32_t grid_rows,
                         int32_t grid_columns, const convert::SliceLayout& layout, int32_t matrix_y) {
    if (!loaded.floats_ || &loaded == this)
        throw std::logic_error("a view is placed from a volume of floats");
    // The view is made before Free, so a placement it refuses leaves this volume as it was.
    auto view = std::make_unique<PlacedView>(
        loaded.floats_, std::array<int32_t, 3>{loaded.columns_, loaded.rows_, loaded.slices_}, placement,
        grid_rows, grid_columns, layout, matrix_y);
    Free();
    // Read before the move below, after which view is null.
    columns_ = view->Columns();
    rows_ = view->Rows();
    slices_ = view->Slices();
    placed_ = std::move(view);
}

void Volume::Clear() {
    if (samples_) {
        samples_->Clear();
        return;
    }
    if (placed_ || floats_.use_count() > 1) {  // nothing of its own to clear
        // Filling shared floats would zero the other holders' values too, so this volume lets go
        // of them and takes fresh memory. The extents are passed by value and so survive the Free
        // inside Build.
        Build(columns_, rows_, slices_);
        return;
    }
    // Volumes just built or already cleared skip the fill; the non-const Row resets known_zero_,
    // so a written volume is filled again.
    if (voxels_ && !known_zero_) {
        std::fill_n(voxels_, VoxelCount(), 0.0f);
    }
    known_zero_ = voxels_ != nullptr;
}

// Drops only this volume's hold on the floats: views placed from it keep the memory alive.
void Volume::Free() {
    SetFloats(nullptr);
    samples_.reset();
    placed_.reset();
    known_zero_ = false;
    columns_ = rows_ = slices_ = 0;
}

void Volume::Swap(Volume& other) noexcept {
    std::swap(floats_, other.floats_);
    std::swap(voxels_, other.voxels_);
    std::swap(samples_, other.samples_);
    std::swap(placed_, other.placed_);
    std::swap(known_zero_, other.known_zero_);
    std::swap(columns_, other.columns_);
    std::swap(rows_, other.rows_);
    std::swap(slices_, other.slices_);
}

Volume::Form Volume::Holds() const {
    if (samples_) return Form::kSamples;
    if (placed_) return Form::kPlaced;
    return Form::kFloats;
}

size_t Volume::HeldBytes() const {
    if (samples_) return samples_->HeldBytes();
    if (floats_) return floats_->Bytes();
    return 0;
}

float Volume::At(int32_t slice, int32_t row, int32_t column) const {
    if (samples_) return samples_->At(slice, row, column);
    if (placed_) return placed_->At(slice, row, column);
    // This method is const, so the const Row is chosen and nothing is converted. A volume of
    // floats must have voxels here, as Row gives null otherwise.
    return Row(slice, row)[column];
}

// On a volume without voxels nothing is written to out.
void Volume::ReadSlice(int32_t slice, float* out) const {
    const size_t count = static_cast<size_t>(columns_) * static_cast<size_t>(rows_);
    if (samples_)
        samples_->ReadSlice(slice, out);
    else if (placed_)
        placed_->ReadSlice(slice, out);
    else if (voxels_)
        std::memcpy(out, Slice(slice), count * sizeof(float));
}

const float* Volume::SliceValues(int32_t slice, std::vector<float>& scratch) const {
    if (voxels_) return Slice(slice);
    scratch.resize(static_cast<size_t>(columns_) * static_cast<size_t>(rows_));
    ReadSlice(slice, scratch.data());
    return scratch.data();
}

void Volume::ReverseSlices() {
    if (placed_) {
        placed_->ReverseSlices();
        return;
    }
    if (Empty()) return;
    // Samples become floats here, at 4 bytes a voxel, and shared floats are copied first, so that
    // views placed from them keep their order.
    MakeOwnFloats();
    view::ReverseSlices(voxels_, columns_, rows_, slices_);
}

void Volume::MakeOwnFloats() {
    // A use count of 1 means no view shares the floats, so they can be written in place.
    if (voxels_ && floats_.use_count() == 1) return;
    if (Empty()) return;
    // Another form, or floats a view shares: this volume's own copy.
    std::shared_ptr<MappedMemory> own = ZeroFloats(VoxelCount());
    auto* out = static_cast<float*>(own->Data());
    const size_t slice_size = static_cast<size_t>(columns_) * static_cast<size_t>(rows_);
    // ReadSlice still reads the old form, so that form may be released only after this loop. Both
    // are held meanwhile, and a failed allocation above leaves the volume unchanged.
    for (int32_t k = 0; k < slices_; ++k) ReadSlice(k, out + static_cast<size_t>(k) * slice_size);
    samples_.reset();
    placed_.reset();
    SetFloats(std::move(own));
}

}  // namespace qv
