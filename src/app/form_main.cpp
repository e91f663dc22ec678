/*
 * Builds the main window as two mirrored halves, one for the NIfTI volume and one for the DICOM
 * series, and routes the events of its controls to the form's own methods. The constructor does
 * nearly all the work, and its order matters: controls first, then handlers, then sizes and
 * buffers, and only then the volumes, because clearing a volume already fires a track bar handler
 * that draws on what was set up before. The two views are coupled last.
 */
#include "app/form_main.h"

#include "pipeline/uid_root.h"

namespace qv {

namespace {
constexpr int kNoTab = -1;
}

// Each brace list holds left, top, width and height: PaintBoxNIFTI starts at 6 and is 512 wide, so
// it ends at 518, four short of PaintBoxDICOM at 522. The number after it is the tab position, 0
// to 27, which the paint boxes and dialogs do not take. C++ initializes members in the order the
// class declares them, whatever the order here, so no argument should depend on another control.
TFormMain::TFormMain(TComponent* owner, std::optional<std::string> uid_root)
    : TComponent(owner),
      // 1. The controls, with their designed places, sizes, texts and tab order.
      PaintBoxNIFTI(this, "PaintBoxNIFTI", {6, 35, 512, 512}),
      PaintBoxDICOM(this, "PaintBoxDICOM", {522, 35, 512, 512}),
      ButtonOpenNIFTY(this, "ButtonOpenNIFTY", {6, 6, 512, 25}, 0, "Open NifTI"),
      ButtonOpenDICOM(this, "ButtonOpenDICOM", {522, 7, 512, 25}, 1, "Open DICOM"),
      MemoNIFTI(this, "MemoNIFTI", {6, 602, 512, 124}, 2, "NIFTI Information"),
      MemoDICOM(this, "MemoDICOM", {522, 601, 512, 124}, 3, "DICOM Information"),
      ButtonSaveDICOM(this, "ButtonSaveDICOM", {392, 731, 256, 19}, 4, "Save DICOM"),
      TrackBarNIFTI(this, "TrackBarNIFTI", {6, 551, 512, 27}, 5),
      TrackBarDICOM(this, "TrackBarDICOM", {522, 548, 512, 27}, 6),
      EditWL_N(this, "EditWL_N", {32, 579, 33, 20}, 7, "20"),
      EditWW_N(this, "EditWW_N", {95, 579, 34, 20}, 8, "40"),
      EditWL_D(this, "EditWL_D", {550, 578, 34, 20}, 9, "20"),
      EditWW_D(this, "EditWW_D", {614, 578, 34, 20}, 10, "40"),
      CheckBoxSync(this, "CheckBoxSync", {756, 581, 63, 13}, 11, "Syncronize"),
      EditSeriesNumber(this, "EditSeriesNumber", {733, 731, 41, 20}, 12, "99"),
      ProgressBar1(this, "ProgressBar1", {6, 730, 382, 18}, 13),
      StaticText1(this, "StaticText1", {660, 734, 72, 16}, 14, "New Series No."),
      StaticText2(this, "StaticText2", {12, 582, 19, 16}, 15, "WL"),
      StaticText3(this, "StaticText3", {529, 581, 19, 16}, 16, "WL"),
      StaticText4(this, "StaticText4", {70, 582, 24, 16}, 17, "WW"),
      StaticText5(this, "StaticText5", {588, 581, 24, 16}, 18, "WW"),
      EditSlice_N(this, "EditSlice_N", {188, 579, 40, 20}, 19, "0"),
      EditSlice_D(this, "EditSlice_D", {705, 578, 40, 20}, 20, "0"),
      StaticText6(this, "StaticText6", {143, 582, 43, 16}, 21, "Slice No."),
      StaticText7(this, "StaticText7", {660, 581, 43, 16}, 22, "Slice No."),
      ButtonSwapSI(this, "ButtonSwapSI", {239, 579, 56, 18}, 23, "Swap SI"),
      EditTotalVolume(this, "EditTotalVolume", {993, 730, 41, 20}, 24, "1"),
      EditTargetVolume(this, "EditTargetVolume", {861, 731, 41, 20}, 25, "1"),
      StaticText8(this, "StaticText8", {788, 736, 69, 16}, 26, "Target Volume"),
      StaticText9(this, "StaticText9", {920, 734, 62, 16}, 27, "Total Volume"),
      OpenDialogNIFTI(this, "OpenDialogNIFTI", "NifTI|*.nii|ALL|*.*", false),
      OpenDialogDICOM(this, "OpenDialogDICOM", "ALL|*.*|DICOM|*.dcm", true) {
    Name = "FormMain";
    // There is no loaded series to save yet; the volumes built below are only cleared ones.
    ButtonSaveDICOM.SetEnabled(false);

    // Event bindings.
    PaintBoxNIFTI.OnPaint = [this](TObject* s) { PaintBoxNIFTIPaint(s); };
    PaintBoxDICOM.OnPaint = [this](TObject* s) { PaintBoxDICOMPaint(s); };
    // The handlers capture the bare this pointer, so the form must stay at one address for as long
    // as its controls can fire events.
    PaintBoxNIFTI.OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        PaintBoxNIFTIMouseDown(s, b, sh, x, y);
    };
    PaintBoxNIFTI.OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
        PaintBoxNIFTIMouseMove(s, sh, x, y);
    };
    PaintBoxDICOM.OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        PaintBoxDICOMMouseDown(s, b, sh, x, y);
    };
    PaintBoxDICOM.OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
        PaintBoxDICOMMouseMove(s, sh, x, y);
    };
    ButtonOpenNIFTY.OnClick = [this](TObject* s) { ButtonOpenNIFTYClick(s); };
    ButtonOpenDICOM.OnClick = [this](TObject* s) { ButtonOpenDICOMClick(s); };
    ButtonSaveDICOM.OnClick = [this](TObject* s) { ButtonSaveDICOMClick(s); };
    ButtonSwapSI.OnClick = [this](TObject* s) { ButtonSwapSIClick(s); };
    TrackBarNIFTI.OnChange = [this](TObject* s) { TrackBarNIFTIChange(s); };
    TrackBarDICOM.OnChange = [this](TObject* s) { TrackBarDICOMChange(s); };
    PaintBoxNIFTI.OnMouseWheel = [this](TObject* s, TShiftState sh, int delta, int x, int y) {
        PaintBoxNIFTIMouseWheel(s, sh, delta, x, y);
    };
    PaintBoxDICOM.OnMouseWheel = [this](TObject* s, TShiftState sh, int delta, int x, int y) {
        PaintBoxDICOMMouseWheel(s, sh, delta, x, y);
    };
    // The key is passed on by reference, so a change the handler makes to it reaches the caller.
    PaintBoxNIFTI.OnKeyDown = [this](TObject* s, uint16_t& key, TShiftState sh) {
        PaintBoxNIFTIKeyDown(s, key, sh);
    };
    PaintBoxDICOM.OnKeyDown = [this](TObject* s, uint16_t& key, TShiftState sh) {
        PaintBoxDICOMKeyDown(s, key, sh);
    };
    // Both edits share one pair of handlers, and the sender argument tells them apart. The lambdas
    // capture only this, not the loop variable edit, which is gone once the loop ends.
    for (TEdit* edit : {&EditWL_N, &EditWW_N}) {
        edit->OnKeyPress = [this](TObject* s, char& key) { EditWindowNIFTIKeyPress(s, key); };
        edit->OnExit = [this](TObject* s) { EditWindowNIFTIExit(s); };
    }
    for (TEdit* edit : {&EditWL_D, &EditWW_D}) {
        edit->OnKeyPress = [this](TObject* s, char& key) { EditWindowDICOMKeyPress(s, key); };
        edit->OnExit = [this](TObject* s) { EditWindowDICOMExit(s); };
    }
    OpenDialogNIFTI.OnClose = [this](TObject* s) { OpenDialogNIFTIClose(s); };

    // 2. The UID root setting.
    UidRoot = UidRootSetting(uid_root);
    // 3 to 8. Sizes, display buffers and drag anchors.
    MatrixX_N = 256;
    MatrixY_N = 256;
    MatrixZ_N = 12;
    // One zeroed element per point of the paint box, 512 * 512 = 262144 at the designed size. The
    // cast comes before the multiplication so that the product is formed in size_t.
    Pixels_N.assign(static_cast<size_t>(PaintBoxNIFTI.Width()) * PaintBoxNIFTI.Height(), 0);
    // These match the starting texts of EditWL_N and EditWW_N, "20" and "40"; change them
    // together, or the first drag starts from a window other than the one shown.
    DragWL_N = 20;
    DragWW_N = 40;
    MatrixX_D = 256;
    MatrixY_D = 256;
    MatrixZ_D = 12;
    Pixels_D.assign(static_cast<size_t>(PaintBoxDICOM.Width()) * PaintBoxDICOM.Height(), 0);
    DragWL_D = 20;
    DragWW_D = 40;
    // 9 and 10. Build and clear both volumes; each clear moves its track bar,
    // whose change handler shows the middle slice.
    AllocateVolume_N();
    // The NIfTI track bar handler runs from here, before the DICOM volume is allocated. Checking
    // CheckBoxSync any earlier would couple the views while one of them has no volume.
    ClearVolume_N();
    AllocateVolume_D();
    ClearVolume_D();
    // 11. Couple the views.
    CheckBoxSync.SetChecked(true);
}

TFormMain::~TFormMain() = default;

// "Open DICOM" that has not yet been used starts beside the NIfTI file: the
// series usually lies next to the volume made from it.
void TFormMain::OpenDialogNIFTIClose(TObject*) {
    // Only an empty folder is filled in, so the first one stays: after a NIfTI file from /a and
    // then one from /b, the DICOM dialog still starts in /a.
    if (OpenDialogDICOM.InitialDir.empty()) OpenDialogDICOM.InitialDir = OpenDialogNIFTI.InitialDir;
}

std::vector<TControl*> TFormMain::Controls() {
    // The pointers refer to members of the form and are valid only while it lives; the caller must
    // not delete them. After the two paint boxes the order follows the tab positions given in the
    // constructor. The list is kept by hand, so a new control has to be added here as well, and
    // the two dialogs are not part of it.
    return {&PaintBoxNIFTI, &PaintBoxDICOM,   &ButtonOpenNIFTY,  &ButtonOpenDICOM, &MemoNIFTI,
            &MemoDICOM,     &ButtonSaveDICOM, &TrackBarNIFTI,    &TrackBarDICOM,   &EditWL_N,
            &EditWW_N,      &EditWL_D,        &EditWW_D,         &CheckBoxSync,    &EditSeriesNumber,
            &ProgressBar1,  &StaticText1,     &StaticText2,      &StaticText3,     &StaticText4,
            &StaticText5,   &EditSlice_N,     &EditSlice_D,      &StaticText6,     &StaticText7,
            &ButtonSwapSI,  &EditTotalVolume, &EditTargetVolume, &StaticText8,     &StaticText9};
}

}  // namespace qv
