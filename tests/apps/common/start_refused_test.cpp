// A program whose every thread the system refuses from its start says so and ends: its windows are drawn
// with threads of the toolkit's pool, and without one its first drawing would wait for ever.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cctype>
#include <string>

namespace {

class StartRefusedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(StartRefusedTest, WithoutAnyThreadTheProgramSaysItCannotStart) {
  const std::string name = GetParam();
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_PRELOAD", IE_REFUSE_THREADS_PRELOAD);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // In a sanitizer build the runtime is not the first library loaded then; what it would say of the
  // toolkit's memory at the exit is no matter here.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0:detect_leaks=0");
  program.setProcessEnvironment(env);
  program.start(QString::fromStdString(std::string(IE_BUILD_DIR) + "/apps/" + name + "/" + name), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool ended = program.waitForFinished(30000);
  if (!ended) {
    program.kill();
    program.waitForFinished(10000);
  }
  EXPECT_TRUE(ended) << name << " did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  // The program's name as it names itself, and the cause with what helps against it.
  const std::string said = program.readAllStandardError().toStdString(),
                    title = char(std::toupper(name[0])) + name.substr(1);
  EXPECT_NE(said.find(title + " cannot start: the system refuses it a new thread (the limit on the number of "
                              "processes and threads is reached). Close some programs and start it again."),
            std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(Programs, StartRefusedTest, ::testing::Values("tonevale", "mixhaven", "snipford"),
                         [](const ::testing::TestParamInfo<const char*>& I) { return std::string(I.param); });

}  // namespace
