#include "link/exchange.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "platform/scheduler.h"
#include "platform/serial.h"

namespace {

using Step = Preparation::Step;

// How often a settling line is read to see whether anything still comes: no less often than the
// shortest silence it may be asked for. The console's reply is read more often, so that the
// silence after it is measured from nearer its last byte.
constexpr int kSettleStepMs = kSettleQuietMs;
constexpr int kConsoleSettleStepMs = kQuietTailMs;

// The line's state, held by the connection it describes: a new connection starts clean, and a
// closed one takes its state and the bytes kept for the console with it. All of it lives on the
// user-interface thread, as the workers do.
struct LineRecord final : ConnectionNotes {
  LineState state;
  QByteArray for_console;
};

// The record of the open connection; none while no port is open.
LineRecord* lineOf(Serial& uart) {
  if (uart.connection() == 0) return nullptr;
  if (auto* record = dynamic_cast<LineRecord*>(uart.notes())) return record;
  auto made = std::make_unique<LineRecord>();
  LineRecord* record = made.get();
  uart.keepNotes(std::move(made));
  return record;
}

// The same, for the connection an exchange began on: none once that connection has ended, which
// it may have during any sleep (a Disconnect, with or without a new Connect).
LineRecord* lineOf(Serial& uart, quint64 connection) {
  return connection != 0 && uart.connection() == connection ? lineOf(uart) : nullptr;
}

qint64 nowMs(Scheduler& scheduler) { return scheduler.nowUs() / 1000; }

QByteArray readTimes(Serial& uart, int reads) {
  QByteArray got;
  for (int read = 0; read < reads; ++read) got.append(uart.ReadAll());
  return got;
}

// Bytes just read: kept for the console when they are its, dropped when they are the rest of a
// reply owed; the line learns of them either way.
void sortRead(LineRecord& line, const QByteArray& bytes, qint64 now_ms) {
  if (pendingIsTheConsoles(line.state, now_ms)) line.for_console.append(bytes);
  line.state = afterRead(line.state, bytes.size(), now_ms);
}

struct Settling {
  Settled settled;
  bool given_up = false;  // the connection went, or the question is no longer wanted
};

// Reads input until nothing has come for the silence asked for, or the limit has passed. What
// comes is the console's reply while the line waits for it, and is kept for the console; otherwise
// it is the rest of a reply owed, and is dropped.
Settling settleLine(Serial& uart, Scheduler& scheduler, quint64 connection,
                    const Preparation& preparation, const Question& question) {
  const bool console_reply = preparation.step == Step::AwaitConsoleReply;
  const int step_ms = console_reply ? kConsoleSettleStepMs : kSettleStepMs;
  Settling settling;
  Settled& settled = settling.settled;
  // True when bytes came; false, with given_up set, when the connection has gone.
  const auto readSome = [&]() {
    LineRecord* line = lineOf(uart, connection);
    settling.given_up = line == nullptr;
    if (!line) return false;
    const QByteArray came = uart.ReadAll();
    if (console_reply) line->for_console.append(came);
    settled.came += came.size();
    return !came.isEmpty();
  };

  const qint64 start = nowMs(scheduler);
  qint64 last_heard = readSome() ? start : start - preparation.quiet_so_far_ms;
  for (;;) {
    const qint64 now = nowMs(scheduler);
    const bool due_came =
        preparation.quiet_once_come_ms > 0 && settled.came >= preparation.bytes_due;
    const int quiet_ms = due_came ? preparation.quiet_once_come_ms : preparation.quiet_ms;
    if (now - last_heard >= quiet_ms) {
      settled.silent = true;
      return settling;
    }
    if (now - start >= preparation.limit_ms) return settling;
    settling.given_up = question.still_wanted && !question.still_wanted();
    if (settling.given_up) return settling;
    const qint64 step = std::min<qint64>(
        {step_ms, quiet_ms - (now - last_heard), preparation.limit_ms - (now - start)});
    scheduler.sleepCurrentThread(int(step));
    if (readSome()) last_heard = nowMs(scheduler);
    if (settling.given_up) return settling;
  }
}

// Makes the line ready for the question's command as its state asks: the step it took, or none
// when the exchange is given up before its command goes out.
std::optional<Step> prepareForCommand(Serial& uart, Scheduler& scheduler, quint64 connection,
                                      const Question& question) {
  LineRecord* line = lineOf(uart, connection);
  const Preparation preparation = prepareLine(line->state, question, nowMs(scheduler));
  switch (preparation.step) {
    case Step::HandToConsole: line->for_console.append(uart.ReadAll()); return preparation.step;
    case Step::Drop: uart.ReadAll(); return preparation.step;
    case Step::Settle:
    case Step::AwaitConsoleReply: break;
  }
  const Settling settling = settleLine(uart, scheduler, connection, preparation, question);
  line = lineOf(uart, connection);
  if (!line) return std::nullopt;
  if (settling.given_up) {
    line->state = afterRead(line->state, settling.settled.came, nowMs(scheduler));
    return std::nullopt;
  }
  line->state = afterSettle(line->state, preparation, settling.settled, nowMs(scheduler));
  // A long settle may have outlasted the caller's need.
  if (question.still_wanted && !question.still_wanted()) return std::nullopt;
  return preparation.step;
}

struct Reading {
  QByteArray reply;
  bool still_arriving = false;
};

// Sleeps the wait and reads what came, reading on while bytes keep coming at its end. None when
// the connection went meanwhile.
std::optional<Reading> readReply(Serial& uart, Scheduler& scheduler, quint64 connection,
                                 const Question& question) {
  const int tail_ms = question.wait_ms > kQuietTailMs ? kQuietTailMs : 0;
  scheduler.sleepCurrentThread(question.wait_ms - tail_ms);
  if (!lineOf(uart, connection)) return std::nullopt;
  Reading reading{readTimes(uart, question.reads)};
  if (tail_ms == 0) return reading;
  for (int read_on_ms = 0;; read_on_ms += kQuietTailMs) {
    scheduler.sleepCurrentThread(kQuietTailMs);
    if (!lineOf(uart, connection)) return std::nullopt;
    const QByteArray more = readTimes(uart, question.reads);
    reading.reply.append(more);
    if (more.isEmpty()) return reading;
    if (read_on_ms >= kReadOnLimitMs) {
      reading.still_arriving = true;
      return reading;
    }
  }
}

}  // namespace

std::optional<QByteArray> exchange(Serial& uart, Scheduler& scheduler, const Question& question) {
  const quint64 connection = uart.connection();
  if (connection == 0) {
    scheduler.sleepCurrentThread(question.wait_ms);
    return std::nullopt;
  }
  const std::optional<Step> step = prepareForCommand(uart, scheduler, connection, question);
  if (!step) return std::nullopt;

  LineRecord* line = lineOf(uart, connection);
  const LineState written_on = line->state;
  line->state = awaitingReply(written_on, question, nowMs(scheduler));
  uart.Write(question.command);
  const std::optional<Reading> reading = readReply(uart, scheduler, connection, question);
  line = lineOf(uart, connection);
  if (!reading || !line) return std::nullopt;

  const bool taken =
      !reading->still_arriving && (!question.passes || question.passes(reading->reply));
  line->state =
      afterExchange(written_on, *step, question,
                    {taken, reading->reply.size(), reading->still_arriving}, nowMs(scheduler));
  if (!taken) return std::nullopt;
  return reading->reply;
}

void writeConsoleCommand(Serial& uart, Scheduler& scheduler, const QByteArray& command) {
  uart.Write(command);
  if (LineRecord* line = lineOf(uart)) line->state = afterConsoleWrite(nowMs(scheduler));
}

QByteArray readConsoleInput(Serial& uart, Scheduler& scheduler) {
  const QByteArray pending = uart.ReadAll();
  LineRecord* line = lineOf(uart);
  if (!line) return {};
  sortRead(*line, pending, nowMs(scheduler));
  return std::exchange(line->for_console, QByteArray());
}

void dropPendingInput(Serial& uart, Scheduler& scheduler) {
  const QByteArray pending = uart.ReadAll();
  if (LineRecord* line = lineOf(uart))
    line->state = afterRead(line->state, pending.size(), nowMs(scheduler));
}

void dropConsoleInput(Serial& uart) {
  if (LineRecord* line = lineOf(uart)) line->for_console.clear();
}

void drainStoppedExchange(Serial& uart, Scheduler& scheduler) {
  const QByteArray pending = uart.ReadAll();
  if (LineRecord* line = lineOf(uart)) sortRead(*line, pending, nowMs(scheduler));
}

LineState lineStateOf(const Serial& uart) {
  const auto* record = dynamic_cast<const LineRecord*>(uart.notes());
  return record ? record->state : LineState{};
}
