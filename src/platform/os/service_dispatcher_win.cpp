// The service control dispatcher, status reporting and event log.
//
// Threads: RunServiceDispatcher's thread runs the dispatcher, which calls
// the control handler; the service thread (ServiceMain) starts and stops the
// service. The reported status is shared between them under FLock.
#include "platform/os/service_dispatcher_win.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/os/win_handles.h"

namespace vesk95 {
namespace {

constexpr DWORD kWaitHintMs = 5000;
constexpr DWORD kServiceFailure = 1;  // the service's own exit code after a failed start or stop

// An event source registered for writing (RegisterEventSourceW).
class TEventSource {
public:
  explicit TEventSource(const std::wstring& name) : FHandle(::RegisterEventSourceW(nullptr, name.c_str())) {}
  TEventSource(const TEventSource&) = delete;
  TEventSource& operator=(const TEventSource&) = delete;
  ~TEventSource() {
    if (FHandle && !::DeregisterEventSource(FHandle))
      WriteLogLine("DeregisterEventSource failed: " + SystemErrorMessage(::GetLastError()));
  }
  HANDLE get() const noexcept { return FHandle; }

private:
  HANDLE FHandle;
};


class TDispatch {
public:
  TDispatch(std::wstring name, IServiceControl& control) : FName(std::move(name)), FControl(control) {}

  const std::wstring& Name() const { return FName; }
  int ExitCode() const { return FExitCode; }

  void Main() {
    FStatusHandle = ::RegisterServiceCtrlHandlerExW(FName.c_str(), &TDispatch::Handler, this);
    if (!FStatusHandle) {
      Fail("Service failed on start: cannot register the control handler: " + SystemErrorMessage(::GetLastError()));
      return;
    }
    Report(SERVICE_START_PENDING, 0, kWaitHintMs);

    bool started = false;
    {
      const TPendingProgress progress(*this, SERVICE_START_PENDING);
      try {
        started = FControl.Start();
      } catch (const std::exception& e) {
        Fail("Service failed on start: " + ExceptionText(e));
      }
    }
    if (!started) {
      ReportStopped(false);
      return;
    }
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE, 0);

    TServiceRequest request;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FWake.wait(guard, [this] { return FRequest.has_value(); });
      request = *FRequest;
    }
    Report(SERVICE_STOP_PENDING, 0, kWaitHintMs);
    bool stopped = false;
    {
      // A stop may take the stop time and more (requests in flight are answered first).
      const TPendingProgress progress(*this, SERVICE_STOP_PENDING);
      try {
        stopped = FControl.Stop(request);
      } catch (const std::exception& e) {
        Fail(std::string("Service failed on ") + (request == TServiceRequest::Shutdown ? "shutdown" : "stop") +
             ": " + ExceptionText(e));
      }
    }
    ReportStopped(stopped);
  }

private:
  // While a start or stop runs, the pending state is reported again every
  // second with the next checkpoint, so that the service control manager sees
  // progress however long the step takes, within each report's wait hint.
  class TPendingProgress {
  public:
    TPendingProgress(TDispatch& dispatch, DWORD state)
        : FDispatch(dispatch), FThread([this, state] { Run(state); }) {}
    TPendingProgress(const TPendingProgress&) = delete;
    TPendingProgress& operator=(const TPendingProgress&) = delete;
    ~TPendingProgress() {
      {
        std::lock_guard<std::mutex> guard(FDispatch.FLock);
        FDone = true;
      }
      FDispatch.FWake.notify_all();
      FThread.join();
    }

  private:
    void Run(DWORD state) {
      std::unique_lock<std::mutex> guard(FDispatch.FLock);
      while (!FDispatch.FWake.wait_for(guard, std::chrono::seconds(1), [this] { return FDone; })) {
        if (FDispatch.FStatus.dwCurrentState == state) FDispatch.SetLocked(state, 0, kWaitHintMs);
      }
    }

    TDispatch& FDispatch;
    bool FDone = false;  // guarded by FDispatch.FLock
    std::thread FThread;
  };

  static DWORD WINAPI Handler(DWORD code, DWORD, LPVOID, LPVOID context) {
    return static_cast<TDispatch*>(context)->Control(code);
  }

  DWORD Control(DWORD code) {
    std::lock_guard<std::mutex> guard(FLock);
    switch (code) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        if (!FRequest && FStatus.dwCurrentState != SERVICE_STOPPED) {
          FRequest = code == SERVICE_CONTROL_SHUTDOWN ? TServiceRequest::Shutdown : TServiceRequest::Stop;
          SetLocked(SERVICE_STOP_PENDING, 0, kWaitHintMs);
          FWake.notify_all();
        }
        return NO_ERROR;
      case SERVICE_CONTROL_PAUSE:
        if (!FRequest && FStatus.dwCurrentState == SERVICE_RUNNING) SetLocked(SERVICE_PAUSED, FStatus.dwControlsAccepted, 0);
        return NO_ERROR;
      case SERVICE_CONTROL_CONTINUE:
        if (!FRequest && FStatus.dwCurrentState == SERVICE_PAUSED) SetLocked(SERVICE_RUNNING, FStatus.dwControlsAccepted, 0);
        return NO_ERROR;
      case SERVICE_CONTROL_INTERROGATE:
        SetLocked(FStatus.dwCurrentState, FStatus.dwControlsAccepted, FStatus.dwWaitHint);
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  void Report(DWORD state, DWORD accepted, DWORD waitHint) {
    std::lock_guard<std::mutex> guard(FLock);
    SetLocked(state, accepted, waitHint);
  }

  // The last report. Once the manager has it, the dispatcher may return and
  // this object go at once, so the exit code is set before and the report is
  // made outside the lock, as the last use of this object.
  void ReportStopped(bool clean) {
    SERVICE_STATUS status;
    SERVICE_STATUS_HANDLE handle;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FExitCode = clean ? 0 : 1;
      FStatus.dwWin32ExitCode = clean ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
      FStatus.dwServiceSpecificExitCode = clean ? 0 : kServiceFailure;
      status = NextStatusLocked(SERVICE_STOPPED, 0, 0);
      handle = FStatusHandle;
    }
    SendStatus(handle, status);
  }

  // Called with FLock held. Pending states count their checkpoints up.
  SERVICE_STATUS NextStatusLocked(DWORD state, DWORD accepted, DWORD waitHint) {
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    FStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    FStatus.dwCurrentState = state;
    FStatus.dwControlsAccepted = accepted;
    FStatus.dwWaitHint = waitHint;
    FStatus.dwCheckPoint = pending ? ++FCheckPoint : 0;
    return FStatus;
  }

  // Called with FLock held.
  void SetLocked(DWORD state, DWORD accepted, DWORD waitHint) {
    SendStatus(FStatusHandle, NextStatusLocked(state, accepted, waitHint));
  }

  static void SendStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS status) {
    if (!::SetServiceStatus(handle, &status))
      WriteLogLine("SetServiceStatus failed: " + SystemErrorMessage(::GetLastError()));
  }

  void Fail(const std::string& text) {
    WriteLogLine(text);
    if (!ReportServiceEvent(Utf8FromWide(FName), text)) WriteLogLine("The event log could not be written.");
  }

  std::wstring FName;
  IServiceControl& FControl;
  SERVICE_STATUS_HANDLE FStatusHandle = nullptr;
  std::mutex FLock;
  std::condition_variable FWake;
  SERVICE_STATUS FStatus{};
  DWORD FCheckPoint = 0;
  std::optional<TServiceRequest> FRequest;
  int FExitCode = 1;
};

// ServiceMain has no context argument: the one service of this process.
TDispatch* gDispatch = nullptr;

void WINAPI ServiceMain(DWORD, LPWSTR*) { gDispatch->Main(); }

}  // namespace

bool ReportServiceEvent(const std::string& source, const std::string& text) {
  const TEventSource log(WideFromUtf8(source));
  if (!log.get()) return false;
  const std::wstring wide = WideFromUtf8(text);
  LPCWSTR strings[] = {wide.c_str()};
  return ::ReportEventW(log.get(), EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr) != FALSE;
}

int RunServiceDispatcher(const std::string& name, IServiceControl& control, std::ostream& err) {
  TDispatch dispatch(WideFromUtf8(name), control);
  gDispatch = &dispatch;
  std::wstring tableName = dispatch.Name();
  SERVICE_TABLE_ENTRYW table[] = {{tableName.data(), &ServiceMain}, {nullptr, nullptr}};
  const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
  const DWORD error = dispatched ? NO_ERROR : ::GetLastError();
  gDispatch = nullptr;
  if (dispatched) return dispatch.ExitCode();
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    err << "The service " << name
        << " runs only when the service control manager starts it: start it with \"net start " << name
        << "\", or start the program without /INSTALL or /UNINSTALL to run it on the desktop." << std::endl;
  } else {
    err << "The service " << name << " cannot connect to the service control manager: " << SystemErrorMessage(error)
        << std::endl;
  }
  return 1;
}

}  // namespace vesk95
