// The rules that say whose bytes are on the line, as tables: what an exchange does before it
// writes, what state it leaves, and what reading the line and the console's commands do to it.

#include "link/line_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/protocol.h"
#include "link/questions.h"

namespace {

using Kind = LineState::Kind;
using Step = Preparation::Step;

// Questions shared by every table: the count, the history pages at addresses 0 and
// kHistoryPageBytes, and the timestamps of images 1 and 2. A case can then pair a question with
// itself or with another of its kind.
const Question kCount = countQuestion();
const Question kPage0 = historyPageQuestion(0);
const Question kPage1 = historyPageQuestion(kHistoryPageBytes);
const Question kTimestamp1 = timestampQuestion(1);
const Question kTimestamp2 = timestampQuestion(2);
// An unlisted question whose 10 ms wait is shorter than kSettleQuietMs. It shows that a settle is
// never made shorter than that silence.
const Question kBriefQuestion{QuestionKind::Unlisted, "<BRIEF>>", 10};

// The state an exchange left at 1000 ms, unless said otherwise.
LineState owed(const Question& question, bool heard, qsizetype page_bytes_due = 0,
               bool noisy = false, qint64 since_ms = 1000) {
  // Starts from a default LineState, which the tables use as the clean line, and fills each field
  // the owed state carries. page_bytes_due is the page bytes still expected: 4096 when nothing of
  // a page came, 1 when a page came short by one.
  LineState line;
  line.kind = Kind::Owed;
  line.command = question.command;
  line.question = question.kind;
  line.wait_ms = question.wait_ms;
  line.heard = heard;
  line.page_bytes_due = page_bytes_due;
  line.noisy = noisy;
  line.since_ms = since_ms;
  return line;
}

LineState doubtful(const Question& question, qint64 since_ms = 1000) {
  // The same fields as an owed state with nothing heard and nothing due, with only the kind
  // changed. In these tables it is what a retry leaves once its reply was taken without a settle.
  LineState line = owed(question, false, 0, false, since_ms);
  line.kind = Kind::Doubtful;
  return line;
}

// The console wrote a command at 1000 ms, or last heard its reply then.
LineState console(bool heard, qint64 since_ms = 1000) {
  // Only heard and since_ms are set; command, question and wait keep their defaults, since nothing
  // the console asked is matched against an exchange.
  LineState line;
  line.kind = Kind::Console;
  line.heard = heard;
  line.since_ms = since_ms;
  return line;
}

Preparation settle(int quiet_ms, int quiet_so_far_ms = 0) {
  // The settle waits for quiet_ms of silence and gives up at quiet_ms plus kSettleGraceMs.
  // quiet_so_far_ms is silence already passed: a count part-heard at 1000 ms and asked again at
  // 1700 ms gives settle(100, 700).
  Preparation preparation{Step::Settle, quiet_ms, quiet_ms + kSettleGraceMs};
  preparation.quiet_so_far_ms = quiet_so_far_ms;
  return preparation;
}

// The console's reply may take kConsoleReplyStartMs to begin, and the whole wait is capped at
// kConsoleSettleLimitMs. One byte is due until a reply has been heard, then none, and once bytes
// have come the line must fall quiet for kSettleQuietMs.
Preparation awaitConsole(bool heard, int quiet_so_far_ms) {
  Preparation preparation{Step::AwaitConsoleReply, kConsoleReplyStartMs, kConsoleSettleLimitMs};
  preparation.bytes_due = heard ? 0 : 1;
  preparation.quiet_once_come_ms = kSettleQuietMs;
  preparation.quiet_so_far_ms = quiet_so_far_ms;
  return preparation;
}

// Each row gives the line as an earlier exchange left it, the question about to be written, the
// time, and the Preparation prepareLine must return. That is one of four steps: hand pending input
// to the console, drop it, settle for a silence, or await the console's reply.
TEST(LineState, WhatAnExchangeDoesBeforeItWrites) {
  struct Case {
    const char* name;
    LineState line;
    Question question;
    qint64 now_ms;
    Preparation expected;
  };
  // The doubtful rows trace the count's 100 ms wait from 1000 ms. At 1020 ms a timestamp settles
  // for the 80 ms left; at 1090 ms the 10 ms left is raised to kSettleQuietMs; at 1100 ms the late
  // reply would have come, so pending input is dropped.
  const Case cases[] = {
      {"clean: pending input is the console's", LineState{}, kCount, 1100, {Step::HandToConsole}},
      {"nothing came: the same command at once", owed(kCount, false), kCount, 1000, {Step::Drop}},
      {"nothing came: another command settles for its wait", owed(kCount, false), kTimestamp1, 1000,
       settle(500)},
      {"part of a count: settles for the wait", owed(kCount, true), kCount, 1000, settle(100)},
      {"never shorter than the shortest silence", owed(kCount, true), kBriefQuestion, 1000,
       settle(kSettleQuietMs)},
      {"part of a count, the line quiet since: the silence so far counts", owed(kCount, true),
       kCount, 1700, settle(100, 700)},
      {"no page: the same page at once", owed(kPage0, false, 4096), kPage0, 1000, {Step::Drop}},
      {"no page: another page could take it", owed(kPage0, false, 4096), kPage1, 1000,
       settle(kOwedReplyQuietMs)},
      {"no page, long since: another page after the silence so far", owed(kPage0, false, 4096),
       kPage1, 1000 + 5 * kOwedReplyQuietMs, settle(kOwedReplyQuietMs, kOwedReplyQuietMs)},
      {"part of a page: its rest may pause long, and once it has come the page is over",
       owed(kPage0, true, 1), kPage0, 1000,
       [] {
         // One byte of a page is outstanding, so the settle allows the long kOwedReplyQuietMs for
         // its rest to pause. Once that byte has come, only the page's 600 ms of quiet is needed.
         Preparation p = settle(kOwedReplyQuietMs);
         p.bytes_due = 1;
         p.quiet_once_come_ms = 600;
         return p;
       }()},
      {"a page and more: the wait", owed(kPage0, true, 0), kPage0, 1000, settle(600)},
      {"part of a page, then a count: the page's wait", owed(kPage0, true, 96), kCount, 1000,
       settle(600)},
      {"another image's timestamp could take it", owed(kTimestamp1, true), kTimestamp2, 1000,
       settle(kOwedReplyQuietMs)},
      {"a line that never fell silent",
       owed(kCount, true, 0, true),
       kTimestamp1,
       1000,
       {Step::Drop}},
      {"a line that never fell silent, another page", owed(kPage0, true, 4096, true), kPage1, 1000,
       settle(kOwedReplyQuietMs)},
      {"in doubt: the same command at once", doubtful(kPage0), kPage0, 1700, {Step::Drop}},
      {"in doubt: another page could take it", doubtful(kPage0), kPage1, 1700,
       settle(kOwedReplyQuietMs)},
      {"in doubt: another question waits out the late reply", doubtful(kCount), kTimestamp1, 1020,
       settle(80)},
      {"in doubt: never shorter than the shortest silence", doubtful(kCount), kTimestamp1, 1090,
       settle(kSettleQuietMs)},
      {"in doubt: the late reply would have come",
       doubtful(kCount),
       kTimestamp1,
       1100,
       {Step::Drop}},
      {"in doubt for long enough: clean",
       doubtful(kCount),
       kTimestamp1,
       1000 + kOwedReplyQuietMs,
       {Step::HandToConsole}},
      {"the console's command just written: its reply may yet begin", console(false), kCount, 1000,
       awaitConsole(false, 0)},
      {"the console's command written 40 ms ago", console(false), kPage0, 1040,
       awaitConsole(false, 40)},
      {"the console's command long enough ago that no reply began: over, unless bytes are pending",
       console(false), kCount, 1000 + kConsoleReplyStartMs,
       awaitConsole(false, kConsoleReplyStartMs)},
      {"the console's reply heard 20 ms ago", console(true), kTimestamp1, 1020,
       awaitConsole(true, 20)},
      {"the console's reply over, unless bytes are pending", console(true), kCount,
       1000 + kSettleQuietMs, awaitConsole(true, kSettleQuietMs)},
      {"the silence so far counts no further than the settle could last", console(true), kCount,
       1000 + 60000, awaitConsole(true, kConsoleSettleLimitMs)},
  };
  // Each row's name is streamed with its result, and EXPECT_EQ does not stop the loop, so every
  // mismatching row is reported by name.
  for (const Case& c : cases)
    EXPECT_EQ(prepareLine(c.line, c.question, c.now_ms), c.expected) << c.name;
}

// Each row gives the line as the command was written, the step taken first, the question, its
// Outcome, and the state afterExchange must leave. In an Outcome, the first field says the reply
// was taken, the second counts the bytes that came, and a third, where set, marks bytes still
// arriving.
TEST(LineState, WhatAnExchangeLeaves) {
  struct Case {
    const char* name;
    LineState line;  // as the command was written
    Step step;
    Question question;
    Outcome outcome;
    LineState expected;
  };
  // Traced: a page owing 4096 is asked again with Drop, and 2048 bytes come. That is 4096 + 4096 -
  // 2048, so 6144 stay due with heard set, since the first reply may only be late.
  const Case cases[] = {
      {"taken on a clean line", LineState{}, Step::HandToConsole, kCount, {true, 4}, LineState{}},
      {"taken after a settle", LineState{}, Step::Settle, kCount, {true, 4}, LineState{}},
      {"taken after the console's reply",
       LineState{},
       Step::AwaitConsoleReply,
       kCount,
       {true, 4},
       LineState{}},
      {"nothing came",
       LineState{},
       Step::HandToConsole,
       kPage0,
       {false, 0},
       owed(kPage0, false, 4096, false, 2000)},
      {"a page short by one",
       LineState{},
       Step::HandToConsole,
       kPage0,
       {false, 4095},
       owed(kPage0, true, 1, false, 2000)},
      {"a page asked again at once after nothing came is owed twice: the first may be late",
       owed(kPage0, false, 4096),
       Step::Drop,
       kPage0,
       {false, 0},
       owed(kPage0, false, 8192, false, 2000)},
      {"the same, and part of one came",
       owed(kPage0, false, 4096),
       Step::Drop,
       kPage0,
       {false, 2048},
       owed(kPage0, true, 6144, false, 2000)},
      {"pages of two addresses not come are both owed",
       owed(kPage0, false, 4096, true),
       Step::Drop,
       kPage1,
       {false, 0},
       owed(kPage1, false, 8192, false, 2000)},
      {"taken on a retry that did not settle",
       owed(kCount, false),
       Step::Drop,
       kCount,
       {true, 4},
       doubtful(kCount, 2000)},
      {"the same command taken again ends the doubt",
       doubtful(kCount),
       Step::Drop,
       kCount,
       {true, 4},
       LineState{}},
      {"still arriving",
       LineState{},
       Step::HandToConsole,
       kCount,
       {false, 9, true},
       owed(kCount, true, 0, false, 2000)},
      {"a noisy line still noisy",
       owed(kCount, true, 0, true),
       Step::Drop,
       kCount,
       {false, 30},
       owed(kCount, true, 0, true, 2000)},
      {"a noisy line gone quiet",
       owed(kCount, true, 0, true),
       Step::Drop,
       kCount,
       {false, 0},
       owed(kCount, false, 0, false, 2000)},
  };
  // Every exchange here ends at 2000 ms, so each owed or doubtful state expected carries since_ms
  // 2000.
  for (const Case& c : cases)
    EXPECT_EQ(afterExchange(c.line, c.step, c.question, c.outcome, 2000), c.expected) << c.name;
}

// afterSettle gets the line, the settle used and what the settle saw, as bytes read and whether
// the line fell silent. It returns the state at 1500 ms.
TEST(LineState, WhatASettleLeaves) {
  struct Case {
    const char* name;
    LineState line;
    Preparation preparation;
    Settled settled;
    LineState expected;
  };
  // A page owing 4096 that never fell silent while 4000 bytes came leaves 96 due, heard and noisy,
  // since 1500. A page's missing rest stays owed after only 600 ms of silence, but is written off
  // after kOwedReplyQuietMs.
  const Case cases[] = {
      {"quiet", owed(kCount, true), settle(100), {3, true}, LineState{}},
      {"a page's rest may still come after a short silence",
       owed(kPage0, true, 96),
       settle(600),
       {0, true},
       owed(kPage0, true, 96)},
      {"the rest came while the line settled",
       owed(kPage0, true, 96),
       settle(600),
       {96, true},
       LineState{}},
      {"what has not come after the long silence is not coming",
       owed(kPage0, true, 96),
       settle(kOwedReplyQuietMs),
       {0, true},
       LineState{}},
      {"never silent",
       owed(kPage0, false, 4096),
       settle(kOwedReplyQuietMs),
       {4000, false},
       owed(kPage0, true, 96, true, 1500)},
      {"a doubt settled", doubtful(kCount), settle(500), {4, true}, LineState{}},
      {"the console's reply came and went",
       console(false),
       awaitConsole(false, 0),
       {10, true},
       LineState{}},
      {"the console's reply never ended: a noisy line, owed to nobody's question",
       console(true),
       awaitConsole(true, 0),
       {9000, false},
       owed(Question{}, true, 0, true, 1500)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(afterSettle(c.line, c.preparation, c.settled, 1500), c.expected) << c.name;
}

// Two functions are checked at 1500 ms: pendingIsTheConsoles says whether unread bytes belong to
// the console, and afterRead gives the state left by reading came bytes.
TEST(LineState, WhoseTheBytesReadAreAndWhatReadingThemLeaves) {
  struct Case {
    const char* name;
    LineState line;
    qsizetype came;
    bool consoles;
    LineState expected;
  };
  // A doubt from 1200 ms is still within kOwedReplyQuietMs, so its bytes are not the console's. A
  // doubt exactly kOwedReplyQuietMs old hands them over. Reading leaves both doubts unchanged.
  const Case cases[] = {
      {"clean: the console's", LineState{}, 5, true, LineState{}},
      {"the console's reply begins", console(false), 3, true, console(true, 1500)},
      {"nothing read leaves the console's line as it was", console(false), 0, true, console(false)},
      {"the rest of a page owed is dropped, and the silence counts from now",
       owed(kPage0, false, 4096), 4000, false, owed(kPage0, true, 96, false, 1500)},
      {"nothing read of a page owed", owed(kPage0, false, 4096), 0, false,
       owed(kPage0, false, 4096)},
      {"a line that never falls silent: what streams in is the console's",
       owed(kCount, true, 0, true), 30, true, owed(kCount, true, 0, true, 1500)},
      {"a doubtful reply is dropped", doubtful(kCount, 1200), 4, false, doubtful(kCount, 1200)},
      {"a doubt outlived: the console's", doubtful(kCount, 1500 - kOwedReplyQuietMs), 4, true,
       doubtful(kCount, 1500 - kOwedReplyQuietMs)},
  };
  // Both calls take the row's own input line, so each function is tested on its own rather than
  // one feeding the other.
  for (const Case& c : cases) {
    EXPECT_EQ(pendingIsTheConsoles(c.line, 1500), c.consoles) << c.name;
    EXPECT_EQ(afterRead(c.line, c.came, 1500), c.expected) << c.name;
  }
}

TEST(LineState, AConsoleCommandMakesWhateverComesTheConsoles) {
  // Whatever the line owed before: a late reply cannot be told from the console's own.
  const LineState after = afterConsoleWrite(1500);
  // The state is Console, nothing heard, since the write. The next exchange therefore awaits the
  // reply with no silence counted yet, instead of handing pending input over.
  EXPECT_EQ(after, console(false, 1500));
  EXPECT_TRUE(pendingIsTheConsoles(after, 1500));
  EXPECT_EQ(prepareLine(after, kCount, 1500), awaitConsole(false, 0))
      << "an exchange lets its reply come first";
}

// awaitingReply gives the state left when an exchange stops during its wait. The question becomes
// owed from that time with nothing heard, and its page bytes are added to those already due.
TEST(LineState, AnExchangeStoppedDuringItsWaitOwesItsReply) {
  EXPECT_EQ(awaitingReply(LineState{}, kPage1, 1000), owed(kPage1, false, 4096));
  // A count adds no page bytes, so the 96 a page still owed carry over while heard goes back to
  // false.
  EXPECT_EQ(awaitingReply(owed(kPage0, true, 96), kCount, 1000), owed(kCount, false, 96));
  EXPECT_EQ(awaitingReply(owed(kPage0, false, 4096), kPage0, 1000), owed(kPage0, false, 8192))
      << "the same page again at once: the first reply may only be late";
  EXPECT_EQ(awaitingReply(console(true), kCount, 1000), owed(kCount, false))
      << "what the console was owed is not the exchange's";
}

}  // namespace
