#include "window_fixture.h"

#include <QMessageBox>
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

}  // namespace qv::test
