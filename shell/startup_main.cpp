// Process entry, service entry, start-up sequence, hidden window, shutdown.
#include "shell/startup_main.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "platform/base/lasterror.h"
#include "platform/module/resource.h"
#include "platform/netbind/netbind.h"
#include "platform/sync/sync.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "shell/options_remote.h"
#include "shell/plugin_host.h"
#include "shell/settings_file.h"
#include "shell/settings_scramble.h"

namespace kv::app {
namespace {

constexpr const char* kCaption = "Kelvaron";
constexpr const char* kServiceCaption = "Kelvaron Service";
constexpr uint32_t kServiceNotification = 0x00200000u;
constexpr int32_t kProgressBarFailureText = 10061;
constexpr uint32_t kLogonService = 5;

using CustomControlsFn = int32_t (*)(KvModule instance);

// The custom control library's set-up (ordinal 66) and release (67); a
// missing library or ordinal is skipped.
void CallCustomControls(uint32_t ordinal, KvModule instance) {
  // The library is loaded and freed around each single call, so set-up and release each load it
  // afresh and a missing library just skips the call.
  KvModule library = KvLoadModule("CSTCTLS4.DLL");
  if (!library) return;
  if (auto fn = reinterpret_cast<CustomControlsFn>(KvGetProcOrdinal(library, ordinal))) fn(instance);
  KvFreeModule(library);
}

// Hands every message to default handling; what makes the class distinct is the extra value passed
// when RegisterProgressBarClass registers it.
KvResult ProgressBarWndProc(KvWindow window, uint32_t message, KvWParam wparam, KvLParam lparam) {
  return ui::DefWindowProc(window, message, wparam, lparam);
}

// Updates the shared record in App() in place and reports the whole record, so fields not set
// here, such as serviceType, keep whatever value was stored last.
void ReportServiceStatus(uint32_t state, uint32_t accepted, uint32_t checkPoint, uint32_t waitHint) {
  ServiceStatus& s = App().serviceStatus;
  s.currentState = state;
  s.controlsAccepted = accepted;
  s.checkPoint = checkPoint;
  s.waitHint = waitHint;
  svc::SetServiceStatus(s);
}

// Dispatches what is waiting without blocking. A Quit met here is posted
// again so that the message loop still ends on it.
void DispatchWaiting() {
  ui::Message m;
  while (ui::PeekMessage(&m)) {
    if (m.message == msg::Quit) {
      ui::PostQuitMessage(static_cast<int32_t>(m.wparam));
      return;
    }
    // Read afresh for each message, so a dialog that an earlier dispatch in this loop created or
    // closed is seen.
    KvWindow status = App().progressDialog;
    if (status && ui::IsDialogMessage(status, &m)) continue;
    ui::TranslateMessage(&m);
    ui::DispatchMessage(&m);
  }
}

}  // namespace

// A function-local static built on first call: one instance for the process, shared by the direct
// start and the service path.
AppState& App() {
  static AppState state;
  return state;
}

// Splits at the first '/' if there is one, otherwise at the first '\'. For example, "DOM\svc"
// gives domain "DOM" and user "svc", and "a\b/c" splits at '/' into "a\b" and "c". A name with
// neither separator gives an empty domain and the whole name as user.
void SplitServiceUser(const std::string& name, std::string* domain, std::string* user) {
  size_t at = name.find('/');
  if (at == std::string::npos) at = name.find('\\');
  if (at == std::string::npos) {
    domain->clear();
    *user = name;
  } else {
    *domain = name.substr(0, at);
    *user = name.substr(at + 1);
  }
}

// Prefers asking an open panel to run its exit command. Without a panel it sets exitRequested,
// which makes the open-panel handler skip the panel, and posts Close to the hidden window.
void RequestExit() {
  AppState& a = App();
  if (KvWindow panel = a.panelWindow.load()) {
    ui::SendMessage(panel, msg::Command, ui::MakeWParam(kExitCommand, 0), 0);
    return;
  }
  a.exitRequested = true;
  if (KvWindow hidden = a.hiddenWindow.load()) ui::PostMessage(hidden, msg::Close, 0, 0);
}

bool RegisterMainWindowClass(KvModule /*instance*/) {
  // Message queues here grow as needed; there is no size to negotiate.
  if (!ui::RegisterWindowClass(kMainClass, MainWndProc, 0)) {
    ui::MessageBox(0, "Unable to register the main Kelvaron window class.", kCaption, ui::MbIconError);
    return false;
  }
  return true;
}

bool RegisterProgressBarClass(KvModule /*instance*/) {
  // The third argument is 32 divided by the pointer size: 4 on a 64-bit build, 8 on a 32-bit one.
  if (!ui::RegisterWindowClass(kProgressBarClass, ProgressBarWndProc, 32 / static_cast<int32_t>(sizeof(intptr_t)))) {
    char text[256];
    // At the one call site, resourceModule already holds the language resource module, so the text
    // comes from there.
    KvLoadString(App().resourceModule, kProgressBarFailureText, text, sizeof text);
    ui::MessageBox(0, text, kCaption, ui::MbIconError);
    return false;
  }
  return true;
}

// Returns 2 after printing the first unrecognised argument and the usage to err, 0 after printing
// usage to out, and -1 to go on starting. An unknown argument beats help, so "/SERVICE -h x" gives
// 2. A null argv entry counts as the unknown argument "". "/service" and "/help" ignore case; the
// other help switches do not.
int CheckArguments(int argc, char** argv, std::FILE* out, std::FILE* err) {
  static const char kUsage[] =
      "Usage: KELVARON [/service]\n"
      "  (no argument)  start Kelvaron, or bring the running copy forward\n"
      "  /service       run as the Kelvaron service (started by the service manager)\n";
  bool help = false;
  const char* unknown = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    if (strcasecmp(arg, "/service") == 0) continue;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0 ||
        strcasecmp(arg, "/help") == 0) {
      help = true;
    } else if (!unknown) {
      unknown = arg;
    }
  }
  if (unknown) {
    std::fprintf(err, "KELVARON: unknown argument \"%s\"\n%s", unknown, kUsage);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, out);
    return 0;
  }
  return -1;
}

int WinMain(KvModule instance, KvModule previous, const char* commandLine, int32_t showCommand) {
  AppState& a = App();
  a.programInstance = instance;
  a.resourceModule = instance;
  const char* line = commandLine ? commandLine : "";
  // Any occurrence of "/service" in the line, case-sensitive and even inside a longer word, routes
  // to the service dispatcher.
  if (std::strstr(line, "/service")) {
    if (!svc::StartServiceCtrlDispatcher(kDispatchName, ServiceMain))
      DebugOutput("StartServiceCtrlDispatcher Failed\r\n");
    return 0;
  }
  // Without a private folder for the run-time files this copy could neither
  // find a running one nor be found, nor tell a service that failed from one
  // it cannot see: it refuses to start rather than run unguarded.
  std::string runTime;
  // An empty result means the folder cannot be used; runTime may still hold the path, which is
  // then added to the message.
  if (svc::RunTimeFolder(&runTime).empty()) {
    std::string text = "Kelvaron cannot use the folder for its run-time files";
    if (!runTime.empty()) text += " (" + runTime + ")";
    text += ": it belongs to another user, is open to others or cannot be made. Kelvaron will not start.";
    ui::MessageBox(0, text.c_str(), kCaption, ui::MbOk);
    // Whoever started it (a script, a service manager) learns that it did
    // not run.
    return 1;
  }
  // The running copy gets kOtherInstanceMessage, whose handler brings its panel forward, and this
  // copy ends with 0.
  if (svc::FindRunningWindow(kMainClass)) {
    svc::SendToRunningWindow(kMainClass, kOtherInstanceMessage, 0, 0);
    return 0;
  }
  if (!svc::IsServiceInstalled(kServiceName))
    return RunApplication(instance, reinterpret_cast<intptr_t>(previous), line, showCommand);
  ServiceStatus status;
  if (!svc::QueryServiceStatus(kServiceName, &status)) {
    ui::MessageBox(0, "QueryServiceStatus Failed", kCaption, ui::MbOk);
    return 0;
  }
  // A stopped service is started with the single argument "0"; ServiceMain parses a second argv
  // entry into hidePanel. If starting fails the service is deleted, so the next launch finds no
  // service and runs directly.
  if (status.currentState == svc::kStopped) {
    if (svc::StartService(kServiceName, {"0"})) return 0;
    ui::MessageBox(0, "Kelvaron Service failed to start. Kelvaron will remove the Service and exit.", kCaption,
                   ui::MbOk);
    svc::DeleteService(kServiceName);
    return 0;
  }
  // Any state other than stopped, pending ones included, ends here with exit code 0.
  ui::MessageBox(0,
                 "Kelvaron Service is already running. You can use Services (Control Panel) applet to stop the "
                 "running service.",
                 kCaption, ui::MbOk);
  return 0;
}

// Runs the whole application on the calling thread and returns the quit code. ServiceMain calls it
// too, so hiddenWindow, exitRequested and runningAsService are reset at the end for a later run.
int RunApplication(KvModule instance, intptr_t /*ignored*/, const char* commandLine, int32_t showCommand) {
  AppState& a = App();
  a.programInstance = instance;
  if (!a.resourceModule) a.resourceModule = instance;
  if (!RegisterMainWindowClass(instance)) return -1;
  // The hidden window's Destroy posts the quit that ends the message loop below.
  KvWindow hidden = ui::CreateWindow(kMainClass, kCaption, 0, 0);
  if (!ui::IsWindow(hidden)) return -1;
  a.hiddenWindow = hidden;
  // A second copy finds this one through the class name.
  svc::AnnounceWindowClass(kMainClass, hidden);
  a.commandLine = commandLine ? commandLine : "";
  std::string folder = GetProgramDirectory();

  // A failed mutex is reported but does not stop start-up; shutdown closes it only if it was
  // created.
  a.schedulerMutex = KvCreateMutex(kSchedulerMutexName, 0, 0);
  if (!a.schedulerMutex) ui::MessageBox(0, "Failed to create scheduler mutex", "Kelvaron Error", ui::MbOk);

  char author[260], company[260];
  ReadAuthorAndCompany(author, sizeof author, company, sizeof company);
  a.cpuUsage = ReadCpuUsage();

  // Kept so that shutdown releases the network libraries only if binding succeeded.
  a.networkBound = BindNetworkLibraries() != 0;
  // Set-up for the custom control library; ShutdownApplication makes the matching release call
  // with 67.
  CallCustomControls(66, instance);

  std::string program = ReadProgramLanguage();
  a.languageId = lang::LanguageIdFor(program);
  if (!lang::LoadProductModule("PRODUCT.RSL", &a.product)) {
    ui::MessageBox(0, "Unable to locate a CURRENT product resource support file (.PRD).", "Error!", ui::MbOk);
    return -1;
  }
  a.product.Register(a.languageId, a.languageId);
  bool loaded = false;
  // The chosen module replaces the instance as resourceModule; ShutdownApplication frees it only
  // when it differs from the instance.
  KvModule resources = lang::ChooseResourceModule(program, "BASE.RSL", &loaded);
  if (!resources) {
    ui::MessageBox(0, "Unable to locate a .BSE resource support file.", "Error!", ui::MbIconError);
    return -1;
  }
  a.resourceModule = resources;
  KvSetResourceLanguage(a.languageId);
  // folder is joined without adding a separator: folder "D:\Kv\" and language "X" give
  // "D:\Kv\HELP\X\PRODUCT.HLP".
  a.helpFile = folder + "HELP\\" + program + "\\PRODUCT.HLP";

  // Registered after resourceModule is set because its failure text is loaded from that module.
  if (!RegisterProgressBarClass(instance)) return -1;

  a.splashWindow = a.product.CreateSplash(hidden);
  if (!ui::IsWindow(a.splashWindow)) {
    ui::MessageBox(0, "Splash screen failed to load.", "Error!", ui::MbIconError);
    ShutdownApplication();
    return -1;
  }
  DispatchWaiting();
  // The splash stays up until the clock has advanced by two whole seconds;
  // messages are served meanwhile instead of spinning.
  std::time_t shown = std::time(nullptr);
  // Compares whole seconds: shown read at 100 while the clock is really at 100.9 ends the loop at
  // 102.0, about 1.1 seconds later. At most the wait is just under three seconds.
  while (std::time(nullptr) < shown + 2) {
    ui::WaitMessage(50);
    DispatchWaiting();
  }

  // logonToken is the token ServiceMain logged on with, or 0 on a direct start.
  host::LoadSupportLibraries(folder, a.logonToken);
  kv::opts::InitRemoteReports();

  // The panel is opened from inside the loop. Its handler runs the panel dialog modally and then
  // destroys the hidden window, which ends this loop.
  ui::PostMessage(hidden, kOpenPanelMessage, static_cast<KvWParam>(showCommand), 0);
  ui::Message m;
  int32_t got;
  while ((got = ui::GetMessage(&m)) > 0) {
    ui::TranslateMessage(&m);
    ui::DispatchMessage(&m);
  }
  // A quit carries its code in wparam, so PostQuitMessage(3) gives 3; an error return from
  // GetMessage gives 0.
  int exitCode = got == 0 ? static_cast<int>(static_cast<int32_t>(m.wparam)) : 0;

  ShutdownApplication();
  svc::WithdrawWindowClass(kMainClass);
  ui::UnregisterWindowClass(kMainClass);
  a.hiddenWindow = 0;
  a.exitRequested = false;
  a.runningAsService = false;
  return exitCode;
}

// Copes with a partial start-up because most releases check the handle or flag they need. It is
// called both after a failed splash and at normal end.
void ShutdownApplication() {
  AppState& a = App();
  if (a.product.module) {
    a.product.DestroySplash(a.splashWindow);
    a.product.Unregister();
  }
  a.splashWindow = 0;
  ui::UnregisterWindowClass(kProgressBarClass);
  CallCustomControls(67, a.programInstance);
  kv::opts::ExitRemoteReports();
  host::UnloadSupportLibraries();
  host::ClearEntryArrays();
  // The instance itself is never freed; resourceModule is then pointed back at it, as
  // RunApplication expects at its next start.
  if (a.resourceModule && a.resourceModule != a.programInstance) KvFreeModule(a.resourceModule);
  a.resourceModule = a.programInstance;
  if (a.product.module) {
    a.product.Unregister();
    lang::FreeProductModule(&a.product);
  }
  if (a.networkBound) {
    ReleaseNetworkLibraries();
    a.networkBound = false;
  }
  if (a.schedulerMutex) {
    KvCloseHandle(a.schedulerMutex);
    a.schedulerMutex = 0;
  }
}

// A second argument is parsed with atoi into hidePanel, so "0" gives 0, and so does a non-number.
void ServiceMain(int argc, char** argv) {
  AppState& a = App();
  if (argc == 2 && argv && argv[1]) a.hidePanel = static_cast<int16_t>(std::atoi(argv[1]));
  a.runningAsService = true;
  if (!svc::RegisterServiceCtrlHandler(kDispatchName, ServiceCtrlHandler))
    DebugOutput("RegisterServiceCtrlHandler Failed\r\n");
  // Two start-pending reports with checkpoints 0 and 1, half a second apart, then Running with
  // Stop accepted, all before the configuration is read.
  ReportServiceStatus(svc::kStartPending, 0, 0, 1000);
  Sleep(500);
  ReportServiceStatus(svc::kStartPending, 0, 1, 1000);
  Sleep(500);
  ReportServiceStatus(svc::kRunning, svc::kAcceptStop, 0, 1000);

  ServiceConfig config;
  // On failure serviceType keeps its earlier value, and that value decides the branch below.
  if (svc::QueryServiceConfig(kServiceName, &config)) {
    a.serviceStatus.serviceType = config.serviceType;
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "QueryServiceConfig Failed (%lu)", static_cast<unsigned long>(GetLastError()));
    ui::MessageBox(0, text, kServiceCaption, ui::MbOk);
  }

  if (a.serviceStatus.serviceType & svc::kInteractive) {
    // Both settings are cut to 100 characters; the password is stored scrambled and unscrambled
    // here.
    std::string username = ReadSetting(settings::kUsername).substr(0, 100);
    std::string stored = ReadSetting(settings::kPassword).substr(0, 100);
    std::string password = UnscramblePassword(stored);
    intptr_t token = 0;
    // With no username, no logon is made and token stays 0.
    if (!username.empty()) {
      std::string domain, user;
      SplitServiceUser(username, &domain, &user);
      if (!svc::LogonUser(user.c_str(), domain.c_str(), password.c_str(), kLogonService, 0, &token)) {
        // token is set to 0 so that the cleanup after RunApplication skips revert and close.
        token = 0;
        ui::MessageBox(0,
                       "Kelvaron service failed to logon with the provided username/password. Please check your "
                       "settings in the NT Service panel under the Options dialog.",
                       kServiceCaption, ui::MbOk);
      }
      svc::ImpersonateLoggedOnUser(token);
    }
    a.logonToken = token;
    // Blocks until the application's message loop ends; RunApplication clears runningAsService on
    // return.
    RunApplication(a.programInstance, 0, "", ui::Show);
    if (token) {
      svc::RevertToSelf();
      svc::CloseToken(token);
      a.logonToken = 0;
    }
  } else {
    ui::MessageBox(0,
                   "Kelvaron Service cannot start as a non-interactive service. Please make sure the Kelvaron "
                   "Real-Time Service is configure to log on as \"System Account\" with the \"Allow Service to "
                   "Interact with Desktop\" option checked.",
                   kServiceCaption, ui::MbOk | kServiceNotification);
    Sleep(3000);
  }
  // Reported on both branches, after the application has returned or the message has been shown.
  ReportServiceStatus(svc::kStopped, 0, 0, 0);
}

void ServiceCtrlHandler(uint32_t control) {
  // Codes outside the Stop to Shutdown range are ignored. Stop and Shutdown ask for exit, and
  // codes between them report Running again.
  if (control < svc::kControlStop || control > svc::kControlShutdown) return;
  if (control == svc::kControlStop || control == svc::kControlShutdown) {
    RequestExit();
    return;
  }
  ReportServiceStatus(svc::kRunning, svc::kAcceptStop, 0, 1000);
}

}  // namespace kv::app

using kv::app::App;

extern "C" KvResult MainWndProc(KvWindow window, uint32_t message, KvWParam wparam, KvLParam lparam) {
  kv::app::AppState& a = App();
  switch (message) {
    // When exit was requested before this message arrived, the panel is skipped. Either way the
    // hidden window is destroyed, which posts the quit that ends RunApplication's loop.
    case kv::app::kOpenPanelMessage: {
      if (!a.exitRequested) {
        kv::app::PanelStart start;
        start.showCommand = static_cast<int32_t>(wparam);
        start.flag = 0;
        // The remote report server starts once the panel is shown.
        kv::ui::PostMessage(window, kv::opts::kStartWebServerMessage, 0, 0);
        kv::ui::DialogBoxParam(a.resourceModule, kv::app::kPanelTemplate, 0, Big_Buttons_Dialog,
                               reinterpret_cast<KvLParam>(&start));
        // Cleared after the dialog returns, so RequestExit then falls back to closing the hidden
        // window.
        a.panelWindow = 0;
      }
      kv::ui::DestroyWindow(window);
      return 0;
    }
    case kv::app::kOtherInstanceMessage: {
      a.hidePanel = 0;
      KvWindow panel = a.panelWindow.load();
      // A panel that is hidden or minimised is restored; one already visible is left as it is.
      if (panel && (!kv::ui::IsWindowVisible(panel) || kv::ui::IsIconic(panel)))
        kv::ui::ShowWindow(panel, kv::ui::ShowNormal);
      kv::DebugOutput("Another copy was started: the main panel was brought forward");
      return 0;
    }
    case kv::msg::Destroy:
      kv::ui::PostQuitMessage(0);
      return 0;
    default: {
      KvResult result = 0;
      // Remote report messages are tried first; anything they do not handle gets default handling.
      if (kv::opts::HandleRemoteReportMessage(message, wparam, lparam, &result)) return result;
      return kv::ui::DefWindowProc(window, message, wparam, lparam);
    }
  }
}
