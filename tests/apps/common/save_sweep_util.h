#pragma once
// The programs' Save driven as the user drives it, with memory refused from the file dialog's end on: the
// programs that save a picture, and one save clicked and answered.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "apps/app_test_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/refusal_util.h"
#include "apps/snipford/autocutting.h"
#include "apps/tonevale/glowmend.h"
#include "dialog_test_util.h"
#include "imaging/layers/ieview_intf.h"

namespace savesweep {

struct TProgram {
  const char* Name;
  std::unique_ptr<QWidget> (*Open)();
  QAbstractButton* (*Save)(QWidget* Window);
  TDuvarEzView* (*View)(QWidget* Window);
  bool ClearsAfterSaving;
};

// Tonevale, Mixhaven, Snipford.
inline const TProgram kPrograms[] = {
    {"tonevale", &apptest::OpenAs<TGlowmend>,
     [](QWidget* W) -> QAbstractButton* { return apptest::As<TGlowmend>(W)->btnSave; },
     [](QWidget* W) { return apptest::As<TGlowmend>(W)->DuvarEzView1.get(); }, true},
    {"mixhaven", &apptest::OpenAs<TfrmMixhaven>,
     [](QWidget* W) -> QAbstractButton* { return apptest::As<TfrmMixhaven>(W)->btnSave; },
     [](QWidget* W) { return apptest::As<TfrmMixhaven>(W)->DuvarEzView1.get(); }, true},
    {"snipford", &apptest::OpenAs<TfrmAutoCutting>,
     [](QWidget* W) -> QAbstractButton* { return apptest::As<TfrmAutoCutting>(W)->SpeedButton1; },
     [](QWidget* W) { return apptest::As<TfrmAutoCutting>(W)->DuvarEzView1.get(); }, false},
};

// Save clicked and the dialog answered with File; from the dialog's end on, the K-th allocation and the
// Run - 1 after it refused (none for K = 0), every C allocation where CHeap, else the pixel blocks only.
inline void ClickSave(const TProgram& P, QWidget* Window, TCommandRefusal& Refusal, const std::string& File, int64_t K,
                      int64_t Run, bool CHeap) {
  QAbstractButton* save = P.Save(Window);
  apptest::BringIntoView(save);
  Refusal.Arm(K, CHeap, Run, !CHeap);
  dialogtest::ExpectDialog<QFileDialog>({{}, {}, {}}, [&](QFileDialog* D) {
    dialogtest::FillFileDialog(D, QString::fromStdString(File));
    // Counted from where the dialog has gone, back in the program's handler.
    QObject::connect(D, &QObject::destroyed, [&Refusal] { Refusal.Begin(); });
    QMetaObject::invokeMethod(D, "accept", Qt::DirectConnection);
  });
  QTest::mouseClick(save, Qt::LeftButton);
  Refusal.End();
}

}  // namespace savesweep
