// Runs the real program in a folder of its own and looks at what it leaves there.

#include <cstdlib>

#include <gtest/gtest.h>


#include "PlantSchema.h"
#include "config/ConfigFile.h"
#include "config/ProfileFile.h"

#include "os/CodePage.h"
#include "os/ExePath.h"
#include "support/TakenPort.h"
#include "support/TestEnv.h"

#ifdef _WIN32
#include "service/ControlWindow.h"
#include "support/WinChild.h"
#else
#include <sys/wait.h>
#endif

namespace vestrel {
namespace {

#ifdef _WIN32
const char kProgram[] = "VestrelAutoService.exe";
#else
const char kProgram[] = "VestrelAutoService";
#endif

class Program : public testing::Test {
 protected:
  std::filesystem::path folder = test::TestFolder() / Utf8ToPath("程序");

  void SetUp() override {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Utf8ToPath(VESTREL_PROGRAM_PATH), folder / kProgram);
  }

#ifdef _WIN32
  // The desktop run is the control window: the test closes it once it shows, as an operator would,
  // after clicking Start when asked to (the text of the dialog that click brings then goes to
  // dialog). Returns the exit code; its console output goes to stderr.txt beside it.
  int Run(bool clickStart = false, std::string* dialog = nullptr) {
    using namespace std::chrono_literals;
    test::TChild child(L"\"" + (folder / kProgram).native() + L"\"", folder / "stderr.txt");
    HWND window = nullptr;
    // Shown once the form has laid it out and its buttons are there.
    test::WaitUntil([&] { return IsWindowVisible(window = FindWindowW(kControlWindowClass, nullptr)); }, 30s, 50ms);
    if (!window || !IsWindowVisible(window)) return -1;
    if (clickStart) {
      // Posted: the click's handler shows a modal dialog, which a sent message would wait for.
      PostMessageW(FindWindowExW(window, nullptr, L"Button", Utf8ToWide(kStartText).c_str()), BM_CLICK, 0, 0);
      *dialog = test::DismissMessageBox(Utf8ToWide(CfgServiceDescription()).c_str(), 20s);
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    return child.Wait(30s);
  }
#else
  // Runs the program to its end; its error output goes to stderr.txt beside it.
  int Run() {
    // The instance guard's lock in the test's own folder.
    const std::string command = "XDG_RUNTIME_DIR=\"" + PathToUtf8(folder) + "\" \"" + PathToUtf8(folder / kProgram) +
                                "\" 2>\"" + PathToUtf8(folder / "stderr.txt") + "\"";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif

  std::string Log() { return test::ReadBytes(folder / "logs" / "VestrelAutoService.00.dmvcframework.log"); }
};

#ifdef _WIN32
// The window's run ends with exit code 0 when the window is closed.
const int kFailedStartExit = 0;
#else
const int kFailedStartExit = 1;
#endif

// Without a plant database the program cannot start: it says why (on Linux it ends with exit code
// 1; on Windows the window stays, stopped, until it is closed).
TEST_F(Program, FirstRunLogsWarnsAndLaysTheHeader) {
  ASSERT_EQ(Run(), kFailedStartExit);
  const std::string cfg = test::ReadBytes(folder / "VestrelAutoService.cfg");
  EXPECT_EQ(cfg.rfind(";###################################\r\n", 0), 0u) << cfg;
  EXPECT_NE(cfg.find(";#END###############################\r\n"), std::string::npos);
  const std::string log = Log();
#ifdef _WIN32
  const size_t first = log.find("Default Logger initialized [dmvcframework]\r\n");
#else
  const size_t first = log.find("Default Logger initialized [dmvcframework]\n");
#endif
  const size_t warning = log.find("[WARNING ] Platform address http://127.0.0.1:8125 is a loopback address");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(warning, std::string::npos) << log;
  EXPECT_LT(first, warning);

  EXPECT_NE(log.find(Utf8ToAnsi("[ERROR   ] 连接数据库(Database)失败!")), std::string::npos) << log;

#ifdef _WIN32
  EXPECT_NE(test::LastLine(log).find("[INFO    ] DoStop OK"), std::string::npos) << log;  // closing stops it
#endif

  // A second run appends to the log and leaves a laid header alone.
  ASSERT_EQ(Run(), kFailedStartExit);
  EXPECT_EQ(test::ReadBytes(folder / "VestrelAutoService.cfg"), cfg);
  EXPECT_NE(Log().rfind("Default Logger initialized"), log.rfind("Default Logger initialized"));
}

TEST_F(Program, AnUnwritableLogFolderDoesNotStopIt) {
  // With its database there, the program gets as far as its listener, whose port the test holds:
  // the exit code 1 then says the port, not the log folder, stopped it.
  // Under an ASCII path: the stand-in's driver cannot open one with Chinese characters.
  const std::string db = PathToUtf8(test::TestFolder() / "plant.db");
  plant::CreatePlantDatabase(db);
  const test::TTakenPort taken("0.0.0.0");
  const std::filesystem::path cfg = folder / "VestrelAutoService.cfg";
  WriteProfileValue(cfg, "Database", "Driver", "SQLite3");
  WriteProfileValue(cfg, "Database", "DbName", db);
  WriteProfileValue(cfg, "Service", "APIPort", std::to_string(taken.Port()));
  test::WriteBytes(folder / "logs", "not a folder");
#ifdef _WIN32
  std::string dialog;
  ASSERT_EQ(Run(true, &dialog), 0);
  EXPECT_NE(dialog.find("Could not bind socket"), std::string::npos) << dialog;
#else
  ASSERT_EQ(Run(), 1);
  const std::string err = test::ReadBytes(folder / "stderr.txt");
  EXPECT_NE(err.find("not started: Could not bind socket"), std::string::npos) << err;
#endif
  EXPECT_EQ(test::ReadBytes(folder / "logs"), "not a folder");
}

}  // namespace
}  // namespace vestrel
