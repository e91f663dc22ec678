// The window's tests with real input: they run on the X platform (under a
// virtual X server in CI) and move the mouse and press keys through the X
// server with xdotool, so the platform's own press, grab and focus handling
// takes part, as it does for a user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb") ||
        qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("test_gui_xvfb: needs QT_QPA_PLATFORM=xcb and an X display (run it under xvfb-run)\n",
                   stderr);
        return 1;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::fputs(
            "test_gui_xvfb: xdotool is missing (Debian package xdotool; scripts/setup.sh --for-tests)\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
