/*
 * Drives the controls directly, through the setters a program uses and through calls such as
 * UserScroll, KeyPress and MouseWheel that stand for input, and checks the state and events that
 * follow. Most handlers append to a local vector or raise a counter, so one comparison at the end
 * proves both which events ran and how many. Handlers capture locals by reference and must not
 * outlive them: the controls die with their test, but the Application object is shared and has its
 * handler taken off again.
 */
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "ui/application.h"

namespace qv {
namespace {

TEST(TrackBar, SettingThePositionClampsAndRunsOnChangeOnlyOnAChange) {
    TTrackBar bar(nullptr, "bar", {0, 0, 10, 10}, 0);
    std::vector<int> seen;
    bar.OnChange = [&](TObject*) { seen.push_back(bar.Position()); };
    // Raising the maximum leaves the position at 0, so this adds no event although the handler is
    // already attached.
    bar.SetMax(11);
    bar.SetPosition(6);
    bar.SetPosition(6);   // no change: no event
    bar.SetPosition(40);  // limited to 11
    bar.SetPosition(-3);  // limited to 0
    EXPECT_EQ(seen, (std::vector<int>{6, 11, 0}));
}

TEST(TrackBar, AMaximumBelowThePositionMovesItWithAnEvent) {
    TTrackBar bar(nullptr, "bar", {0, 0, 10, 10}, 0);
    bar.SetMax(11);
    bar.SetPosition(6);
    std::vector<int> seen;
    bar.OnChange = [&](TObject*) { seen.push_back(bar.Position()); };
    // Position 6 no longer fits, so it drops to 3 first and the handler then reads the new value.
    bar.SetMax(3);
    EXPECT_EQ(bar.Position(), 3);
    bar.SetMax(20);  // raising the maximum moves nothing
    EXPECT_EQ(seen, (std::vector<int>{3}));
}

TEST(TrackBar, UserScrollRunsOnChangeEvenWithoutAChange) {
    TTrackBar bar(nullptr, "bar", {0, 0, 10, 10}, 0);
    bar.SetMax(5);
    int events = 0;
    bar.OnChange = [&](TObject*) { ++events; };
    // Unlike SetPosition, a scroll to the current position 0 still counts as an event. The next
    // one is limited from 9 to 5 before its event.
    bar.UserScroll(0);
    bar.UserScroll(9);
    EXPECT_EQ(events, 2);
    EXPECT_EQ(bar.Position(), 5);
}

TEST(TrackBar, HandlersNestInsideTheAssignment) {
    TTrackBar a(nullptr, "a", {0, 0, 10, 10}, 0), b(nullptr, "b", {0, 0, 10, 10}, 0);
    a.SetMax(19);
    b.SetMax(11);
    std::vector<std::string> order;
    a.OnChange = [&](TObject*) {
        order.push_back("a" + std::to_string(a.Position()));
        b.SetPosition(a.Position());
        order.push_back("a-done");
    };
    b.OnChange = [&](TObject*) {
        order.push_back("b" + std::to_string(b.Position()));
        a.SetPosition(b.Position());
    };
    // Each handler runs inside the assignment that caused it. Setting a to 15 logs a15 and passes
    // 15 to b, which is limited to 11 and logs b11; that sets a to 11 and logs a11. The inner a
    // handler then sets b to 11 again, which changes nothing and ends the recursion, so the inner
    // and the outer a-done follow one after the other.
    a.SetPosition(15);
    EXPECT_EQ(order, (std::vector<std::string>{"a15", "b11", "a11", "a-done", "a-done"}));
}

TEST(Memo, OnlyAppends) {
    TMemo memo(nullptr, "memo", {0, 0, 10, 10}, 0, "NIFTI Information");
    std::vector<std::string> announced;
    // Attached after construction, so the constructor's first line is in Lines() but is not
    // announced.
    memo.OnLineAdded = [&](const std::string& line) { announced.push_back(line); };
    memo.Add("Matrix X:256");
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"NIFTI Information", "Matrix X:256"}));
    EXPECT_EQ(announced, (std::vector<std::string>{"Matrix X:256"}));
}

TEST(Button, ADisabledButtonRunsNothing) {
    TButton button(nullptr, "b", {0, 0, 10, 10}, 0, "Save DICOM");
    int clicks = 0;
    button.OnClick = [&](TObject*) { ++clicks; };
    button.Click();
    button.SetEnabled(false);
    button.Click();
    EXPECT_EQ(clicks, 1);
}

TEST(Control, OnUpdateMirrorsEveryChangeOfState) {
    TEdit edit(nullptr, "e", {0, 0, 10, 10}, 0, "20");
    int updates = 0;
    edit.OnUpdate = [&](TControl& control) {
        EXPECT_EQ(&control, &edit);
        ++updates;
    };
    edit.SetText("40");
    edit.SetEnabled(false);
    EXPECT_EQ(updates, 2);
}

TEST(OpenDialog, ExecuteReportsTheChoice) {
    TOpenDialog single(nullptr, "d", "NifTI|*.nii|ALL|*.*", false);
    EXPECT_FALSE(single.Execute());  // nobody chose anything: cancelled
    single.Choose({"a.nii", "b.nii"});
    ASSERT_TRUE(single.Execute());
    EXPECT_EQ(single.FileName, "a.nii");
    EXPECT_EQ(single.Files.size(), 1u);  // one file from a single-selection dialog

    TOpenDialog multi(nullptr, "d", "ALL|*.*|DICOM|*.dcm", true);
    multi.Choose({"1.dcm", "2.dcm"});
    ASSERT_TRUE(multi.Execute());
    EXPECT_EQ(multi.Files, (std::vector<std::string>{"1.dcm", "2.dcm"}));
    // An empty choice counts as cancelling, even where several files are allowed.
    multi.Choose({});
    EXPECT_FALSE(multi.Execute());
}

TEST(Canvas, LinesLeaveOutTheirEndPoint) {
    TCanvas canvas(8, 8);
    canvas.Pen.Color = clBlue;
    canvas.MoveTo(4, 0);
    // The end point y = 8 lies just below the last row. As the end is left out, a line must aim
    // one past the edge to paint rows 0 to 7 in full.
    canvas.LineTo(4, 8);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(canvas.Pixel(4, y), clBlue);
    EXPECT_EQ(canvas.Pixel(3, 0), clBlack);
    canvas.MoveTo(0, 2);
    canvas.LineTo(3, 2);
    EXPECT_EQ(canvas.Pixel(2, 2), clBlue);
    EXPECT_EQ(canvas.Pixel(3, 2), clBlack);
}

TEST(Canvas, GreyPictureUsesAGreyColourTable) {
    TCanvas canvas(2, 1);
    const uint8_t grey[] = {0, 200};
    canvas.DrawGray8(grey, 2, 1);
    EXPECT_EQ(canvas.Pixel(1, 0), (TColor{200, 200, 200}));
}

TEST(Edit, TypingMarksItModifiedAndSettingTheTextClearsIt) {
    TEdit edit(nullptr, "edit", {0, 0, 10, 10}, 0, "20");
    std::vector<std::string> seen;
    edit.OnKeyPress = [&](TObject*, char& key) { seen.push_back(std::string("key ") + key); };
    // The flag is read at the moment of leaving: 1 after UserEdit, 0 after SetText, although both
    // changed the text.
    edit.OnExit = [&](TObject*) { seen.push_back("exit " + std::to_string(edit.Modified())); };
    EXPECT_FALSE(edit.Modified());
    edit.UserEdit("-1");
    EXPECT_EQ(edit.Text(), "-1");
    edit.KeyPress('\r');
    edit.Exit();
    edit.SetText("5");  // the program's own text is not the user's
    edit.Exit();
    edit.SetEnabled(false);
    edit.KeyPress('\r');  // a disabled edit takes no keys
    EXPECT_EQ(seen, (std::vector<std::string>{"key \r", "exit 1", "exit 0"}));
}

// Turns smaller than a notch of 120 add up until they fill one, and the rest is kept for the next
// turn in the same direction. The sizes below are chosen so that a wrong remainder changes the
// list: had the 10 survived the turn back, -100 and -20 would reach only -110 and the -120 event
// would be missing.
TEST(PaintBox, TheWheelRunsItsEventOncePerWholeNotch) {
    TPaintBox box(nullptr, "box", {0, 0, 4, 4});
    std::vector<int> deltas;
    box.OnMouseWheel = [&](TObject*, TShiftState, int delta, int, int) { deltas.push_back(delta); };
    box.MouseWheel(0, 120, 1, 1);
    box.MouseWheel(0, -360, 1, 1);  // three notches at once
    box.MouseWheel(0, 40, 1, 1);    // fine steps gather into a notch
    box.MouseWheel(0, 40, 1, 1);
    box.MouseWheel(0, 50, 1, 1);    // 130: one notch, 10 kept
    box.MouseWheel(0, -100, 1, 1);  // a turn back drops the 10: no notch yet
    box.MouseWheel(0, -20, 1, 1);
    box.MouseWheel(0, std::numeric_limits<int>::max(), 1, 1);  // no overflow
    ASSERT_EQ(deltas.size(), 5u);
    EXPECT_EQ((std::vector<int>(deltas.begin(), deltas.end() - 1)), (std::vector<int>{120, -360, 120, -120}));
    // The largest int is no multiple of 120 (7 are left over), so it cannot be passed on as it
    // came. Only the sign and the whole notches are fixed here, not the exact size.
    EXPECT_EQ(deltas.back() % kWheelDelta, 0);
    EXPECT_GT(deltas.back(), 0);
}

TEST(OpenDialog, StartsWhereTheLastChoiceWasMadeAndClosesEitherWay) {
    TOpenDialog dialog(nullptr, "dialog", "ALL|*.*", true);
    int closed = 0;
    dialog.OnClose = [&](TObject*) { ++closed; };
    EXPECT_FALSE(dialog.Execute());  // no chooser: nothing chosen, still closed
    dialog.Choose({"/data/study/a.dcm", "/data/study/b.dcm"});
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/data/study/a.dcm");
    EXPECT_EQ(dialog.InitialDir, "/data/study");
    dialog.Chooser = [](TOpenDialog&) { return false; };  // cancelled: the folder stays
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.InitialDir, "/data/study");
    // A name without a folder part makes the start folder "." instead of an empty text. This
    // choice also takes over from the cancelling Chooser set above.
    dialog.Choose({"relative.dcm"});
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.InitialDir, ".");
    // Four Execute calls, two with a choice and two cancelled, each ran OnClose once.
    EXPECT_EQ(closed, 4);
}

TEST(Application, ShowsTheErrorAndGoesOn) {
    std::vector<std::string> shown;
    Application().OnShowException = [&](const std::string& message) { shown.push_back(message); };
    // Run catches whatever the callable throws, hands the message to OnShowException and returns
    // false, so the caller goes on.
    EXPECT_FALSE(Application().Run([] { throw std::runtime_error("'x' is not a valid integer value"); }));
    EXPECT_FALSE(Application().Run([] { throw 42; }));  // not an error object: empty message
    EXPECT_TRUE(Application().Run([] {}));
    // The handler refers to the local vector, and Application() gives the same object to later
    // tests, so it must be removed before this test returns.
    Application().OnShowException = nullptr;
    EXPECT_EQ(shown, (std::vector<std::string>{"'x' is not a valid integer value", ""}));
}

}  // namespace
}  // namespace qv
