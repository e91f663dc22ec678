// Drawing the two views, slice navigation with its coupling (track bars and the
// wheel over a view), the window level and width (the right-button drag, or
// typed and confirmed with Return or by leaving the edit) and the slice order
// reversal.
#include "app/form_main.h"
#include "app/slice_text.h"
#include "ui/runtime.h"
#include "view/overlay.h"
#include "view/render.h"

namespace qv {

namespace {

// A volume that keeps its values in another form than floats gives the slice
// through `scratch`.
view::SliceImage SliceOnShow(const Volume& volume, int32_t slice, std::vector<float>& scratch) {
    if (slice < 0 || slice >= volume.Slices() || volume.Empty()) return {};
    return {volume.SliceValues(slice, scratch), volume.Columns(), volume.Rows()};
}

// The level is parsed first; a text that is no number ends the paint before
// the buffer or the screen is touched.
void Paint(TPaintBox& box, const TEdit& level_edit, const TEdit& width_edit, const Volume& volume,
           int32_t slice, std::vector<uint8_t>& pixels, const std::vector<view::OverlayLayer>& overlay = {}) {
    const int32_t level = StrToInt(level_edit.Text());
    const int32_t width = StrToInt(width_edit.Text());
    const int w = box.Width(), h = box.Height();
    std::vector<float> scratch;
    const view::SliceImage shown = SliceOnShow(volume, slice, scratch);
    view::RenderSlice(shown, level, width, w, h, pixels.data());
    if (overlay.empty() || !shown.voxels) {
        box.Canvas.DrawGray8(pixels.data(), w, h);
    } else {
        std::vector<uint8_t> rgb = view::GreyToRgb(pixels.data(), w, h);
        view::BlendOverlay(overlay, shown.columns, shown.rows, w, h, rgb.data());
        box.Canvas.DrawRgb24(rgb.data(), w, h);
    }
    box.Canvas.Pen.Color = clBlue;
    box.Canvas.Pen.Width = 1;
    box.Canvas.MoveTo(w / 2, 0);
    box.Canvas.LineTo(w / 2, h);
    box.Drawn();
}

}  // namespace

void TFormMain::PaintBoxNIFTIPaint(TObject*) {
    Paint(PaintBoxNIFTI, EditWL_N, EditWW_N, Volume_N, Slice_N, Pixels_N);
}

void TFormMain::PaintBoxDICOMPaint(TObject*) {
    std::vector<std::array<uint8_t, 3>> colours;
    const std::vector<std::vector<uint8_t>> masks = SegmentationMasks_D(colours);
    std::vector<view::OverlayLayer> overlay;
    for (size_t i = 0; i < masks.size(); ++i) overlay.push_back({masks[i].data(), colours[i]});
    Paint(PaintBoxDICOM, EditWL_D, EditWW_D, Volume_D, Slice_D, Pixels_D, overlay);
}

void TFormMain::TrackBarNIFTIChange(TObject*) {
    const int32_t p = TrackBarNIFTI.Position();
    if (p < MatrixZ_N) {
        Slice_N = p;
        if (CheckBoxSync.Checked()) TrackBarDICOM.SetPosition(Slice_N);  // may nest
        EditSlice_N.SetText(SliceText(Slice_N, MatrixZ_N));
    }
    PaintBoxNIFTIPaint(this);
}

void TFormMain::TrackBarDICOMChange(TObject*) {
    const int32_t p = TrackBarDICOM.Position();
    if (p < MatrixZ_D) {
        Slice_D = p;
        if (CheckBoxSync.Checked()) TrackBarNIFTI.SetPosition(Slice_D);  // may nest
        EditSlice_D.SetText(SliceText(Slice_D, MatrixZ_D));
    }
    PaintBoxDICOMPaint(this);
}

void TFormMain::PaintBoxNIFTIMouseDown(TObject*, TMouseButton, TShiftState Shift, int X, int Y) {
    if (!InShift(Shift, ssRight)) return;
    DragX_N = X;
    DragY_N = Y;
    DragWW_N = StrToInt(EditWW_N.Text());
    DragWL_N = StrToInt(EditWL_N.Text());
}

void TFormMain::PaintBoxDICOMMouseDown(TObject*, TMouseButton, TShiftState Shift, int X, int Y) {
    if (!InShift(Shift, ssRight)) return;
    DragX_D = X;
    DragY_D = Y;
    DragWW_D = StrToInt(EditWW_D.Text());
    DragWL_D = StrToInt(EditWL_D.Text());
}

namespace {
// The window after a drag: one pixel of travel is one unit; the width never
// goes below 1. Sums are formed in 64 bits and wrapped to 32 as the platform's
// integers would, so extreme values typed into the edits cannot overflow.
int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

void ShowDraggedWindow(int32_t drag_width, int32_t drag_level, int32_t drag_x, int32_t drag_y, int x, int y,
                       TEdit& width_edit, TEdit& level_edit) {
    int32_t width = Wrap32(static_cast<int64_t>(drag_width) + (static_cast<int64_t>(x) - drag_x));
    if (width < 1) width = 1;
    const int32_t level = Wrap32(static_cast<int64_t>(drag_level) + (static_cast<int64_t>(drag_y) - y));
    width_edit.SetText(IntToStr(width));
    level_edit.SetText(IntToStr(level));
}
}  // namespace

void TFormMain::PaintBoxNIFTIMouseMove(TObject*, TShiftState Shift, int X, int Y) {
    if (!InShift(Shift, ssRight)) return;
    ShowDraggedWindow(DragWW_N, DragWL_N, DragX_N, DragY_N, X, Y, EditWW_N, EditWL_N);
    PaintBoxNIFTIPaint(this);
    if (CheckBoxSync.Checked()) {
        EditWW_D.SetText(EditWW_N.Text());
        EditWL_D.SetText(EditWL_N.Text());
        PaintBoxDICOMPaint(this);
    }
}

void TFormMain::PaintBoxDICOMMouseMove(TObject*, TShiftState Shift, int X, int Y) {
    if (!InShift(Shift, ssRight)) return;
    ShowDraggedWindow(DragWW_D, DragWL_D, DragX_D, DragY_D, X, Y, EditWW_D, EditWL_D);
    PaintBoxDICOMPaint(this);
    if (CheckBoxSync.Checked()) {
        EditWW_N.SetText(EditWW_D.Text());
        EditWL_N.SetText(EditWL_D.Text());
        PaintBoxNIFTIPaint(this);
    }
}

// The wheel steps the slice as the track bar's keys do: through the track bar,
// so the coupling and the slice text follow.
void TFormMain::PaintBoxNIFTIMouseWheel(TObject*, TShiftState, int WheelDelta, int, int) {
    TrackBarNIFTI.UserScroll(TrackBarNIFTI.Position() + WheelDelta / kWheelDelta);
}

void TFormMain::PaintBoxDICOMMouseWheel(TObject*, TShiftState, int WheelDelta, int, int) {
    TrackBarDICOM.UserScroll(TrackBarDICOM.Position() + WheelDelta / kWheelDelta);
}

// The flags are cleared first, so a text that is no number raises its error
// once, not again when the user leaves the edit.
void TFormMain::ApplyTypedWindow_N() {
    EditWL_N.SetModified(false);
    EditWW_N.SetModified(false);
    PaintBoxNIFTIPaint(this);
    if (CheckBoxSync.Checked()) {
        EditWW_D.SetText(EditWW_N.Text());
        EditWL_D.SetText(EditWL_N.Text());
        PaintBoxDICOMPaint(this);
    }
}

void TFormMain::ApplyTypedWindow_D() {
    EditWL_D.SetModified(false);
    EditWW_D.SetModified(false);
    PaintBoxDICOMPaint(this);
    if (CheckBoxSync.Checked()) {
        EditWW_N.SetText(EditWW_D.Text());
        EditWL_N.SetText(EditWL_D.Text());
        PaintBoxNIFTIPaint(this);
    }
}

void TFormMain::EditWindowNIFTIKeyPress(TObject*, char& Key) {
    if (Key != '\r') return;
    Key = 0;  // taken
    ApplyTypedWindow_N();
}

void TFormMain::EditWindowDICOMKeyPress(TObject*, char& Key) {
    if (Key != '\r') return;
    Key = 0;
    ApplyTypedWindow_D();
}

// Leaving applies only what was typed: passing through the edits changes nothing.
void TFormMain::EditWindowNIFTIExit(TObject*) {
    if (EditWL_N.Modified() || EditWW_N.Modified()) ApplyTypedWindow_N();
}

void TFormMain::EditWindowDICOMExit(TObject*) {
    if (EditWL_D.Modified() || EditWW_D.Modified()) ApplyTypedWindow_D();
}

void TFormMain::ButtonSwapSIClick(TObject*) {
    Volume_N.ReverseSlices();
    ReversedSI_N = !ReversedSI_N;  // a placed volume reversed must not be saved (Save DICOM checks)
    PaintBoxNIFTIPaint(this);
}

}  // namespace qv
