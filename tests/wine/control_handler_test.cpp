// The console's control events as the break request, on Windows: the
// handler runs on a thread the system starts, and the key wait must learn
// of it at once. (wine sends no Ctrl-Break of its own, so the handler is
// called here as the system calls it, on a thread of its own.)
#include "platform/win32/control_handler.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/term/break_request.h"

namespace {

class ControlEvents : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallControlHandler() || BreakWakeEvent() != nullptr);
    ClearBreakRequest();
    CtrlCIsAKey(false);
    (void)TakeCtrlCKeys();
    ResetEvent(BreakWakeEvent());
  }
  void TearDown() override { CtrlCIsAKey(false); }
  // The event arrives as the system delivers it; returns what the handler said.
  static BOOL Arrive(DWORD event) {
    BOOL handled = FALSE;
    std::thread system_thread([&] { handled = ControlEventHandler(event); });
    system_thread.join();
    return handled;
  }
  // Waits for the wake event; true when it came within `ms`.
  static bool Woken(DWORD ms) { return WaitForSingleObject(BreakWakeEvent(), ms) == WAIT_OBJECT_0; }
};

TEST_F(ControlEvents, CtrlBreakIsABreakAndWakesTheKeyWait) {
  EXPECT_TRUE(Arrive(CTRL_BREAK_EVENT)) << "handled: the process is not ended";
  EXPECT_TRUE(Woken(0));
  EXPECT_TRUE(BreakRequested());
  EXPECT_TRUE(RunEnding());
  ClearBreakRequest();
  EXPECT_FALSE(BreakRequested());
  EXPECT_TRUE(RunEnding()) << "a run once ending stays so";
}

TEST_F(ControlEvents, CtrlCIsABreakInTheScriptedModes) {
  EXPECT_TRUE(Arrive(CTRL_C_EVENT));
  EXPECT_TRUE(Woken(0));
  EXPECT_TRUE(BreakRequested());
  EXPECT_EQ(TakeCtrlCKeys(), 0);
}

TEST_F(ControlEvents, CtrlCIsAKeyWhileTheConsoleReadsKeys) {
  CtrlCIsAKey(true);
  EXPECT_TRUE(Arrive(CTRL_C_EVENT));
  EXPECT_TRUE(Woken(0)) << "the key wait ends for the key";
  EXPECT_TRUE(Arrive(CTRL_C_EVENT));
  EXPECT_FALSE(BreakRequested());
  EXPECT_EQ(TakeCtrlCKeys(), 2);
  EXPECT_EQ(TakeCtrlCKeys(), 0) << "each one taken once";
  EXPECT_TRUE(Arrive(CTRL_BREAK_EVENT));
  EXPECT_TRUE(BreakRequested()) << "Ctrl-Break stays the break";
}

TEST_F(ControlEvents, TheClosedConsoleIsABreakAndHeldForTheStop) {
  // The system ends the process once the handler returns: it holds on
  // until the stop has run (here nothing ends the process, so it returns
  // after its grace).
  const ULONGLONG start = GetTickCount64();
  std::thread system_thread([] { ControlEventHandler(CTRL_CLOSE_EVENT); });
  EXPECT_TRUE(Woken(2000));
  EXPECT_TRUE(BreakRequested());
  system_thread.join();
  EXPECT_GE(GetTickCount64() - start, 4000u);
}

TEST_F(ControlEvents, ABreakSetByTheProgramWakesTheWaitToo) {
  SetBreakRequest();
  EXPECT_TRUE(Woken(0));
  EXPECT_TRUE(BreakRequested());
}

}  // namespace
