// The controls the main window is made of, in plain C++. They carry exactly the
// behaviour the window relies on (a track bar runs its change handler at once,
// nested; a memo only appends) plus their designed name, place, size, text and
// tab order, so that any front end can build itself from them. A front end
// mirrors a control by setting OnUpdate, which runs after every change of state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/component.h"

namespace qv {

using TObject = TComponent;
using TNotifyEvent = std::function<void(TObject* sender)>;

// The shift state of a mouse event, as a set of flags.
enum TShiftFlag : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = uint8_t;
inline bool InShift(TShiftState state, TShiftFlag flag) {
    return (state & flag) != 0;
}

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// The codes of the keys the window takes, as the platform numbers them; a
// letter is its capital's character code ('O', 'S').
enum TVirtualKey : uint16_t {
    vkPrior = 0x21,
    vkNext = 0x22,
    vkEnd = 0x23,
    vkHome = 0x24,
    vkUp = 0x26,
    vkDown = 0x28
};
// A key event's handler sets key to 0 when it has taken the key.
using TKeyEvent = std::function<void(TObject* sender, uint16_t& key, TShiftState shift)>;

// One notch of a mouse wheel, in the units of a wheel event's delta.
inline constexpr int kWheelDelta = 120;

struct TRect {
    int Left, Top, Width, Height;
};

enum class TControlKind { PaintBox, Button, Memo, TrackBar, Edit, CheckBox, ProgressBar, StaticText };

class TControl : public TComponent {
public:
    TControl(TComponent* owner, TControlKind kind, std::string name, TRect bounds, int tab_order);

    const TControlKind Kind;
    const TRect Bounds;  // client pixels at 96 pixels per inch
    const int TabOrder;  // -1 for controls that take no focus

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // Set by a front end to mirror the control; runs after each change of state.
    std::function<void(TControl&)> OnUpdate;

protected:
    void Changed();

private:
    bool enabled_ = true;
};

class TButton : public TControl {
public:
    TButton(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string caption);
    const std::string Caption;
    TNotifyEvent OnClick;
    void Click();  // what a user's click does: runs OnClick when enabled
};

using TKeyPressEvent = std::function<void(TObject* sender, char& key)>;

class TEdit : public TControl {
public:
    TEdit(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string text);
    const std::string& Text() const { return text_; }
    // Runs no handler of the window, and clears Modified.
    void SetText(std::string text);
    // Whether the user has typed since the text was last set or Modified cleared.
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnExit;

    // What the platform does as the user works the edit: typing stores the text
    // and marks it modified; a key press (Return is '\r') runs OnKeyPress; moving
    // the focus to another control of the window runs OnExit.
    void UserEdit(std::string text);
    void KeyPress(char key);
    void Exit();

private:
    std::string text_;
    bool modified_ = false;
};

class TStaticText : public TControl {
public:
    TStaticText(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string caption);
    const std::string Caption;
};

class TCheckBox : public TControl {
public:
    TCheckBox(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string caption);
    const std::string Caption;
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);

private:
    bool checked_ = false;
};

// Append-only log. Lines holds every line ever added.
class TMemo : public TControl {
public:
    TMemo(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string first_line);
    const std::vector<std::string>& Lines() const { return lines_; }
    void Add(std::string line);
    // Runs for every added line (after OnUpdate); the command line prints with it.
    std::function<void(const std::string&)> OnLineAdded;

private:
    std::vector<std::string> lines_;
};

class TProgressBar : public TControl {
public:
    TProgressBar(TComponent* owner, std::string name, TRect bounds, int tab_order);
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMax(int max);
    void SetPosition(int position);

private:
    int max_ = 100;
    int position_ = 0;
};

class TTrackBar : public TControl {
public:
    TTrackBar(TComponent* owner, std::string name, TRect bounds, int tab_order);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // Limits the position to Min..Max; when the result differs from the stored
    // position it stores it and runs OnChange before returning (so handlers nest).
    void SetPosition(int position);
    // A maximum below the position moves the position down to it (with OnChange).
    void SetMax(int max);
    // What the user's scroll does: stores the limited position and runs OnChange
    // even when the position did not change.
    void UserScroll(int position);
    TNotifyEvent OnChange;

private:
    int min_ = 0;
    int max_ = 10;
    int position_ = 0;
};

class TPaintBox : public TControl {
public:
    TPaintBox(TComponent* owner, std::string name, TRect bounds);
    int Width() const { return Bounds.Width; }
    int Height() const { return Bounds.Height; }
    TCanvas Canvas;

    TNotifyEvent OnPaint;
    std::function<void(TObject*, TMouseButton, TShiftState, int x, int y)> OnMouseDown;
    std::function<void(TObject*, TShiftState, int x, int y)> OnMouseMove;
    // wheel_delta is a whole number of notches of kWheelDelta each, positive
    // when the wheel turns away from the user.
    std::function<void(TObject*, TShiftState, int wheel_delta, int x, int y)> OnMouseWheel;
    TKeyEvent OnKeyDown;

    // What the platform does: repaint, and pass on the mouse.
    void Paint();
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    // A move also tells whether the pointer is over the box: during a drag the
    // box still sees the moves of a pointer that has left it.
    void MouseMove(TShiftState shift, int x, int y);
    void MouseEnter() { mouse_inside_ = true; }
    void MouseLeave() { mouse_inside_ = false; }
    bool MouseInside() const { return mouse_inside_; }
    // A key pressed while the pointer is over the box: runs OnKeyDown.
    void KeyDown(uint16_t& key, TShiftState shift);
    // A turn of the wheel in the platform's units: fine steps are gathered until
    // they make a whole notch, and OnMouseWheel runs once with the whole notches.
    void MouseWheel(TShiftState shift, int delta, int x, int y);
    // Called by the paint routine once the canvas holds the finished picture.
    void Drawn() { Changed(); }

private:
    int wheel_rest_ = 0;  // turned but not yet a whole notch
    bool mouse_inside_ = false;
};

// A file-open dialog. Execute asks Chooser (set by the front end or a test) and
// returns whether files were chosen; FileName is the first, Files all of them.
// InitialDir is the folder the dialog opens in (empty: the platform's choice);
// each confirmed choice makes it the chosen file's folder, so the next Execute
// starts where the last one ended. OnClose runs as Execute ends, either way.
class TOpenDialog : public TComponent {
public:
    TOpenDialog(TComponent* owner, std::string name, std::string filter, bool multi_select);
    const std::string Filter;
    const bool MultiSelect;
    std::string FileName;
    std::vector<std::string> Files;
    std::string InitialDir;
    TNotifyEvent OnClose;

    std::function<bool(TOpenDialog&)> Chooser;
    bool Execute();
    // Convenience for front ends and tests: the next Execute returns these.
    void Choose(std::vector<std::string> files);
};

}  // namespace qv
