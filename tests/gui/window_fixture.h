// A shown main window over a fresh form, and a way to answer the message
// boxes that the window opens.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPoint>
#include <QSlider>
#include <QString>
#include <QTest>
#include <functional>
#include <vector>

#include "app/form_main.h"
#include "gui/main_window.h"

namespace qv::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    template <class Widget>
    Widget* Get(const TControl& control) {
        auto* widget = qobject_cast<Widget*>(window.WidgetOf(control));
        EXPECT_NE(widget, nullptr) << control.Name;
        return widget;
    }

    // The view as the screen shows it.
    QImage Picture(const TPaintBox& box) {
        return window.WidgetOf(box)->grab().toImage().convertToFormat(QImage::Format_RGB888);
    }

    TFormMain form;
    gui::MainWindow window{form};
};

// Runs action, answering (with OK) every message box that opens meanwhile or
// within a short while after, and returns their texts in order.
std::vector<QString> MessageBoxesDuring(const std::function<void()>& action);

// A point on the slider's groove, right of its handle (in the slider's own
// coordinates), where a press steps by pages and, held, repeats.
QPoint BesideTheHandle(QSlider* slider);

}  // namespace qv::test
