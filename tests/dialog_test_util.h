#pragma once
// Shared by the tests of code that opens a modal dialog inside the call under test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs Act on the next modal dialog of type D as soon as it is shown (polled from the event loop for
// up to two seconds); a dialog that never comes fails the test.
template <typename D>
void WhenDialogShown(std::function<void(D*)> Act) {
  QTimer::singleShot(0, [Act] {
    for (int i = 0; i < 400; ++i) {
      if (auto* d = dynamic_cast<D*>(QApplication::activeModalWidget())) {
        Act(d);
        return;
      }
      QTest::qWait(5);
    }
    ADD_FAILURE() << "no dialog was shown";
  });
}
