// The segmentation drawn over the DICOM view: its frames matched to the
// slices of the series imported, and the masks of the slice shown.
#include <algorithm>

#include "app/form_main.h"
#include "app/segmentation_choice.h"

namespace qv {

// A null object detaches: the old frames are dropped and no line is added to the memo. The frames
// are matched once, here, so the series' matrix size, templates and grid must already be in place.
void TFormMain::AttachSegmentation_D(std::shared_ptr<const seg::Segmentation> object) {
    Segmentation_D = std::move(object);
    SegmentationFrames_D = {};
    if (!Segmentation_D) return;
    std::vector<seg::ShownSlice> slices(static_cast<size_t>(std::max(MatrixZ_D, 0)));
    for (size_t s = 0; s < slices.size(); ++s) {
        // A slice with no template or no grid position stays in the list with that field at its
        // default, so that index s remains the slice number by which SegmentationMasks_D looks up
        // the frames.
        if (s < Templates_D.size() && !Templates_D[s].Empty())
            slices[s].sop_instance_uid = UidText(Templates_D[s].record->SOPInstanceUID);
        if (s < Grid_D.slices.size() && Grid_D.slices[s]) slices[s].position = Grid_D.slices[s]->position;
    }
    SegmentationFrames_D = seg::MatchFrames(*Segmentation_D, slices);
    MemoDICOM.Add(seg::SegmentationLine(*Segmentation_D, SegmentationFrames_D));
}

std::vector<std::vector<uint8_t>> TFormMain::SegmentationMasks_D(
    std::vector<std::array<uint8_t, 3>>& colours) const {
    colours.clear();
    std::vector<std::vector<uint8_t>> padded;
    // The sign is tested before the cast, which would turn a negative slice into a huge index.
    if (!Segmentation_D || Slice_D < 0 || static_cast<size_t>(Slice_D) >= SegmentationFrames_D.frames.size())
        return padded;
    const seg::Segmentation& object = *Segmentation_D;
    // The stored image sits at (PadRows_D, PadCols_D) of the square slice.
    if (object.rows + PadRows_D > MatrixY_D || object.columns + PadCols_D > MatrixX_D) return padded;
    for (seg::SegmentMask& layer :
         seg::SliceMasks(object, SegmentationFrames_D.frames[static_cast<size_t>(Slice_D)])) {
        std::vector<uint8_t> slice(static_cast<size_t>(MatrixX_D) * static_cast<size_t>(MatrixY_D), 0);
        // Row by row, as the widths differ: with 256 columns padded by 32 into a 320-wide slice,
        // mask row 0 starts at 32 * 320 + 32 = 10272.
        for (int32_t r = 0; r < object.rows; ++r)
            std::copy_n(layer.mask.begin() + static_cast<ptrdiff_t>(r) * object.columns, object.columns,
                        slice.begin() + static_cast<ptrdiff_t>(r + PadRows_D) * MatrixX_D + PadCols_D);
        // Mask and colour are added together, since the painter pairs them by index.
        padded.push_back(std::move(slice));
        colours.push_back(layer.rgb);
    }
    return padded;
}

}  // namespace qv
