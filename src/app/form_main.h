// The main window: every control of the form, the working state (both volumes,
// display buffers, slice indices, drag anchors, template files, UID root) and
// the handlers the controls' events run. Handlers are thin: they run their
// steps in order and call into the subsystems. The control layer is the single
// source of truth; front ends only mirror it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/volume.h"
#include "nifti/nifti_geometry.h"
#include "pipeline/series_labels.h"
#include "seg/seg_overlay.h"
#include "series/placement.h"
#include "series/series_import.h"
#include "series/series_volumes.h"
#include "series/template_copy.h"
#include "ui/controls.h"

namespace qv {

class TDicom;
class NiftiReader;

// The file's last modification time in nanoseconds, 0 when it cannot be read.
int64_t FileModificationTime(const std::string& path);

class TFormMain : public TComponent {
public:
    static constexpr const char* kCaption = "Quorvane";
    static constexpr int kClientWidth = 1042;
    static constexpr int kClientHeight = 755;

    // uid_root overrides the UID root setting (QUORVANE_UID_ROOT, else the
    // built-in default); an invalid root is refused with an error.
    explicit TFormMain(TComponent* owner = nullptr, std::optional<std::string> uid_root = std::nullopt);
    ~TFormMain() override;

    // Controls, in the order of creation.
    TPaintBox PaintBoxNIFTI;
    TPaintBox PaintBoxDICOM;
    TButton ButtonOpenNIFTY;
    TButton ButtonOpenDICOM;
    TMemo MemoNIFTI;
    TMemo MemoDICOM;
    TButton ButtonSaveDICOM;
    TTrackBar TrackBarNIFTI;
    TTrackBar TrackBarDICOM;
    TEdit EditWL_N;
    TEdit EditWW_N;
    TEdit EditWL_D;
    TEdit EditWW_D;
    TCheckBox CheckBoxSync;
    TEdit EditSeriesNumber;
    TProgressBar ProgressBar1;
    TStaticText StaticText1;
    TStaticText StaticText2;
    TStaticText StaticText3;
    TStaticText StaticText4;
    TStaticText StaticText5;
    TEdit EditSlice_N;
    TEdit EditSlice_D;
    TStaticText StaticText6;
    TStaticText StaticText7;
    TButton ButtonSwapSI;
    TEdit EditTotalVolume;
    TEdit EditTargetVolume;
    TStaticText StaticText8;
    TStaticText StaticText9;
    TOpenDialog OpenDialogNIFTI;
    TOpenDialog OpenDialogDICOM;

    // Every visual control above, in creation order, for front ends.
    std::vector<TControl*> Controls();

    // The window's title: what is open, then kCaption. A front end mirrors it
    // through OnCaptionChange, which runs whenever it changes.
    const std::string& Caption() const { return caption_; }
    std::function<void(const std::string& caption)> OnCaptionChange;
    // What the platform does with a key pressed anywhere in the window: the
    // form sees it first (its shortcuts), then the view under the pointer.
    // A key taken is set to 0; a key not taken has changed nothing.
    void KeyDown(uint16_t& Key, TShiftState Shift);

    // Handlers.
    void ButtonOpenNIFTYClick(TObject* Sender);
    void ButtonOpenDICOMClick(TObject* Sender);
    void ButtonSaveDICOMClick(TObject* Sender);
    void ButtonSwapSIClick(TObject* Sender);
    void PaintBoxNIFTIPaint(TObject* Sender);
    void PaintBoxDICOMPaint(TObject* Sender);
    void TrackBarNIFTIChange(TObject* Sender);
    void TrackBarDICOMChange(TObject* Sender);
    void PaintBoxNIFTIMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void PaintBoxNIFTIMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void PaintBoxDICOMMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void PaintBoxDICOMMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void PaintBoxNIFTIMouseWheel(TObject* Sender, TShiftState Shift, int WheelDelta, int X, int Y);
    void PaintBoxDICOMMouseWheel(TObject* Sender, TShiftState Shift, int WheelDelta, int X, int Y);
    // Ctrl+O "Open NifTI", Ctrl+Shift+O "Open DICOM", Ctrl+S "Save DICOM" (when enabled).
    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    // The slice keys step a view as its wheel does (see slice_keys.h).
    void PaintBoxNIFTIKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void PaintBoxDICOMKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    // Shared by the level and width edits of one side.
    void EditWindowNIFTIKeyPress(TObject* Sender, char& Key);
    void EditWindowNIFTIExit(TObject* Sender);
    void EditWindowDICOMKeyPress(TObject* Sender, char& Key);
    void EditWindowDICOMExit(TObject* Sender);
    void OpenDialogNIFTIClose(TObject* Sender);
    // A typed level and width take effect as a drag's do: this view, then, when
    // coupled, the other side's edits and view.
    void ApplyTypedWindow_N();
    void ApplyTypedWindow_D();

    // Volume store.
    void AllocateVolume_N();
    void ClearVolume_N();
    // The NIfTI track bar and slice text for a volume of MatrixZ_N slices (the
    // change handler draws the middle slice).
    void ResetSliceBar_N();
    void FreeVolume_N();
    void AllocateVolume_D();
    // AllocateVolume_D for an import: MatrixZ_D slices of the series' samples.
    void AllocateSeries_D(const convert::SeriesGeometry& geometry);
    void ClearVolume_D();
    void FreeVolume_D();
    bool MatricesMatch() const;
    // The series' stored image and the square slice it sits in.
    convert::SeriesGeometry SeriesGeometry_D() const;
    // The text with blanks, control and non-ASCII characters and the characters
    // file names may not hold removed; it makes the date-time stamp of new UIDs.
    std::string CleanFileName(const std::string& Text) const;
    // The Save DICOM enabling rule, at the end of a NIfTI load or a DICOM import.
    void EnableSaveAfterNiftiLoad();
    void EnableSaveAfterDicomImport();
    // Placement of the NIfTI volume on the DICOM grid by the two geometries,
    // at the end of every load or import that leaves both sides loaded.
    void PlaceNiftiOnDicomGrid();
    void ReadPlaced(NiftiReader& reader, const convert::SliceLayout& layout);
    // Builds the title from the two parts below and reports a change.
    void UpdateCaption();
    // Segmentation overlay (form_main_segmentation.cpp): matches the object's
    // frames to the series' slices, names it in the memo, and keeps it for the
    // DICOM view; the masks of the slice shown, padded as its image is.
    void AttachSegmentation_D(std::shared_ptr<const seg::Segmentation> object);
    std::vector<std::vector<uint8_t>> SegmentationMasks_D(std::vector<std::array<uint8_t, 3>>& colours) const;

    // State, in class order.
    int32_t MatrixX_N = 0;
    int32_t MatrixY_N = 0;
    int32_t MatrixZ_N = 0;
    Volume Volume_N;
    int32_t Slice_N = 0;
    int32_t DragWL_N = 0;
    int32_t DragWW_N = 0;
    int32_t DragX_N = 0;
    int32_t DragY_N = 0;
    std::vector<uint8_t> Pixels_N;
    int32_t MatrixX_D = 0;
    int32_t MatrixY_D = 0;
    int32_t MatrixZ_D = 0;
    Volume Volume_D;
    int32_t Slice_D = 0;
    int32_t DragWL_D = 0;
    int32_t DragWW_D = 0;
    int32_t DragX_D = 0;
    int32_t DragY_D = 0;
    int32_t PadRows_D = 0;
    int32_t PadCols_D = 0;
    std::vector<std::string> SliceFiles_D;
    int32_t UsableFiles_D = 0;                       // files of the last "Open DICOM" that were not skipped
    std::vector<convert::TemplateCopy> Templates_D;  // what the import kept of each slice's template
    std::vector<int32_t> InstanceNumbers_D;          // of each slice's template
    // Files of the series the import skipped that would have been slices:
    // the NIfTI slices where they lie have no template to go into.
    std::vector<convert::SkippedSlice> SkippedSlices_D;
    convert::SeriesVolumeCounts VolumeCounts_D;  // what the import found of the series' volumes
    std::vector<uint8_t> Pixels_D;
    std::string UidRoot;
    bool LittleEndian_D = false;
    TDicom* WorkDicom = nullptr;  // the record in work; owned by the handler using it
    // The segmentation drawn over the DICOM view, and its frames per slice.
    std::shared_ptr<const seg::Segmentation> Segmentation_D;
    seg::SliceFrames SegmentationFrames_D;
    bool LoadedNIFTI = false;
    bool LoadedDICOM = false;
    // The volume (from 1) of a 4-D NIfTI file that "Open NifTI" loads
    // (quorvane gui --nifti-volume); 0: none chosen, and a 4-D file is refused.
    int32_t NiftiVolume = 0;
    int32_t NiftiVolumes_N = 1;  // volumes in the NIfTI file loaded
    // "Save DICOM" writes nothing unless every voxel is stored exactly (--exact).
    bool ExactValues = false;
    // "Save DICOM" writes the slices that have a template when skipped files
    // leave others of the volume without one, instead of refusing (--allow-partial).
    bool AllowPartial = false;
    // What "Save DICOM" writes besides the values: Image Type, description,
    // window and output folder (quorvane gui --series-description ...).
    convert::SeriesLabels Labels;

    // "Save DICOM" reports the files without waiting until they are on disk (--no-sync).
    bool NoSync = false;

    // Geometry. PlaceByGeometry false (--geometry ignore) leaves everything as
    // it was before placement existed. AsLoaded_N keeps the NIfTI volume as
    // loaded while Volume_N shows it placed (a view of AsLoaded_N's voxels, no
    // second volume), so that a series imported anew is placed again from it.
    // The command line, which imports once, keeps no copy (KeepNiftiAsLoaded
    // false): the placement flips the volume where it lies, or frees it and
    // reads the file again into the placed volume, so that its peak memory
    // stays that of one NIfTI volume; the file must not have changed since.
    bool PlaceByGeometry = true;
    bool KeepNiftiAsLoaded = true;
    std::string NiftiFile_N;  // the file loaded, and its modification time
    int64_t NiftiFileTime_N = 0;
    bool NiftiCompressed_N = false;
    NiftiGeometry Geometry_N;
    convert::DicomGrid Grid_D;
    convert::Placement Placement_N;  // the last placement's result
    bool PlacementChecked = false;   // Placement_N is for the volumes loaded now
    Volume AsLoaded_N;
    bool Placed_N = false;      // Volume_N is the placed volume
    bool ReversedSI_N = false;  // "Swap SI" has reversed Volume_N an odd number of times

    // What the title says of each side; empty while nothing is open there
    // (also after a load that failed part-way and left no volume).
    std::string CaptionNifti_N;
    std::string CaptionSeries_D;

private:
    std::string caption_ = kCaption;
};

}  // namespace qv
