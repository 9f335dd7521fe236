// The whole link end to end in real time: the window on the program's Qt serial path, a real
// pseudo-terminal, and the simulated counter answering at the far end.

#include <gtest/gtest.h>

#include <QByteArrayView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/qt_serial.h"
#include "platform/scheduler.h"
#include "support/pty_counter.h"
#include "support/scripted_dialogs.h"
#include "window/telvar.h"

namespace {

constexpr qint64 kSecondUs = 1000000;

// Bounds are generous: the test waits for what it expects, never for a fixed time.
bool runEventsUntil(const std::function<bool()>& done, int limit_ms = 10000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < limit_ms)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return done();
}

// Runs the event loop up to the moment at_us of the scheduler's clock: a precise timer wakes it
// shortly before, and the last milliseconds pass processing events as they come, so that the
// program's own timers still fire on time while the moment is met to a fraction of a
// millisecond. False when the loop got there too late (a loaded machine), and nothing should
// be done then.
bool runEventsUntilMoment(const Scheduler& scheduler, qint64 at_us) {
  constexpr qint64 kSpinUs = 3000;
  constexpr qint64 kOnTimeUs = 300;
  const qint64 sleep_ms = (at_us - kSpinUs - scheduler.nowUs()) / 1000;
  if (sleep_ms > 0) {
    QEventLoop loop;
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
    wake.start(int(sleep_ms));
    loop.exec();
  }
  while (scheduler.nowUs() < at_us) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return scheduler.nowUs() - at_us <= kOnTimeUs;
}

// When the count-rate poll's runs start, by the scheduler's clock. The poll's timer keeps its
// phase, so every start is a whole number of seconds after another, each a little late as the
// event loop gets to it: the earliest seen of them is the closest to the phase.
class PollStarts {
 public:
  void seen(qint64 at_us) {
    starts_.push_back(at_us);
    if (!phase_us_ || at_us < nearestExpected(at_us)) phase_us_ = at_us;
  }

  bool known() const { return starts_.size() >= 3; }
  // The first expected start after us.
  qint64 expectedAfter(qint64 us) const {
    return *phase_us_ + (secondsFromPhase(us) + 1) * kSecondUs;
  }
  // The most any start seen came after its expected moment.
  qint64 mostLateUs() const {
    qint64 most = 0;
    for (const qint64 start : starts_) most = std::max(most, start - nearestExpected(start));
    return most;
  }

 private:
  qint64 nearestExpected(qint64 us) const {
    return *phase_us_ + secondsFromPhase(us + kSecondUs / 2) * kSecondUs;
  }
  // Whole seconds from the phase to us, rounded down.
  qint64 secondsFromPhase(qint64 us) const {
    const qint64 since = us - *phase_us_;
    return since >= 0 ? since / kSecondUs : -((-since + kSecondUs - 1) / kSecondUs);
  }

  std::vector<qint64> starts_;
  std::optional<qint64> phase_us_;
};

// The window on the program's Qt serial path, the counter on the only port besides the system's.
class ConsoleOverPty : public ::testing::Test {
 protected:
  PtyCounter counter;
  SteadyClock clock;
  Scheduler scheduler{clock};
  SchedulerDriver driver{scheduler};
  QtSerialSystem serial{QStringList{counter.portPath()}};
  ScriptedDialogs dialogs;
  QStringList unhandled;
  std::unique_ptr<TELVAR> window;

  void SetUp() override {
    ASSERT_TRUE(counter.valid());
    scheduler.onUnhandledError = [this](const QString& what) { unhandled.append(what); };
    window = std::make_unique<TELVAR>(Platform{scheduler, serial, dialogs});
  }

  void TearDown() override {
    TELVAR::handlerObserver = nullptr;
    window.reset();
    EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join('\n').toStdString();
  }

  QByteArray version() {
    return counter.withCounter([](SimCounter& c) { return c.version; });
  }
  int timesReceived(SimCommand command) {
    return counter.withCounter([command](SimCounter& c) { return c.timesReceived(command); });
  }

  // Waits for discovery to list the counter by its version, then connects as the user does.
  void connectToCounter() {
    const QString listed = QString::fromLatin1(version());
    ASSERT_TRUE(runEventsUntil([&] {
      return window->SerialPortsPopupMenu.findText(listed) >= 0 &&
             window->ConnectButton.isEnabled();
    })) << "the counter's version text never became a row";
    EXPECT_EQ(window->SerialPortsPopupMenu.currentText(), listed);
    window->ConnectButton.click();
    ASSERT_EQ(window->ConnectButton.text(), QStringLiteral("Disconnect"));
  }
};

TEST_F(ConsoleOverPty, DiscoveryListsTheCounterAndTheConsoleShowsItsReply) {
  ASSERT_NO_FATAL_FAILURE(connectToCounter());
  const int versions_before = timesReceived(SimCommand::GETVER);

  window->Command1.setCurrentIndex(0);
  ASSERT_EQ(window->Command1.currentText(), QStringLiteral("<GETVER>>"));
  window->SendCommand1.click();

  const QString expected = QString::fromLatin1(version());
  EXPECT_TRUE(runEventsUntil([&] { return window->SerialText.text() == expected; }))
      << "console shows: " << window->SerialText.text().toStdString();
  EXPECT_EQ(window->SerialSize.text(), QString::number(expected.size()));
  EXPECT_EQ(timesReceived(SimCommand::GETVER), versions_before + 1);

  window->ConnectButton.click();
  EXPECT_EQ(window->ConnectButton.text(), QStringLiteral("Connect"));
}

// A press of the console's Send: where it falls, in ms from the start of a poll (negative: before
// it), and how late the counter begins its reply.
struct PlannedPress {
  int offset_ms;
  int reply_late_ms;
};

// The first of every five presses lies in the 50 ms before a poll starts, where the console's
// command meets the poll (none closer to its edge than 4 ms: the poll's phase is learnt a
// little better as the test goes on); the others fall where the console's last tick before a poll
// writes it (51 to 99 ms before), inside the poll's own run, and over the rest of the second. About
// half the replies begin 60 ms late, as a counter may be slow with a console's question: one
// written by the last tick before a poll is then still to come when the poll starts.
std::vector<PlannedPress> plannedPresses() {
  constexpr int kLate = 60;
  const std::vector<PlannedPress> before_poll = {
      {-29, 0}, {-8, kLate}, {-43, 0}, {-15, kLate}, {-46, kLate}, {-22, 0}, {-36, kLate}, {-1, 0}};
  std::vector<PlannedPress> elsewhere = {{-51, kLate}, {-53, 0},     {-55, kLate}, {-58, kLate},
                                         {-62, 0},     {-70, kLate}, {-85, 0},     {-99, kLate},
                                         {2, kLate},   {10, 0},      {30, kLate},  {50, 0},
                                         {80, kLate},  {99, 0},      {120, kLate}};
  for (int ms = 150; elsewhere.size() < 32; ms += 45)
    elsewhere.push_back({ms, elsewhere.size() % 2 == 0 ? kLate : 0});
  std::vector<PlannedPress> presses;
  for (size_t i = 0, j = 0; presses.size() < before_poll.size() + elsewhere.size();)
    presses.push_back(presses.size() % 5 == 0 ? before_poll[i++] : elsewhere[j++]);
  return presses;
}

TEST_F(ConsoleOverPty, EveryReplyShowsOnceBesideTheRunningPollAndEveryPollTakesItsCount) {
  QElapsedTimer wall;
  wall.start();
  // Each count the counter gives is its own, so that a count taken twice, or lost, shows.
  constexpr qint32 kFirstCount = 1001;
  std::vector<qint32> counts(1000);
  std::iota(counts.begin(), counts.end(), kFirstCount);
  counter.withCounter([&](SimCounter& c) { c.answerCounts(counts); });
  ASSERT_NO_FATAL_FAILURE(connectToCounter());

  PollStarts polls;
  int runs = 0;
  TELVAR::handlerObserver = [&](const char* name) {
    const QByteArrayView handler(name);
    if (handler == "GetCPSTimer_Action") polls.seen(scheduler.nowUs());
    if (handler == "GetCPS_Run") ++runs;
  };
  ASSERT_TRUE(runEventsUntil([&] { return polls.known(); }, 10000)) << "the poll never ran";

  window->Command1.setCurrentIndex(1);
  ASSERT_EQ(window->Command1.currentText(), QStringLiteral("<GETSERIAL>>"));

  // A press every third poll: time for its reply to show, and polls beside it with nothing sent.
  const std::vector<PlannedPress> plan = plannedPresses();
  struct Press {
    int offset_ms;
    qint64 at_us;
  };
  std::vector<Press> presses;
  QString shown;
  qint64 poll_us = polls.expectedAfter(scheduler.nowUs());
  int missed_moments = 0;
  while (presses.size() < plan.size()) {
    const PlannedPress planned = plan[presses.size()];
    const int offset_ms = planned.offset_ms;
    poll_us += 3 * kSecondUs;
    const qint64 moment = poll_us + offset_ms * 1000;
    if (!runEventsUntilMoment(scheduler, moment)) {
      ASSERT_LT(++missed_moments, 20) << "the event loop keeps coming too late to press";
      continue;
    }
    const QByteArray reply =
        QStringLiteral("SN-%1;").arg(presses.size() + 1, 2, 10, QChar(u'0')).toLatin1();
    counter.withCounter([&](SimCounter& c) {
      c.serialNumber = reply;
      c.clearFaults();
      if (planned.reply_late_ms > 0)
        c.addFault(SimCommand::GETSERIAL, SimFault::late(planned.reply_late_ms));
    });
    presses.push_back({offset_ms, scheduler.nowUs()});
    window->SendCommand1.click();
    shown += QString::fromLatin1(reply);
    ASSERT_TRUE(runEventsUntil([&] { return window->SerialText.text() == shown; }, 5000))
        << "press " << presses.size() << " at " << offset_ms
        << " ms from a poll; the console shows " << window->SerialText.text().toStdString();
  }

  // Polls go on with nothing sent: no reply shows again, none is lost.
  const int runs_after_presses = runs;
  ASSERT_TRUE(runEventsUntil([&] { return runs >= runs_after_presses + 3; }));
  // Disconnected between two runs, so that every run counted has ended.
  ASSERT_TRUE(runEventsUntil([&] { return !window->GetCPS.isRunning(); }));
  window->ConnectButton.click();
  ASSERT_EQ(window->ConnectButton.text(), QStringLiteral("Connect"));
  TELVAR::handlerObserver = nullptr;

  EXPECT_EQ(window->SerialText.text(), shown);
  EXPECT_EQ(window->SerialSize.text(), QString::number(shown.size()));
  EXPECT_EQ(timesReceived(SimCommand::GETSERIAL), int(plan.size()));

  // One question a run, and each run stored the count its question got.
  EXPECT_EQ(timesReceived(SimCommand::GETCPS), runs) << "a poll needed a second attempt";
  ASSERT_GT(runs, 100);
  ASSERT_LE(runs, int(counts.size()));
  for (int run = 0; run < runs; ++run)
    EXPECT_EQ(window->CPS[kNewestCountIndex - runs + 1 + run], kFirstCount + run) << "run " << run;

  // The presses fell where they were meant to, by the poll's phase as learnt over the whole run.
  int in_the_50_ms_before_a_poll = 0;
  for (const Press& press : presses) {
    const qint64 before_us = polls.expectedAfter(press.at_us) - press.at_us;
    const bool meant_there = press.offset_ms < 0 && press.offset_ms > -50;
    const bool there = before_us < 50000;
    EXPECT_EQ(there, meant_there) << "a press meant " << press.offset_ms << " ms from a poll came "
                                  << before_us << " us before one";
    in_the_50_ms_before_a_poll += there;
  }
  EXPECT_EQ(in_the_50_ms_before_a_poll, 8);

  // How often the console's command reached the counter shortly before a poll started, so that
  // the poll had to let its reply come first: the counter's clock counts from its own start.
  const qint64 counter_to_scheduler_us = scheduler.nowUs() - counter.nowUs();
  int commands_before_a_poll = 0;
  for (const SimCounter::Received& received : counter.log()) {
    if (received.command != SimCommand::GETSERIAL) continue;
    const qint64 at_us = received.at_us + counter_to_scheduler_us;
    if (polls.expectedAfter(at_us) - at_us < 100000) ++commands_before_a_poll;
  }
  std::cout << "console commands that reached the counter in the 100 ms before a poll: "
            << commands_before_a_poll << " of " << presses.size()
            << "; the poll's timer fired up to " << polls.mostLateUs() << " us late; " << runs
            << " polls in " << wall.elapsed() << " ms\n";
  EXPECT_GT(commands_before_a_poll, 0);
}

}  // namespace
