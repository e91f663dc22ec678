// The keyboard: the form's shortcuts for its three buttons, and the slice keys,
// which go to the view under the pointer and step it as its wheel does.
#include "app/form_main.h"
#include "app/slice_keys.h"
#include "app/window_caption.h"

namespace qv {

namespace {
constexpr uint16_t kKeyO = 'O';
constexpr uint16_t kKeyS = 'S';

// The modifiers alone, without the mouse buttons a key event may carry.
TShiftState Modifiers(TShiftState shift) {
    return shift & (ssShift | ssCtrl | ssAlt);
}

// The key is taken before the slice moves: a paint that fails still took it.
void StepSlice(TTrackBar& bar, uint16_t& key, TShiftState shift) {
    const std::optional<int> slice = SliceForKey(key, shift, bar.Position(), bar.Min(), bar.Max());
    if (!slice) return;
    key = 0;
    bar.UserScroll(*slice);
}
}  // namespace

void TFormMain::KeyDown(uint16_t& Key, TShiftState Shift) {
    FormKeyDown(this, Key, Shift);
    if (Key == 0) return;
    for (TPaintBox* box : {&PaintBoxNIFTI, &PaintBoxDICOM}) {
        if (box->MouseInside()) return box->KeyDown(Key, Shift);
    }
}

// A disabled "Save DICOM" leaves its key to the platform, as a click on it does nothing.
void TFormMain::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
    const TShiftState modifiers = Modifiers(Shift);
    TButton* button = nullptr;
    if (Key == kKeyO && modifiers == ssCtrl) button = &ButtonOpenNIFTY;
    if (Key == kKeyO && modifiers == (ssCtrl | ssShift)) button = &ButtonOpenDICOM;
    if (Key == kKeyS && modifiers == ssCtrl) button = &ButtonSaveDICOM;
    if (button == nullptr || !button->Enabled()) return;
    Key = 0;
    button->Click();
}

void TFormMain::PaintBoxNIFTIKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
    StepSlice(TrackBarNIFTI, Key, Modifiers(Shift));
}

void TFormMain::PaintBoxDICOMKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
    StepSlice(TrackBarDICOM, Key, Modifiers(Shift));
}

void TFormMain::UpdateCaption() {
    std::string caption = WindowCaption(kCaption, CaptionNifti_N, CaptionSeries_D);
    if (caption == caption_) return;
    caption_ = std::move(caption);
    if (OnCaptionChange) OnCaptionChange(caption_);
}

}  // namespace qv
