/*
 * Answers modal message boxes while a test's action runs, and finds a spot to press on a slider. A
 * modal box holds up the action in its own event loop, where a timer started beforehand still
 * fires, reads the box and closes it. Both need a running QApplication.
 */
#include "window_fixture.h"

#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

namespace qv::test {

std::vector<QString> MessageBoxesDuring(const std::function<void()>& action) {
    std::vector<QString> texts;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts.push_back(box->text());
            box->done(QMessageBox::Ok);
        }
    });
    answer.start();
    action();
    QTest::qWait(60);  // a box raised from the event loop (a repaint, say) would show by now
    return texts;
}

QPoint BesideTheHandle(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.subControls = QStyle::SC_All;
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    // right() is the groove's last pixel column, so the point stays four pixels inside the end. It
    // is beside the handle only while the slider is not near its maximum.
    return {groove.right() - 4, groove.center().y()};
}

}  // namespace qv::test
