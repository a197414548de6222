#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace tovira::platform {
namespace {

// The Windows forms of the two shutdown signals: Ctrl+C and Ctrl+Break in
// the console (interrupt); the console closed, the user logging off, the
// system shutting down, and the end of the session that Windows announces
// to the hidden window below (terminated).
std::mutex gMutex;
std::function<void(const std::string&)> gOnSignal;
bool gBlocked = false;
std::string gPending;
std::atomic<bool> gDelivered{false};

void deliver(const std::string& name) {
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard lock(gMutex);
    if (!gOnSignal) {
      if (gPending.empty()) gPending = name;
      return;
    }
    if (gDelivered.exchange(true)) return;
    callback = gOnSignal;
  }
  std::thread([callback, name] { callback(name); }).detach();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  {
    std::lock_guard lock(gMutex);
    if (!gOnSignal && !gBlocked) return FALSE;  // the default action: the process ends
  }
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  deliver(interrupt ? "interrupt" : "terminated");
  if (!interrupt) {
    // Windows ends the process once this handler returns: give the graceful
    // stop its time (the system allows about 5 s).
    std::this_thread::sleep_for(std::chrono::seconds(4));
  }
  return TRUE;
}

LRESULT CALLBACK onWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != 0) {
        deliver("terminated");
        // The session ends when this returns.
        std::this_thread::sleep_for(std::chrono::seconds(4));
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// A hidden top-level window (message-only windows get no session messages)
// on a thread of its own, with its message loop.
void startSessionWindow() {
  std::thread([] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = onWindowMessage;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ToviraServerSession";
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Tovira Server", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                    nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }).detach();
}

}  // namespace

void blockShutdownSignals() {
  {
    std::lock_guard lock(gMutex);
    gBlocked = true;
  }
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void watchShutdownSignals(std::function<void(const std::string& name)> onSignal) {
  std::string pending;
  {
    std::lock_guard lock(gMutex);
    gOnSignal = std::move(onSignal);
    pending = std::exchange(gPending, {});
  }
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  startSessionWindow();
  if (!pending.empty()) deliver(pending);
}

}  // namespace tovira::platform
