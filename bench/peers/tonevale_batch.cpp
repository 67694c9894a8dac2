// The correction program's batch button driven in-process, for bench/compare_batch: Tonevale's window on
// the offscreen platform, its "Batch Auto Correction" button clicked and the folder dialog it opens
// answered with the folder of JPEGs; a run lasts from the click until the button's handler returns (every
// file read, corrected and written into "Correction", the closing message answered).
// usage: compare_tonevale_batch FOLDER THREADS, then on standard input "run" (answers seconds <TAB> cpu
// seconds <TAB> busy threads, as the drivers of bench/peers/peer.h) or "quit".
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "apps/tonevale/glowmend.h"
#include "bench/peers/peer.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER THREADS   (then \"run\" or \"quit\" on standard input)\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const int threads = std::max(1, std::atoi(argv[2]));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir programFolder;  // whatever the window keeps beside itself stays out of the build
  if (!programFolder.isValid()) return 1;
  SetProgramFolder(programFolder.path().toStdString() + "/");
  IEGlobalSettings().SetImageProcMaxThreads(threads);

  std::vector<std::string> messages;
  MessageBoxHook = [&messages](const String& Text, const String&, uint32_t) {
    messages.push_back(StringToUTF8(Text));
    return IDOK;
  };
  // The folder dialog is modal: answered from the event loop it runs, as a person would pick the folder.
  QTimer answer;
  answer.setInterval(1);
  QObject::connect(&answer, &QTimer::timeout, [&answer, &folder] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    answer.stop();
    d->setDirectory(folder);
    if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) edit->clear();
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });

  TGlowmend w;
  w.resize(1280, 860);
  w.show();
  QApplication::processEvents();

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if (line != "run") {
      std::printf("failed\tunknown command %s\n", line.c_str());
    } else {
      messages.clear();
      answer.start();
      const peer::TTiming t = peer::Time([&w] { w.btnBatchAutoColorCorrection->click(); });
      answer.stop();
      if (messages.empty() || messages.back() != "Process Completed" || messages.size() != 1)
        std::printf("failed\tthe batch said: %s\n", messages.empty() ? "nothing" : messages.front().c_str());
      else
        std::printf("%.6f\t%.6f\t%d\n", t.Wall, t.Cpu, t.Busy);
    }
    std::fflush(stdout);
  }
  return 0;
}
