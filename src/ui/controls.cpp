/*
 * Holds the state of the window's controls and passes events on to whatever handlers are set; an
 * unset handler is skipped. Setters store the new value first and then call Changed, so OnUpdate
 * sees the control as it now is. The User methods stand for input by a person and differ from the
 * setters in the flags they set or the events they raise. The open dialog leaves the choice of
 * files to its Chooser.
 */
#include "ui/controls.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

namespace qv {

TControl::TControl(TComponent* owner, TControlKind kind, std::string name, TRect bounds, int tab_order)
    : TComponent(owner), Kind(kind), Bounds(bounds), TabOrder(tab_order) {
    Name = std::move(name);
}

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Changed();
}

void TControl::Changed() {
    if (OnUpdate) OnUpdate(*this);
}

TButton::TButton(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string caption)
    : TControl(owner, TControlKind::Button, std::move(name), bounds, tab_order),
      Caption(std::move(caption)) {}

void TButton::Click() {
    if (Enabled() && OnClick) OnClick(this);
}

TEdit::TEdit(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string text)
    : TControl(owner, TControlKind::Edit, std::move(name), bounds, tab_order), text_(std::move(text)) {}

void TEdit::SetText(std::string text) {
    text_ = std::move(text);
    // Text set by the program counts as unmodified; only UserEdit sets the flag.
    modified_ = false;
    Changed();
}

void TEdit::UserEdit(std::string text) {
    text_ = std::move(text);
    modified_ = true;
    Changed();
}

void TEdit::KeyPress(char key) {
    if (Enabled() && OnKeyPress) OnKeyPress(this, key);
}

void TEdit::Exit() {
    if (OnExit) OnExit(this);
}

TStaticText::TStaticText(TComponent* owner, std::string name, TRect bounds, int tab_order,
                         std::string caption)
    : TControl(owner, TControlKind::StaticText, std::move(name), bounds, tab_order),
      Caption(std::move(caption)) {}

TCheckBox::TCheckBox(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string caption)
    : TControl(owner, TControlKind::CheckBox, std::move(name), bounds, tab_order),
      Caption(std::move(caption)) {}

void TCheckBox::SetChecked(bool checked) {
    checked_ = checked;
    Changed();
}

TMemo::TMemo(TComponent* owner, std::string name, TRect bounds, int tab_order, std::string first_line)
    : TControl(owner, TControlKind::Memo, std::move(name), bounds, tab_order) {
    // Added directly, without Changed or OnLineAdded, as no handler can be set during
    // construction.
    lines_.push_back(std::move(first_line));
}

void TMemo::Add(std::string line) {
    lines_.push_back(std::move(line));
    Changed();
    if (OnLineAdded) OnLineAdded(lines_.back());
}

TProgressBar::TProgressBar(TComponent* owner, std::string name, TRect bounds, int tab_order)
    : TControl(owner, TControlKind::ProgressBar, std::move(name), bounds, tab_order) {}

void TProgressBar::SetMax(int max) {
    max_ = max;
    Changed();
}

void TProgressBar::SetPosition(int position) {
    position_ = position;
    Changed();
}

TTrackBar::TTrackBar(TComponent* owner, std::string name, TRect bounds, int tab_order)
    : TControl(owner, TControlKind::TrackBar, std::move(name), bounds, tab_order) {}

void TTrackBar::SetPosition(int position) {
    // The upper limit is raised to min_ when max_ lies below it, because std::clamp needs its
    // limits in order.
    const int limited = std::clamp(position, min_, std::max(min_, max_));
    // An unchanged position raises no event, so an OnChange handler that sets the same position
    // again does not call itself endlessly.
    if (limited == position_) return;
    position_ = limited;
    Changed();
    if (OnChange) OnChange(this);
}

void TTrackBar::SetMax(int max) {
    max_ = max;
    Changed();
    // Lowering the maximum pulls the position along: at position 7, a new maximum of 4 moves it to
    // 4 and raises OnChange through SetPosition.
    if (position_ > std::max(min_, max_)) SetPosition(max_);
}

// Unlike SetPosition, this raises OnChange even when the position stays the same.
void TTrackBar::UserScroll(int position) {
    position_ = std::clamp(position, min_, std::max(min_, max_));
    Changed();
    if (OnChange) OnChange(this);
}

TPaintBox::TPaintBox(TComponent* owner, std::string name, TRect bounds)
    : TControl(owner, TControlKind::PaintBox, std::move(name), bounds, -1),
      Canvas(bounds.Width, bounds.Height) {}

void TPaintBox::Paint() {
    if (OnPaint) OnPaint(this);
}

void TPaintBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TPaintBox::MouseMove(TShiftState shift, int x, int y) {
    // Updated before the handler runs, so the handler already finds the new state; the right and
    // bottom edges count as outside.
    mouse_inside_ = x >= 0 && y >= 0 && x < Width() && y < Height();
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TPaintBox::KeyDown(uint16_t& key, TShiftState shift) {
    if (OnKeyDown) OnKeyDown(this, key, shift);
}

// Gathers small turns until they make whole notches and reports only those. Two turns of half
// kWheelDelta give nothing at first and then one notch.
void TPaintBox::MouseWheel(TShiftState shift, int delta, int x, int y) {
    // A turn back the other way drops what was gathered toward the last direction.
    if ((delta > 0 && wheel_rest_ < 0) || (delta < 0 && wheel_rest_ > 0)) wheel_rest_ = 0;
    const int64_t turned = int64_t{wheel_rest_} + delta;
    const int64_t notches = turned / kWheelDelta;
    // Division rounds toward zero, so the rest keeps the sign of the turn: one and a half notches
    // backwards report -1 and leave minus half a notch. The rest is stored before the return
    // below, so partial turns are not lost.
    wheel_rest_ = static_cast<int>(turned - notches * kWheelDelta);
    if (notches == 0 || !OnMouseWheel) return;
    // Limits the notches so that their product with kWheelDelta still fits an int.
    constexpr int64_t kMostNotches = std::numeric_limits<int>::max() / kWheelDelta;
    OnMouseWheel(this, shift,
                 static_cast<int>(std::clamp(notches, -kMostNotches, kMostNotches) * kWheelDelta), x, y);
}

TOpenDialog::TOpenDialog(TComponent* owner, std::string name, std::string filter, bool multi_select)
    : TComponent(owner), Filter(std::move(filter)), MultiSelect(multi_select) {
    Name = std::move(name);
}

bool TOpenDialog::Execute() {
    // A Chooser that returns true but leaves Files empty counts as a cancel, which keeps
    // Files.front() below valid.
    const bool chosen = Chooser && Chooser(*this) && !Files.empty();
    if (chosen) {
        FileName = Files.front();
        const std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
        // A bare file name has no parent path, so the current folder is used.
        InitialDir = folder.empty() ? std::string(".") : folder.string();
    }
    // Runs after a cancel too, and after FileName and InitialDir have been updated.
    if (OnClose) OnClose(this);
    return chosen;
}

void TOpenDialog::Choose(std::vector<std::string> files) {
    // The list is kept inside the Chooser and copied at each Execute, so the same answer can be
    // given repeatedly; without MultiSelect only its first file is taken.
    Chooser = [files = std::move(files)](TOpenDialog& dialog) {
        dialog.Files = files;
        if (!dialog.MultiSelect && dialog.Files.size() > 1) dialog.Files.resize(1);
        return !dialog.Files.empty();
    };
}

}  // namespace qv
