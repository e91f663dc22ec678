// The small translations between Qt and the control layer: file filters, the
// mouse's shift state and the command line of `quorvane gui`.
#include <gtest/gtest.h>

#include "gui/dialog_filter.h"
#include "gui/gui_options.h"
#include "gui/paint_box_view.h"

namespace qv::test {
namespace {

// The input alternates names and patterns, split at "|", with several patterns split at ";". Qt
// wants the patterns in brackets with blanks between them and ";;" between filters. An empty
// pattern field still holds its place: in "Empty||ALL|*.*" the pair "Empty" is dropped and "ALL"
// is still read as a name. Blanks after ";" and a last ";" leave no trace.
TEST(QtFileFilterTest, TurnsNamePatternPairsIntoQtFilters) {
    const struct {
        const char* filter;
        const char* expected;
    } cases[] = {
        // "*.*" is every file, with or without a dot; a NIfTI file may be gzipped.
        {"NifTI|*.nii|ALL|*.*", "NifTI (*.nii *.nii.gz *.hdr *.hdr.gz);;ALL (*)"},
        {"ALL|*.*|DICOM|*.dcm", "ALL (*);;DICOM (*.dcm)"},
        {"Images|*.png;*.jpg", "Images (*.png *.jpg)"},
        {"Images|*.png; *.jpg;", "Images (*.png *.jpg)"},
        {"Odd|*.a|Dangling", "Odd (*.a)"},  // a name without patterns is left out
        {"Empty||ALL|*.*", "ALL (*)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(gui::QtFileFilter(c.filter).toStdString(), c.expected) << c.filter;
}

// Held buttons and modifier keys end up together in one set of bits. The comparison is for the
// whole set, so a bit too many fails as surely as a missing one; the keypad case relies on that.
TEST(ShiftStateTest, CarriesButtonsAndModifiers) {
    const struct {
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        TShiftState expected;
    } cases[] = {
        {Qt::NoButton, Qt::NoModifier, 0},
        {Qt::RightButton, Qt::NoModifier, ssRight},
        {Qt::LeftButton | Qt::RightButton, Qt::NoModifier, ssLeft | ssRight},
        {Qt::MiddleButton, Qt::ShiftModifier, ssMiddle | ssShift},
        {Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, ssRight | ssCtrl | ssAlt},
        {Qt::LeftButton, Qt::KeypadModifier, ssLeft},  // nothing the control knows
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::ShiftStateOf(c.buttons, c.modifiers), c.expected)
            << int(c.buttons) << " " << int(c.modifiers);
    }
    // An event's single button is translated apart from the set of held ones, to an enumerator
    // instead of a bit.
    EXPECT_EQ(gui::MouseButtonOf(Qt::RightButton), TMouseButton::mbRight);
    EXPECT_EQ(gui::MouseButtonOf(Qt::MiddleButton), TMouseButton::mbMiddle);
    EXPECT_EQ(gui::MouseButtonOf(Qt::LeftButton), TMouseButton::mbLeft);
}

// Puts "gui" in front, in the place where main has the program's name, so the tests list only what
// follows it. The vector is taken by value, which leaves the caller's list unchanged. Unlike
// main's argv it has no null pointer at the end, so the parser has to go by the count.
std::optional<gui::GuiOptions> Parse(std::vector<const char*> args, std::string* error) {
    args.insert(args.begin(), "gui");
    return gui::ParseGuiOptions(static_cast<int>(args.size()), args.data(), error);
}

TEST(GuiOptionsTest, ReadsEveryOption) {
    std::string error;
    // The order is part of the test: "--dicom" takes file after file and must stop at "--nifti",
    // and flags without a value stand between options that have one.
    const auto options = Parse(
        {"--screenshot",   "shot.png", "--dicom",         "a.dcm", "b.dcm",   "--nifti", "v.nii", "--swap-si",
         "--slice",        "3",        "--quit-after-ms", "0",     "--wl",    "-40",     "--ww",  "400",
         "--geometry",     "ignore",   "--nifti-volume",  "2",     "--exact", "--seg",   "s.dcm", "--no-sync",
         "--allow-partial"},
        &error);
    // An ASSERT, because the lines below dereference the result; on failure it prints the parser's
    // own words.
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->screenshot, "shot.png");
    EXPECT_EQ(options->nifti, "v.nii");
    EXPECT_EQ(options->dicom, (std::vector<std::string>{"a.dcm", "b.dcm"}));
    EXPECT_TRUE(options->swap_si);
    EXPECT_TRUE(options->exact);
    EXPECT_TRUE(options->no_sync);
    EXPECT_TRUE(options->allow_partial);
    EXPECT_EQ(options->slice, 3);
    // Zero is a valid delay and has to arrive as such; only negative ones are refused, as the test
    // of bad command lines shows.
    EXPECT_EQ(options->quit_after_ms, 0);
    EXPECT_EQ(options->level, "-40");  // a negative level is a value, not an option
    EXPECT_EQ(options->width, "400");
    EXPECT_FALSE(options->place_by_geometry);
    EXPECT_EQ(options->nifti_volume, 2);
    EXPECT_EQ(options->segmentation, "s.dcm");

    // With no arguments the parse still succeeds. Placing by geometry is then on, while the other
    // switches checked here are off.
    const auto none = Parse({}, &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->screenshot.empty());
    EXPECT_FALSE(none->slice);
    EXPECT_TRUE(none->place_by_geometry);
    EXPECT_FALSE(none->nifti_volume);
    EXPECT_FALSE(none->exact);
    EXPECT_FALSE(none->no_sync);
    EXPECT_FALSE(none->allow_partial);
}

TEST(GuiOptionsTest, ReadsWhatSaveDicomWrites) {
    std::string error;
    // The description is one argument, so its blanks belong to it. The window is split at the
    // slash into level "-600" and width "1500", both kept as text, and the minus sign does not
    // make it an option.
    const auto options = Parse({"--series-description", "Smoothed 2 mm", "--window", "-600/1500",
                                "--keep-image-type", "--output-folder", "Smoothed"},
                               &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->labels.description, "Smoothed 2 mm");
    EXPECT_EQ(options->labels.window, (convert::WindowChoice{"-600", "1500"}));
    EXPECT_TRUE(options->labels.keep_image_type);
    EXPECT_EQ(options->labels.output_folder, "Smoothed");

    const auto none = Parse({}, &error);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->labels.description);
    EXPECT_FALSE(none->labels.window);
    EXPECT_FALSE(none->labels.keep_image_type);
    // The folder has a default name, whereas description and window stay unset, so later code can
    // tell that nothing was asked for.
    EXPECT_EQ(none->labels.output_folder, "New_DICOM");

    // The command line's checks, in the command line's words.
    const std::pair<std::vector<const char*>, std::string> bad[] = {
        {{"--output-folder", ".."}, "--output-folder: "},
        {{"--output-folder", "a/b"}, "--output-folder: "},
        {{"--output-folder"}, "--output-folder needs a value"},
        {{"--window", "40"}, "--window: the window is LEVEL/WIDTH"},
        {{"--series-description", "a\\b"}, "--series-description: "},
    };
    // Each pair holds a command line and the beginning of its message. Where the words end in a
    // colon and a blank, only the option's name is pinned and the explanation after it may change.
    for (const auto& [args, words] : bad) {
        EXPECT_FALSE(Parse(args, &error)) << args[0];
        // Searching backwards from position 0 can match only at position 0, so this asks whether
        // the message starts with the words.
        EXPECT_EQ(error.rfind(words, 0), 0u) << error;
    }
}

TEST(GuiOptionsTest, RefusesABadCommandLine) {
    // Slices and volumes count from 1, so 0 is refused for both. In "--nifti --swap-si" the second
    // word is an option's name and is not taken as the missing file, unlike "-40" after "--wl". A
    // word that belongs to no option, such as "stray.png", is an error too.
    const std::vector<std::vector<const char*>> bad = {
        {"--screenshot"},
        {"--nifti", "--swap-si"},
        {"--dicom"},
        {"--slice", "0"},
        {"--slice", "x"},
        {"--slice"},
        {"--quit-after-ms", "-5"},
        {"--frobnicate"},
        {"--ww"},
        {"stray.png"},
        {"--geometry"},
        {"--geometry", "maybe"},
        {"--nifti-volume", "0"},
        {"--nifti-volume", "x"},
        {"--nifti-volume"},
        {"--seg"},
        {"--seg", "s.dcm"},  // a segmentation is drawn over its series: --dicom too
    };
    for (const auto& args : bad) {
        // A fresh string for each command line, so that a message left by the one before cannot
        // satisfy the check below.
        std::string error;
        EXPECT_FALSE(Parse(args, &error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

}  // namespace
}  // namespace qv::test
