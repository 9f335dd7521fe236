#include "monitor/sampling.h"

#include <QString>
#include <optional>

#include "link/connection.h"
#include "link/exchange.h"
#include "link/port_hand_over.h"
#include "link/protocol.h"
#include "window/telvar.h"

namespace {

// A run ends before the timer's next tick, or that second gets no sample: an attempt begins only
// while it can end in time, its reply read on to the limit, with a little room for the shift.
constexpr int kShiftRoomMs = 20;

bool timeLeftForAnAttempt(const TELVAR& window, qint64 run_start_us, int wait_ms) {
  const qint64 elapsed_ms = (window.platform.scheduler.nowUs() - run_start_us) / 1000;
  return elapsed_ms + wait_ms + kReadOnLimitMs + kShiftRoomMs <= window.GetCPSTimer.period();
}

// Asks the counter for the count of the last second, up to three times. None when every
// attempt failed, when no time was left in the run's second for another, or when the connection
// was not there or went during the attempts.
std::optional<qint32> askCount(TELVAR& window) {
  Question count = countQuestion();
  const qint64 run_start_us = window.platform.scheduler.nowUs();
  count.still_wanted = [&window, run_start_us, wait_ms = count.wait_ms] {
    return timeLeftForAnAttempt(window, run_start_us, wait_ms);
  };
  const std::optional<QByteArray> reply = askOverUserConnection(window, count);
  if (!reply) return std::nullopt;
  return decodeCount(*reply);
}

// Takes the port for a run and gives it back when the run ends, however it ends: the downloads wait
// for the run to end and the console needs its timer, so an error part-way, or the window killing
// the thread as it closes, must leave both as a finished run does.
class PortHeldForTheRun {
 public:
  explicit PortHeldForTheRun(TELVAR& window) : window_(window) {
    takePort(window_, PortHolder::CountRatePoll);
  }
  ~PortHeldForTheRun() { givePortBack(window_, PortHolder::CountRatePoll); }
  PortHeldForTheRun(const PortHeldForTheRun&) = delete;
  PortHeldForTheRun& operator=(const PortHeldForTheRun&) = delete;

 private:
  TELVAR& window_;
};

}  // namespace

void TELVAR::GetCPS_Run() {
  const PortHeldForTheRun port(*this);

  const qint64 count = askCount(*this).value_or(0);
  shiftInNewestCount(CPS.data(), count, [this] { platform.scheduler.yieldCurrentThread(); });

  // What came after the reply is the poll's, and would otherwise show in the console. Without the
  // user's connection the serial object may be open on a port discovery is probing.
  if (holdsUserConnection(*this)) dropPendingInput(UART, platform.scheduler);
}

void TELVAR::GetCPSTimer_Action() {
  // A history download holds the port while it runs; a Disconnect and a new Connect during it
  // set this timer repeating again, and its ticks then start nothing.
  if (!noExchangeHoldsPort(*this)) return;
  GetCPS.Run();
}
