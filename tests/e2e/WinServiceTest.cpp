// The Windows program as a service under the service control manager: registration read back,
// net start / net stop, the local API and the heartbeat against the platform stand-in with a SQLite
// plant, the dialogs of a failed install and of a second instance (found and dismissed here).
// The service runs whatever its account: Wine answers the Linux user inside a service, which is
// never the system account the service is registered for, and another round sets the service to
// NetworkService; both are services because the service control manager started them.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "BuildSettings.h"
#include "PlatformSim.h"
#include "config/ProfileFile.h"
#include "os/CodePage.h"
#include "os/ExePath.h"
#include "service/ControlWindow.h"
#include "service/RunModes.h"
#include "support/HttpClient.h"
#include "support/PlantDb.h"
#include "support/TakenPort.h"
#include "support/WinChild.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const wchar_t kId[] = L"VestrelAutoServiceSynOnLine";
const wchar_t kCaption[] = L"VestrelAuto ServiceSynOnLine";

struct TScHandle {
  SC_HANDLE Handle;
  explicit TScHandle(SC_HANDLE handle) : Handle(handle) {}
  ~TScHandle() {
    if (Handle) CloseServiceHandle(Handle);
  }
};

DWORD ServiceState(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

bool WaitForState(SC_HANDLE service, DWORD state, std::chrono::milliseconds limit) {
  return test::WaitUntil([&] { return ServiceState(service) == state; }, limit, 50ms);
}

class WinService : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0)
        << "the dialogs need a display: scripts/test.sh runs the Windows tests on an Xvfb display";
    manager = std::make_unique<TScHandle>(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager->Handle);
    RemoveLeftover();
    std::filesystem::create_directories(folder);
    // The program of this build, or the one unpacked from the release package (the package round).
    const char* underTest = std::getenv("VESTREL_PROGRAM_UNDER_TEST");
    std::filesystem::copy_file(Utf8ToPath(underTest && *underTest ? underTest : VESTREL_PROGRAM_PATH), exe,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string cfg = PathToUtf8(folder / "VestrelAutoService.cfg");
    WriteProfileValue(cfg, "Database", "Driver", "SQLite3");
    WriteProfileValue(cfg, "Database", "DbName", test::PlantDbPath());
    WriteProfileValue(cfg, "Service", "APIPort", std::to_string(port));
    WriteProfileValue(cfg, "Service", "BindAddress", "127.0.0.1");
  }
  void TearDown() override { RemoveLeftover(); }

  // A service of an earlier, failed round would make the install fail: stopped and removed.
  void RemoveLeftover() {
    TScHandle service(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
    if (!service.Handle) return;
    SERVICE_STATUS status;
    ControlService(service.Handle, SERVICE_CONTROL_STOP, &status);
    WaitForState(service.Handle, SERVICE_STOPPED, 10s);
    DeleteService(service.Handle);
  }

  int Run(const std::wstring& args, std::chrono::milliseconds limit = 30s) {
    return test::TChild(Command(args), folder / "output.txt").Wait(limit);
  }
  std::wstring Command(const std::wstring& args) { return L"\"" + exe.native() + L"\" " + args; }
  // The program writes UTF-8 to a file or pipe.
  std::string Output() { return test::ReadBytes(folder / "output.txt"); }
  std::string Log() { return AnsiToUtf8(test::ReadBytes(folder / "logs" / "VestrelAutoService.00.dmvcframework.log")); }
  bool LogGets(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return test::WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit, 50ms);
  }
  int Net(const std::wstring& verb) {
    return test::TChild(L"net " + verb + L" " + std::wstring(kId), folder / "net.txt").Wait(60s);
  }

  // The registration read back, as /install and the installer both make it: own process, automatic
  // start, normal error control, the system account, the display name. Returns the program's path
  // as registered (empty when the registration cannot be read).
  std::wstring RegisteredAsInstallDoes(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !QueryServiceConfigW(service, config, needed, &needed)) {
      ADD_FAILURE() << "the service's registration cannot be read";
      return std::wstring();
    }
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(WideToUtf8(config->lpServiceStartName ? config->lpServiceStartName : L""), "LocalSystem");
    EXPECT_EQ(WideToUtf8(config->lpDisplayName ? config->lpDisplayName : L""), "VestrelAuto ServiceSynOnLine");
    return config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  }

  // Demand start (an automatic service would start with every Wine start in the prefix), under
  // the account given (none: as registered).
  void StartOnDemand(SC_HANDLE service, const wchar_t* account = nullptr) {
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, account, account ? L"" : nullptr, nullptr));
  }

  std::unique_ptr<TScHandle> manager;
  // A blank in the path: the registration must quote it.
  std::filesystem::path folder = test::TestFolder() / "service round";
  std::filesystem::path exe = folder / "VestrelAutoService.exe";
  unsigned short port = test::ClosedLoopbackPort();
};

TEST_F(WinService, InstallStartServeStopUninstall) {
  const plant::TSeedCounts counts = [] {
    auto db = test::OpenPlantDb();
    plant::TSeedOptions options;
    options.Rows = 120;
    options.Today = TSystemClock().Now();
    return plant::SeedPlant(*db, options);
  }();
  auto count = [](const char* sql) {
    auto db = test::OpenPlantDb();
    return std::stoi(test::ScalarText(*db, sql));
  };
  const char kPotsMarked[] = "SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1";
  const char kReportsMarked[] = "SELECT count(*) FROM CPPressure WHERE TSK_ISUP=2";
  const int potsMarked = count(kPotsMarked);
  const int reportsMarked = count(kReportsMarked);
  sim::TSimOptions options;
  options.Port = VESTREL_PLATFORM_PORT;
  options.Accounts = {{"plant01", "secret"}};
  sim::TPlatformSim platform(options);
  platform.Start();

  // Registration, read back from the service control manager.
  ASSERT_EQ(Run(L"/install /silent"), 0) << Output();
  EXPECT_NE(Output().find("Service installed successfully"), std::string::npos);
  TScHandle service(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(service.Handle);
  {
    EXPECT_EQ(RegisteredAsInstallDoes(service.Handle), L"\"" + exe.native() + L"\"");

    // The description where the install writes it, the service's registry key.
    wchar_t described[512] = {};
    DWORD size = sizeof described;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(kId)).c_str(),
                           L"Description", RRF_RT_REG_SZ, nullptr, described, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(WideToUtf8(described), "Corvane软件上传Vestrel上报服务SynOnLine");

    // The event source: its message file is the program, whose message table gives each kind of
    // entry an id of its own (Event Viewer shows 100, 101, 102) and the entry's text as written.
    const std::wstring source = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::wstring(kId);
    wchar_t messageFile[MAX_PATH] = {};
    size = sizeof messageFile;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, source.c_str(), L"EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                           nullptr, messageFile, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(messageFile), exe.native());
    DWORD types = 0;
    size = sizeof types;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, source.c_str(), L"TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);
    HMODULE table = LoadLibraryExW(messageFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(table);
    for (DWORD id : {0xC0000064u, 0xC0000065u, 0xC0000066u}) {
      const std::wstring text = L"Service failed on start: 数据库连接失败";
      DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(text.c_str())};
      wchar_t shown[256] = {};
      const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, table, id, 0,
                                          shown, 256, reinterpret_cast<va_list*>(inserts));
      EXPECT_EQ(std::wstring(shown, length), text) << "event id " << (id & 0xFFFF);
    }
    // The alerts: an id per state and per recovery (warning and information), each with its title
    // in English and the program's text after it.
    const struct {
      DWORD Id;
      const wchar_t* Title;
    } alerts[] = {{0x800000C8u, L"Reporting behind."},
                  {0x400000C9u, L"Recovered: reporting caught up."},
                  {0x800000CAu, L"Queue stuck: the platform keeps refusing one row."},
                  {0x800000D2u, L"Platform unreachable or answering errors."},
                  {0x400000D3u, L"Recovered: the platform answers."},
                  {0x800000DAu, L"This PC's clock is off."},
                  {0x400000DBu, L"Recovered: the clock agrees with the platform's."}};
    for (const auto& alert : alerts) {
      const std::wstring text = L"生产信息（盘记录）上报落后";
      DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(text.c_str())};
      wchar_t shown[512] = {};
      const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, table, alert.Id, 0,
                                          shown, 512, reinterpret_cast<va_list*>(inserts));
      EXPECT_EQ(std::wstring(shown, length), std::wstring(alert.Title) + L"\r\n" + text) << "event id " << (alert.Id & 0xFFFF);
    }
    FreeLibrary(table);

    // Restart after a failure: where the system keeps failure actions, a restart after 60 s;
    // where it refuses them (Wine), the install says so in a WARNING and still succeeds.
    std::vector<unsigned char> failure(4096);
    DWORD needed = 0;
    if (QueryServiceConfig2W(service.Handle, SERVICE_CONFIG_FAILURE_ACTIONS, failure.data(),
                             static_cast<DWORD>(failure.size()), &needed)) {
      auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(failure.data());
      ASSERT_GE(actions->cActions, 1u);
      ASSERT_TRUE(actions->lpsaActions);
      EXPECT_EQ(actions->lpsaActions[0].Type, SC_ACTION_RESTART);
      EXPECT_EQ(actions->lpsaActions[0].Delay, 60000u);
    } else {
      EXPECT_NE(Log().find("[WARNING ] The service's restart after a failure could not be set"), std::string::npos)
          << Log();
    }
  }

  // Installing twice: the error dialog names the service, even with SILENT; exit code 1.
  {
    test::TChild again(Command(L"/install /silent"), folder / "again.txt");
    const std::string text = test::DismissMessageBox(kCaption, 20s);
    EXPECT_NE(text.find("Service \"VestrelAuto ServiceSynOnLine\" failed to install with error: \""),
              std::string::npos)
        << text;
    EXPECT_EQ(again.Wait(20s), 1);
  }

  // Started by the service control manager: the local API on loopback, logins, pushes with exact
  // marks, the first heartbeat 10 s after the start. The process's account (the Linux user) is
  // not the registered system account: the dispatcher, not the account, makes it the service.
  StartOnDemand(service.Handle);
  ASSERT_EQ(Net(L"start"), 0) << test::ReadBytes(folder / "net.txt") << Log();
  ASSERT_TRUE(WaitForState(service.Handle, SERVICE_RUNNING, 10s)) << Log();
  EXPECT_TRUE(LogGets("[INFO    ] ServiceCreate")) << Log();
  EXPECT_TRUE(LogGets("[INFO    ] MainModule.DoStart")) << Log();
  EXPECT_TRUE(LogGets("DoStart OK")) << Log();
  EXPECT_NE(Net(L"start"), 0);  // already running: refused by the service control manager
  EXPECT_EQ(ServiceState(service.Handle), static_cast<DWORD>(SERVICE_RUNNING));

  const auto login = test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n",
                                "loginId=plant01&passWord=secret");
  EXPECT_NE(login.Body.find("\"Result\":0"), std::string::npos) << login.Body;
  int calls = 0;
  while (calls < 50 && !test::Post(port, "/SynProductionInfo").Body.empty()) ++calls;
  EXPECT_EQ(calls, (counts.DuePots + 49) / 50);
  EXPECT_EQ(static_cast<int>(platform.Rows("SynProductionInfo").size()), counts.DuePots);
  EXPECT_EQ(count(kPotsMarked), potsMarked + counts.DuePots);
  EXPECT_TRUE(LogGets("SynOnLine OK", 30s)) << Log();

  // Controls the service does not take: pause (refused by the service control manager) and a
  // user-defined one (refused by the service with a log line; Wine's manager does not pass the
  // refusal on to the caller, so only the line is checked).
  SERVICE_STATUS status;
  EXPECT_FALSE(ControlService(service.Handle, SERVICE_CONTROL_PAUSE, &status));
  ControlService(service.Handle, 200, &status);
  EXPECT_TRUE(LogGets("[WARNING ] Service control 200 is not accepted")) << Log();
  EXPECT_EQ(ServiceState(service.Handle), static_cast<DWORD>(SERVICE_RUNNING));

  // A desktop instance beside the service. Windows keeps a service's named objects (session 0)
  // apart from those of a logged-on user's session, so there the guard does not see the service:
  // the desktop run starts, shows its window, and would fail only at Start (the port is taken).
  // Wine has one namespace for all its processes, so there the guard finds the service's mutex:
  // the message box, then exit code 0. Either way the service goes on.
  {
    test::TChild second(Command(L""), folder / "second.txt");
    if (UnderWine()) {
      EXPECT_EQ(test::DismissMessageBox(kCaption, 20s), kAlreadyRunning);
    } else {
      HWND window = nullptr;
      EXPECT_TRUE(test::WaitUntil([&] { return (window = FindWindowW(kControlWindowClass, nullptr)) != nullptr; }, 20s));
      if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(second.Wait(20s), 0);
  }
  EXPECT_EQ(ServiceState(service.Handle), static_cast<DWORD>(SERVICE_RUNNING));

  // net stop 0.3 s into a check-report batch the platform answers after 0.8 s, while a heartbeat
  // request waits for a platform that never answers: the answered batch is marked within the
  // stop's grace, the other call is cancelled, the stop comes within the wait hint, and
  // "DoStop OK" is the last line.
  platform.Misbehave("SynCheckData", sim::TSimMode::Slow, 1, 800ms);
  platform.Misbehave("SynOnLine", sim::TSimMode::Slow, -1, 60000ms);
  test::THttpReply answered, held;
  std::thread client([&] { answered = test::Post(port, "/SynCheckData"); });
  std::thread waiting([&] { held = test::Post(port, "/SynOnLine"); });
  auto received = [&](const char* operation, size_t atLeast) {
    size_t n = 0;
    for (const auto& r : platform.Requests()) n += r.Operation == operation;
    return n >= atLeast;
  };
  const size_t beatsBefore = [&] {
    size_t n = 0;
    for (const auto& r : platform.Requests()) n += r.Operation == "SynOnLine";
    return n;
  }();
  ASSERT_TRUE(test::WaitUntil([&] { return received("SynCheckData", 1) && received("SynOnLine", beatsBefore + 1); }, 10s));
  std::this_thread::sleep_for(300ms);
  const auto stopAsked = std::chrono::steady_clock::now();
  EXPECT_EQ(Net(L"stop"), 0) << test::ReadBytes(folder / "net.txt");
  EXPECT_TRUE(WaitForState(service.Handle, SERVICE_STOPPED, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 5s);
  client.join();
  waiting.join();
  EXPECT_EQ(answered.Status, 200);
  EXPECT_NE(held.Status, 200);
  EXPECT_EQ(count(kReportsMarked), reportsMarked + std::min(counts.DueTests, 20));
  EXPECT_NE(test::LastLine(Log()).find("DoStop OK"), std::string::npos) << test::LastLine(Log());

  // Removal (complete once the last handle to the service is closed).
  ASSERT_EQ(Run(L"/uninstall /silent"), 0) << Output();
  CloseServiceHandle(service.Handle);
  service.Handle = nullptr;
  TScHandle gone(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
  EXPECT_FALSE(gone.Handle);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  HKEY source = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::wstring(kId)).c_str(), 0,
                          KEY_READ, &source),
            ERROR_FILE_NOT_FOUND)
      << "the event source outlived the service";
  platform.Stop();
}

// The installer of the release package (the package round gives it, and one of a higher version):
// a silent install registers the service as /install does and starts nothing (the plant's database
// is not configured yet); once configured the service answers; an upgrade keeps the plant's
// configuration and starts the service again; a removal takes the service and its event source
// and leaves the configuration and the logs.
TEST_F(WinService, InstallerInstallsUpgradesAndRemoves) {
  const char* msi = std::getenv("VESTREL_MSI_UNDER_TEST");
  const char* upgrade = std::getenv("VESTREL_MSI_UPGRADE");
  const char* rebuilt = std::getenv("VESTREL_MSI_REBUILT");
  const char* upgradeVersion = std::getenv("VESTREL_MSI_UPGRADE_VERSION");
  const bool given = msi && *msi && upgrade && *upgrade && rebuilt && *rebuilt && upgradeVersion && *upgradeVersion;
  // The package round (which tests the zip's program) must test its installers too.
  const char* packageRound = std::getenv("VESTREL_PROGRAM_UNDER_TEST");
  ASSERT_TRUE(given || !packageRound || !*packageRound) << "the package round gave no installers to test";
  if (!given) GTEST_SKIP() << "run by the package round, which builds the installers";
  wchar_t programFiles[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"ProgramW6432", programFiles, MAX_PATH), 0u);
  const std::filesystem::path installed = std::filesystem::path(programFiles) / L"VestrelAutoService";
  const std::filesystem::path cfg = installed / L"VestrelAutoService.cfg";
  auto msiexec = [&](const std::wstring& verb, const char* file) {
    return test::TChild(L"msiexec " + verb + L" \"" + Utf8ToWide(file) + L"\" /qn", folder / "msiexec.txt").Wait(120s);
  };
  auto health = [&] {
    try {
      test::THttpConnection connection(port);
      return connection.Request("GET", "/system/health");
    } catch (const std::exception&) {
      return test::THttpReply{};
    }
  };

  ASSERT_EQ(msiexec(L"/i", msi), 0);
  {
    TScHandle service(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service.Handle) << "the installer registered no service";
    // (Wine's installer writes the path without quotes; Windows' quotes a path with a blank.)
    EXPECT_NE(RegisteredAsInstallDoes(service.Handle).find((installed / L"VestrelAutoService.exe").native()),
              std::wstring::npos);
    EXPECT_EQ(ServiceState(service.Handle), static_cast<DWORD>(SERVICE_STOPPED));  // nothing configured yet
    // The description as Windows shows it: the key holds the program's string resource.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(kId)).c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    wchar_t described[512] = {};
    EXPECT_EQ(RegLoadMUIStringW(key, L"Description", described, sizeof described, nullptr, 0, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(WideToUtf8(described), "Corvane软件上传Vestrel上报服务SynOnLine");
    wchar_t messageFile[MAX_PATH] = {};
    DWORD size = sizeof messageFile;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE,
                           (L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::wstring(kId)).c_str(),
                           L"EventMessageFile", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                           messageFile, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::filesystem::path(messageFile), installed / L"VestrelAutoService.exe");
  }

  // Configured as INSTALL.md says, then started: the local API answers.
  {
    auto db = test::OpenPlantDb();
    plant::TSeedOptions options;
    options.Rows = 20;
    options.Today = TSystemClock().Now();
    plant::SeedPlant(*db, options);
  }
  WriteProfileValue(PathToUtf8(cfg), "Database", "Driver", "SQLite3");
  WriteProfileValue(PathToUtf8(cfg), "Database", "DbName", test::PlantDbPath());
  WriteProfileValue(PathToUtf8(cfg), "Service", "APIPort", std::to_string(port));
  WriteProfileValue(PathToUtf8(cfg), "Service", "BindAddress", "127.0.0.1");
  ASSERT_EQ(Net(L"start"), 0) << test::ReadBytes(folder / "net.txt");
  ASSERT_TRUE(test::WaitUntil([&] { return health().Status != 0; }, 20s)) << test::ReadBytes(installed / "logs" / "VestrelAutoService.00.dmvcframework.log");
  WriteProfileValue(PathToUtf8(cfg), "Service", "AllowedOrigins", "http://plant-pc:8080");
  // The plant's own settings, as lines of its file.
  auto keepsThePlantsSettings = [&] {
    const std::string text = AnsiToUtf8(test::ReadBytes(cfg));
    for (const std::string& line : std::vector<std::string>{"AllowedOrigins=http://plant-pc:8080", "DbName=" + test::PlantDbPath(),
                                   "APIPort=" + std::to_string(port)}) {
      if (text.find(line + "\r\n") == std::string::npos) return testing::AssertionFailure() << "no " << line << " in\n" << text;
    }
    return testing::AssertionSuccess();
  };
  ASSERT_TRUE(keepsThePlantsSettings());

  // The product entries of Apps & Features: their versions.
  auto installedVersions = [] {
    std::vector<std::string> versions;
    HKEY uninstall = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ,
                      &uninstall) != ERROR_SUCCESS) {
      return versions;
    }
    wchar_t name[256];
    DWORD length = 256;
    for (DWORD i = 0; RegEnumKeyExW(uninstall, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = 256) {
      wchar_t value[256] = {};
      DWORD size = sizeof value;
      if (RegGetValueW(uninstall, name, L"DisplayName", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) continue;
      const std::wstring_view product = L"VestrelAuto ServiceSynOnLine";  // " (trial)" may follow
      if (std::wstring_view(value).substr(0, product.size()) != product) continue;
      size = sizeof value;
      value[0] = 0;
      RegGetValueW(uninstall, name, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &size);
      versions.push_back(WideToUtf8(value));
    }
    RegCloseKey(uninstall);
    return versions;
  };

  // The upgrade: one product of the higher version, the configuration as the plant left it, the
  // service serving again; then a rebuilt installer of that same version replaces it in turn.
  ASSERT_EQ(msiexec(L"/i", upgrade), 0);
  EXPECT_TRUE(keepsThePlantsSettings());
  EXPECT_EQ(installedVersions(), std::vector<std::string>{upgradeVersion});
  ASSERT_EQ(msiexec(L"/i", rebuilt), 0);
  EXPECT_EQ(installedVersions(), std::vector<std::string>{upgradeVersion});
  EXPECT_TRUE(keepsThePlantsSettings());
  {
    TScHandle service(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service.Handle);
    EXPECT_TRUE(WaitForState(service.Handle, SERVICE_RUNNING, 20s));
  }
  EXPECT_TRUE(test::WaitUntil([&] { return health().Status != 0; }, 20s));

  // The removal: the service and its event source go, the plant's configuration and logs stay.
  ASSERT_EQ(msiexec(L"/x", rebuilt), 0);
  EXPECT_TRUE(installedVersions().empty());
  TScHandle gone(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
  EXPECT_FALSE(gone.Handle);
  HKEY source = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::wstring(kId)).c_str(), 0,
                          KEY_READ, &source),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(installed / L"VestrelAutoService.exe"));
  EXPECT_TRUE(keepsThePlantsSettings());
  EXPECT_TRUE(std::filesystem::exists(installed / L"logs" / L"VestrelAutoService.00.dmvcframework.log"));
}

// With "[Schedule]" on, the service reports on its own: every due pot of the seeded plant is sent
// once and marked with no call of the local API, and a stop ends the schedule before "DoStop OK".
TEST_F(WinService, TheScheduleReportsOnItsOwn) {
  const plant::TSeedCounts counts = [] {
    auto db = test::OpenPlantDb();
    plant::TSeedOptions options;
    options.Rows = 60;
    options.Today = TSystemClock().Now();
    return plant::SeedPlant(*db, options);
  }();
  const char kPotsMarked[] = "SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1";
  auto marked = [&] {
    auto db = test::OpenPlantDb();
    return std::stoi(test::ScalarText(*db, kPotsMarked));
  };
  const int before = marked();
  sim::TSimOptions options;
  options.Port = VESTREL_PLATFORM_PORT;
  options.Accounts = {{"plant01", "secret"}};
  sim::TPlatformSim platform(options);
  platform.Start();
  const std::string cfg = PathToUtf8(folder / "VestrelAutoService.cfg");
  WriteProfileValue(cfg, "Service", "loginId", "plant01");
  WriteProfileValue(cfg, "Service", "passWord", "secret");
  WriteProfileValue(cfg, "Service", "HeartbeatFirstMs", "1000");
  WriteProfileValue(cfg, "Schedule", "Pushes", "1");
  WriteProfileValue(cfg, "Schedule", "EverySeconds", "1");

  ASSERT_EQ(Run(L"/install /silent"), 0) << Output();
  TScHandle service(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(service.Handle);
  StartOnDemand(service.Handle);
  ASSERT_EQ(Net(L"start"), 0) << test::ReadBytes(folder / "net.txt") << Log();
  EXPECT_TRUE(LogGets("Schedule started: pushes every 1 s")) << Log();
  EXPECT_TRUE(test::WaitUntil([&] { return marked() == before + counts.DuePots; }, 60s, 200ms)) << Log();
  EXPECT_EQ(static_cast<int>(platform.Rows("SynProductionInfo").size()), counts.DuePots);
  EXPECT_EQ(Log().find("POST:/Syn"), std::string::npos) << "no request of the local API";
  EXPECT_EQ(Net(L"stop"), 0) << test::ReadBytes(folder / "net.txt");
  EXPECT_TRUE(WaitForState(service.Handle, SERVICE_STOPPED, 10s));
  const std::string log = Log();
  ASSERT_NE(log.rfind("DoStop OK"), std::string::npos) << log;
  EXPECT_LT(log.find("Schedule stopped"), log.rfind("DoStop OK")) << log;
  ASSERT_EQ(Run(L"/uninstall /silent"), 0) << Output();
  platform.Stop();
}

// A configuration file another process holds without sharing: the service cannot read it, says so
// in the log and stops at once instead of starting on defaults.
TEST_F(WinService, ALockedConfigurationStopsTheStart) {
  ASSERT_EQ(Run(L"/install /silent"), 0) << Output();
  TScHandle service(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(service.Handle);
  StartOnDemand(service.Handle, L"NT AUTHORITY\\NetworkService");
  const std::filesystem::path cfg = folder / "VestrelAutoService.cfg";
  const std::string before = test::ReadBytes(cfg);
  HANDLE locked = CreateFileW(cfg.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  Net(L"start");  // its answer is not checked: the service stops at once, as it must
  EXPECT_TRUE(WaitForState(service.Handle, SERVICE_STOPPED, 10s));
  CloseHandle(locked);
  // The service control manager's process ran as the service under NetworkService.
  EXPECT_TRUE(LogGets("[INFO    ] ServiceCreate")) << Log();
  EXPECT_TRUE(LogGets("[INFO    ] MainModule.DoStart")) << Log();
  EXPECT_TRUE(LogGets("Unable to read")) << Log();
  EXPECT_TRUE(LogGets("Not started: the main module could not be created")) << Log();
  EXPECT_EQ(test::ReadBytes(cfg), before);
  ASSERT_EQ(Run(L"/uninstall /silent"), 0) << Output();
}

// The service control paramchange ("sc control ... paramchange" on Windows) has the running service
// read its changed configuration file: the changed [Alerts] key is taken, said in the log and in
// health, and the service goes on serving.
TEST_F(WinService, ParamChangeTakesAChangedKey) {
  const std::string cfg = PathToUtf8(folder / "VestrelAutoService.cfg");
  WriteProfileValue(cfg, "Service", "ReloadOnSave", "0");  // only the control reloads
  WriteProfileValue(cfg, "Alerts", "BehindMinutes", "120");
  ASSERT_EQ(Run(L"/install /silent"), 0) << Output();
  TScHandle service(OpenServiceW(manager->Handle, kId, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(service.Handle);
  StartOnDemand(service.Handle);
  ASSERT_EQ(Net(L"start"), 0) << test::ReadBytes(folder / "net.txt") << Log();
  ASSERT_TRUE(LogGets("DoStart OK")) << Log();
  WriteProfileValue(cfg, "Alerts", "BehindMinutes", "45");
  // What sc sends: Wine's sc has no "control" command.
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.Handle, SERVICE_CONTROL_PARAMCHANGE, &status)) << GetLastError();
  EXPECT_TRUE(LogGets("Settings reloaded (the service control paramchange): [Alerts] BehindMinutes")) << Log();
  const std::string health = test::THttpConnection(port).Request("GET", "/system/health").Body;
  EXPECT_NE(health.find("\"result\":\"applied\",\"changed\":[\"[Alerts] BehindMinutes\"]"), std::string::npos) << health;
  EXPECT_NE(health.find("\"by\":\"the service control paramchange\""), std::string::npos) << health;
  EXPECT_EQ(ServiceState(service.Handle), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Net(L"stop"), 0) << test::ReadBytes(folder / "net.txt");
  EXPECT_TRUE(WaitForState(service.Handle, SERVICE_STOPPED, 10s));
  ASSERT_EQ(Run(L"/uninstall /silent"), 0) << Output();
}

}  // namespace
}  // namespace vestrel

#endif
