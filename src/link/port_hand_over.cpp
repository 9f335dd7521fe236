#include "link/port_hand_over.h"

#include "link/connection.h"
#include "window/telvar.h"

namespace {

// The poll raises GetCPSThreadRunning at its first turn, not when its thread is started, and
// only the poll clears it: a poll started but not yet begun does not hold the port yet (the
// console's tick due at that instant still writes, and the poll lets its reply come first), but
// it will. A download waits for the thread, which covers that poll too, and never waits on a flag
// that nothing is left to clear.
void waitForRunningPoll(TELVAR& window) {
  while (window.GetCPS.isRunning()) window.platform.scheduler.yieldCurrentThread();
}

}  // namespace

PortHolder portHolder(const TELVAR& window) {
  if (window.download_started) return PortHolder::HistoryReader;
  if (window.DSButton.text() == kScreenshotBusyCaption) return PortHolder::Screenshot;
  if (window.GetCPSThreadRunning) return PortHolder::CountRatePoll;
  if (!holdsUserConnection(window)) return PortHolder::Discovery;
  return PortHolder::Console;
}

bool noExchangeHoldsPort(const TELVAR& window) {
  const PortHolder holder = portHolder(window);
  return holder == PortHolder::Console || holder == PortHolder::Discovery;
}

void takePort(TELVAR& window, PortHolder holder) {
  switch (holder) {
    case PortHolder::CountRatePoll:
      window.SerialTimer.setMode(Timer::kOff);
      window.GetCPSThreadRunning = true;
      return;
    case PortHolder::HistoryReader:
    case PortHolder::Screenshot:
      waitForRunningPoll(window);
      window.GetCPSTimer.setMode(Timer::kOff);
      return;
    case PortHolder::Discovery:
    case PortHolder::Console: return;  // they hold it whenever no exchange does
  }
}

void givePortBack(TELVAR& window, PortHolder holder) {
  switch (holder) {
    case PortHolder::CountRatePoll:
      window.GetCPSThreadRunning = false;
      window.SerialTimer.setMode(Timer::kRepeating);
      return;
    case PortHolder::HistoryReader:
    case PortHolder::Screenshot:
      if (holdsUserConnection(window)) window.GetCPSTimer.setMode(Timer::kRepeating);
      return;
    case PortHolder::Discovery:
    case PortHolder::Console: return;
  }
}
