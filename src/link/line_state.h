#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include "link/questions.h"

// The serial line carries replies with no framing: only time tells them apart. This is the one
// record of whose bytes are on the line, and the rules that read it. They are pure functions of
// the record, so that every case can be shown in a table; the exchange (link/exchange.h) does the
// reading, writing and sleeping they ask for, for the program's own questions and for the console
// alike.

// How long the line must be silent at the end of a wait before what was read is taken as it is;
// bytes that come then are read on for a few such periods, and the reply judged once they stop.
constexpr int kQuietTailMs = 20;
constexpr int kReadOnLimitMs = 3 * kQuietTailMs;
// The shortest silence that lets a line settle, whatever the wait.
constexpr int kSettleQuietMs = 50;
// The silence after which nothing more of a reply owed is expected: longer than a counter was
// ever seen to pause within a page, or to be late with a reply. Needed where a late reply could
// pass for the next one (another page, another image's timestamp), and before a page where a page
// stopped part-way: its rest, alone or with the head of the next page, could be a page's length.
constexpr int kOwedReplyQuietMs = 3000;
// A settle gives up this long after its silence could have ended, on a line that never goes
// quiet: time enough for the rest of a page (356 ms on the line) to pass.
constexpr int kSettleGraceMs = 400;
// After the console has written a command, its reply may take this long to begin: twice as long as
// the counter is given to answer a short question (the version and the count), for commands it
// may be slower with (a reset, a reboot).
constexpr int kConsoleReplyStartMs = 200;
// How long an exchange lets the console's reply come before it writes its own command: time for a
// reply as long as a history page (356 ms on the line) that begins as late as that to come and
// fall silent. A poll that waits this long still makes its first attempt within its second.
constexpr int kConsoleSettleLimitMs = 650;

struct LineState {
  enum class Kind {
    // Nothing is owed: whatever arrives is the console's.
    Clean,
    // The console wrote a command: whatever arrives is its reply, however late, until an
    // exchange writes again.
    Console,
    // An exchange took no reply, or was stopped while it waited: its reply, or the rest of it,
    // may still come, and is dropped.
    Owed,
    // A reply was taken on a retry that did not let the line settle first: it may have been the
    // earlier attempt's, this attempt's own still to come. That is the same answer to the same
    // command, but would spoil another question's reply, or pass for it.
    Doubtful,
  };
  Kind kind = Kind::Clean;
  QByteArray command;  // Owed, Doubtful: the command whose reply may come
  QuestionKind question = QuestionKind::Unlisted;  // and the kind of question it asked
  int wait_ms = 0;                                 // and the wait it was given
  // Owed: bytes came on the attempt, or were still coming when it ended: a reply cut or run on.
  // Console: the reply has begun.
  bool heard = false;
  // Owed: bytes of pages asked for that have not come.
  qsizetype page_bytes_due = 0;
  // Owed: a settle found the line never silent; settling again would only cost time.
  bool noisy = false;
  // In milliseconds of the scheduler's clock. Doubtful: when the exchange that left this state
  // ended; the doubt lasts kOwedReplyQuietMs from then. Owed: the same, or when bytes of the reply
  // owed were last read after it; the line has been silent since, unless bytes are pending.
  // Console: when the command was written, or its reply last heard.
  qint64 since_ms = 0;

  bool operator==(const LineState&) const = default;
};

// What an exchange does with the input pending before it writes its command.
struct Preparation {
  enum class Step {
    HandToConsole,  // a clean line: what is pending belongs to nobody's exchange
    Drop,           // leftovers of a reply owed, or a late reply to this very command
    Settle,         // drop until the line has been silent for quiet_ms (giving up at limit_ms)
    // Let the console's reply come: hand what arrives to the console until the line has been
    // silent for quiet_ms (giving up at limit_ms).
    AwaitConsoleReply,
  };
  Step step = Step::HandToConsole;
  int quiet_ms = 0;
  int limit_ms = 0;
  // Settle: once this many bytes have been dropped (the rest of the pages owed), the silence
  // needed is only quiet_once_come_ms. 0: no such shortening.
  qsizetype bytes_due = 0;
  int quiet_once_come_ms = 0;
  // The silence the line has already kept when the settle begins, if nothing is pending then:
  // since the console's command was written or its reply last heard, or since bytes of a reply
  // owed were last read.
  int quiet_so_far_ms = 0;
  bool operator==(const Preparation&) const = default;
};

Preparation prepareLine(const LineState& line, const Question& question, qint64 now_ms);

// What a settle found: the bytes it read (dropped, or handed to the console), and whether the line
// fell silent for the whole silence it was prepared with.
struct Settled {
  qsizetype came = 0;
  bool silent = false;
};
LineState afterSettle(const LineState& line, const Preparation& preparation, const Settled& settled,
                      qint64 now_ms);

// The state while the command is on its way and its reply awaited: an exchange stopped now (the
// worker killed) leaves its reply owed.
LineState awaitingReply(const LineState& line, const Question& question, qint64 now_ms);

// How an exchange ended: whether its reply was taken, how many bytes it read, and whether bytes
// were still arriving when it stopped reading on.
struct Outcome {
  bool taken = false;
  qsizetype received = 0;
  bool still_arriving = false;
};
// line is the state the exchange wrote its command on (after any settle), step what it did first.
LineState afterExchange(const LineState& line, Preparation::Step step, const Question& question,
                        const Outcome& outcome, qint64 now_ms);

// Bytes read from the line, by whoever reads it (the console's tick, Clear, Cancel's drain, the
// poll's last step, a settle that was given up): the state once they have gone where they belong.
// The rest of a reply owed is dropped; what the console is owed shows that its reply has begun.
LineState afterRead(const LineState& line, qsizetype came, qint64 now_ms);

// Whether what is pending on a line in this state is the console's; if not, it is the rest of a
// reply owed to one of the program's own exchanges, and is dropped. On a line that never falls
// silent the two cannot be told apart, and what streams in is the console's.
bool pendingIsTheConsoles(const LineState& line, qint64 now_ms);

// The console has written a command: whatever comes now is its reply. A late reply owed to an
// exchange cannot be told from it, and losing the user's reply is worse than showing a stray one.
LineState afterConsoleWrite(qint64 now_ms);
