// The programs started on an X display with only a few threads allowed (a limit on the number of processes
// of their user): each starts or says that it cannot, in a message box where a window can show and on the
// standard error where none can, and none waits for ever. Qt's accessibility on X waits for a thread of its
// own before a first window shows; taken by the drawing threads, that wait never ended.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What a user who starts the program from a menu gets.
enum TOutcome {
  kStandardError,  // no window can show: the reason is on the standard error, the program ends
  kMessage,        // a message box says the program cannot start; it ends once answered
  kMessageOrWindow // as kMessage, or the program starts
};

struct TCase {
  const char* Program;
  const char* Title;  // of its windows and messages
  int Threads;        // allowed at a time, its main thread counted
  TOutcome Outcome;
};

void PrintTo(const TCase& C, std::ostream* Os) { *Os << C.Program << " with " << C.Threads << " threads"; }

// A mapped window of the process Pid on the display: its title and whether it is a dialog.
struct TShown {
  xcb_window_t Window = 0;
  std::string Title;
  bool Dialog = false;
};

class TDisplay {
 public:
  TDisplay() {
    int screenNo = 0;
    fConn = xcb_connect(nullptr, &screenNo);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(fConn));
    for (int i = 0; i < screenNo; ++i) xcb_screen_next(&it);
    fRoot = it.data->root;
  }
  ~TDisplay() { xcb_disconnect(fConn); }
  TDisplay(const TDisplay&) = delete;
  TDisplay& operator=(const TDisplay&) = delete;
  bool Ok() const { return !xcb_connection_has_error(fConn); }

  std::vector<TShown> WindowsOf(uint32_t Pid) {
    std::vector<TShown> found;
    Walk(fRoot, Pid, 0, found);
    return found;
  }

  // Asks the window to close, as its title bar's close button does.
  void Close(xcb_window_t W) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = W;
    e.type = Atom("WM_PROTOCOLS");
    e.data.data32[0] = Atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(fConn, 0, W, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(fConn);
  }

 private:
  xcb_atom_t Atom(const char* Name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(fConn, xcb_intern_atom(fConn, 0, uint16_t(std::strlen(Name)), Name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  std::string Property(xcb_window_t W, const char* Name, xcb_atom_t Type) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(fConn, xcb_get_property(fConn, 0, W, Atom(Name), Type, 0, 1024), nullptr);
    std::string v;
    if (r) v.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
    std::free(r);
    return v;
  }
  // The program's windows are the root's children, or their children under a window manager's frames.
  void Walk(xcb_window_t W, uint32_t Pid, int Depth, std::vector<TShown>& Found) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(fConn, xcb_query_tree(fConn, W), nullptr);
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    for (int i = 0; i < n; ++i) {
      const xcb_window_t k = kids[i];
      const std::string pid = Property(k, "_NET_WM_PID", XCB_ATOM_CARDINAL);
      if (pid.size() == 4 && *reinterpret_cast<const uint32_t*>(pid.data()) == Pid) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(fConn, xcb_get_window_attributes(fConn, k), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (viewable) {
          TShown s;
          s.Window = k;
          s.Title = Property(k, "_NET_WM_NAME", Atom("UTF8_STRING"));
          const std::string type = Property(k, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
          for (size_t j = 0; j + 4 <= type.size(); j += 4)
            if (*reinterpret_cast<const uint32_t*>(type.data() + j) == Atom("_NET_WM_WINDOW_TYPE_DIALOG")) s.Dialog = true;
          Found.push_back(s);
        }
      } else if (Depth < 2) {
        Walk(k, Pid, Depth + 1, Found);
      }
    }
    std::free(tree);
  }

  xcb_connection_t* fConn = nullptr;
  xcb_window_t fRoot = 0;
};

class StartWithFewThreadsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(StartWithFewThreadsTest, TheProgramStartsOrSaysWhyAndNeverWaitsForEver) {
  const TCase& c = GetParam();
  TDisplay display;
  ASSERT_TRUE(display.Ok());
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_PRELOAD", IE_REFUSE_THREADS_PRELOAD);
  env.insert("IE_THREADS_ALLOWED", QString::number(c.Threads));
  env.insert("QT_QPA_PLATFORM", "xcb");
  // In a sanitizer build the runtime is not the first library loaded then; what it would say of the
  // toolkit's memory at the exit is no matter here.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0:detect_leaks=0");
  program.setProcessEnvironment(env);
  program.start(QString::fromStdString(std::string(IE_BUILD_DIR) + "/apps/" + c.Program + "/" + c.Program), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const uint32_t pid = uint32_t(program.processId());
  bool message = false, window = false;
  QElapsedTimer t;
  t.start();
  // Every message or window is answered by closing it, as a user would.
  while (!program.waitForFinished(100) && t.elapsed() < 30000) {
    for (const TShown& s : display.WindowsOf(pid)) {
      if (s.Dialog) {
        message = true;
        EXPECT_NE(s.Title.find(c.Title), std::string::npos) << s.Title;
        display.Close(s.Window);
      } else if (s.Title.find(c.Title) != std::string::npos && !message) {
        // The main window (the splash has no title): the program started.
        window = true;
        display.Close(s.Window);
      }
    }
  }
  const bool ended = program.state() == QProcess::NotRunning;
  if (!ended) {
    program.kill();
    program.waitForFinished(10000);
  }
  ASSERT_TRUE(ended) << "the program neither started nor said why, and waited";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  const std::string said = program.readAllStandardError().toStdString();
  const std::string cannot = std::string(c.Title) + " cannot start: ";
  switch (c.Outcome) {
    case kStandardError:
      EXPECT_FALSE(message);
      EXPECT_FALSE(window);
      EXPECT_EQ(program.exitCode(), 1);
      EXPECT_NE(said.find(cannot), std::string::npos) << said;
      break;
    case kMessage:
      EXPECT_TRUE(message);
      EXPECT_FALSE(window);
      EXPECT_EQ(program.exitCode(), 1);
      break;
    case kMessageOrWindow:
      EXPECT_NE(message, window) << "a message and a main window, or neither";
      EXPECT_EQ(program.exitCode(), message ? 1 : 0);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartWithFewThreadsTest,
    ::testing::Values(TCase{"tonevale", "Tonevale", 1, kStandardError}, TCase{"tonevale", "Tonevale", 2, kStandardError},
                      TCase{"tonevale", "Tonevale", 3, kMessage}, TCase{"tonevale", "Tonevale", 6, kMessageOrWindow},
                      TCase{"mixhaven", "Mixhaven", 2, kStandardError}, TCase{"mixhaven", "Mixhaven", 3, kMessage},
                      TCase{"mixhaven", "Mixhaven", 6, kMessageOrWindow},
                      TCase{"snipford", "Snipford", 2, kStandardError}, TCase{"snipford", "Snipford", 3, kMessage},
                      TCase{"snipford", "Snipford", 6, kMessageOrWindow}),
    [](const ::testing::TestParamInfo<TCase>& I) {
      return std::string(I.param.Program) + "_" + std::to_string(I.param.Threads);
    });

}  // namespace
