#include "link/console.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QFile>
#include <QScrollBar>
#include <QString>
#include <vector>

#include "link/line_state.h"
#include "link/protocol.h"
#include "support/counter_window.h"

namespace {

QByteArray AllByteValues() {
  QByteArray bytes;
  for (int value = 0; value < 256; ++value) bytes.append(char(value));
  return bytes;
}

TEST(ConsoleTextTest, HexShowsEveryByteAsTwoCapitalDigitsAndABlank) {
  EXPECT_EQ(consoleHexText(QByteArrayView("12")), "31 32 ");
  EXPECT_EQ(consoleHexText(QByteArrayView()), "");
  const QString all = consoleHexText(AllByteValues());
  ASSERT_EQ(all.size(), 256 * 3);
  for (int value = 0; value < 256; ++value)
    EXPECT_EQ(all.mid(value * 3, 3), QString::asprintf("%02X ", value)) << value;
}

TEST(ConsoleTextTest, HexOfChunksJoinedIsHexOfTheBytesHoweverTheyWereSplit) {
  const QByteArray bytes = QByteArray("\x00\x7f\x80\xff<GETVER>>\r\n", 15);
  for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
    EXPECT_EQ(consoleHexText(bytes.left(cut)) + consoleHexText(bytes.mid(cut)),
              consoleHexText(bytes))
        << "cut at " << cut;
}

TEST(ConsoleTextTest, AsciiShowsOneCharacterPerByte) {
  const QString text = consoleAsciiText(AllByteValues());
  ASSERT_EQ(text.size(), 256);
  for (int value = 0; value < 256; ++value) EXPECT_EQ(text[value].unicode(), value);
}

TEST(ConsoleTextTest, TheByteCounterAddsToTheNumberItsTextHolds) {
  struct Case {
    const char* shown;
    qsizetype received;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"", 5, "5"},
      {"0", 2, "2"},
      {"5", 0, "5"},
      {"4095", 1, "4096"},
      {"9999999999", 1, "10000000000"},  // past 32 bits
      {"not a number", 3, "3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(consoleByteCountAfter(QString::fromLatin1(c.shown), c.received), c.after)
        << "'" << c.shown << "' + " << c.received;
}

TEST(ConsoleTextTest, TheEndsLineIsKeptSixLinesBelowTheTopOnceThereAreMoreThanSix) {
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {3, 3},  {6, 6},
                                                  {7, 1}, {10, 4}, {1000, 994}};
  for (const auto& [end_line, first_visible] : cases)
    EXPECT_EQ(consoleScrollPositionForEnd(end_line), first_visible) << end_line;
}

TEST(ConsoleTextTest, ATypedCommandGoesOutAsTypedInUtf8) {
  EXPECT_EQ(consoleTypedCommand("<GETVER>>"), QByteArray("<GETVER>>"));
  EXPECT_EQ(consoleTypedCommand(" spaced \r"), QByteArray(" spaced \r"));
  EXPECT_EQ(consoleTypedCommand(QString::fromUtf8("\xc3\xa9")), QByteArray("\xc3\xa9"));
}

// The window shown and connected to the simulated counter, its timers running as the program runs
// them: the count-rate poll shares the line with the console, once a second.
class ConsoleTest : public CounterWindowTest {
 protected:
  int textChanges = 0;
  int ticks = 0;
  size_t writesSeen = 0;

  void SetUp() override {
    CounterWindowTest::SetUp();
    window->show();
    QCoreApplication::processEvents();
    TELVAR::handlerObserver = [this](const char* name) {
      const QByteArrayView handler(name);
      if (handler == "SerialText_TextChange") ++textChanges;
      if (handler == "SerialTimer_Action") ++ticks;
    };
  }

  void TearDown() override {
    TELVAR::handlerObserver = nullptr;
    CounterWindowTest::TearDown();
  }

  void connectConsole() {
    ASSERT_NO_FATAL_FAILURE(connectToCounter());
    untilBetweenPolls();
    writesSeen = counter.port()->writes().size();
  }

  // The console's writes to the counter's port since the last call: the program's own questions
  // (the poll's count, a download's pages) are left out.
  std::vector<SimPort::Write> newWrites() {
    const auto& all = counter.port()->writes();
    std::vector<SimPort::Write> fresh;
    for (size_t i = writesSeen; i < all.size(); ++i)
      if (!isProgramsQuestion(all[i].bytes)) fresh.push_back(all[i]);
    writesSeen = all.size();
    return fresh;
  }
  static bool isProgramsQuestion(const QByteArray& bytes) {
    return bytes == commandGETCPS() || bytes.startsWith("<SPIR") || bytes.startsWith("<GETSS");
  }

  void sendPreset(int row) {
    window->Command1.setCurrentIndex(row);
    window->SendCommand1.click();
  }
  void sendTyped(const QString& text) {
    window->Command2.setText(text);
    window->SendCommand2.click();
  }

  void untilPollRuns() {
    for (int i = 0; i < 2000 && !window->GetCPSThreadRunning; ++i) sim.advance(1);
    ASSERT_TRUE(window->GetCPSThreadRunning) << "no count-rate poll started";
  }
  void untilNoPoll() {
    for (int i = 0; i < 2000 && window->GetCPSThreadRunning; ++i) sim.advance(1);
    ASSERT_FALSE(window->GetCPSThreadRunning) << "a count-rate poll does not end";
  }
  // Waits for the next poll to start; when it started. Polls keep the phase their timer was
  // started with, so the next one starts a second later.
  qint64 nextPollStartMs() {
    untilNoPoll();
    untilPollRuns();
    return sim.nowMs();
  }
  // A moment well away from the polls: one has just ended, the next is most of a second away.
  void untilBetweenPolls() {
    nextPollStartMs();
    untilNoPoll();
    sim.advance(100);
  }
  void advanceTo(qint64 ms) { sim.advance(ms - sim.nowMs()); }

  // Up to and including the console's next tick.
  void untilNextTick() {
    const int before = ticks;
    for (int i = 0; i < 1000 && ticks == before; ++i) sim.advance(1);
  }

  // Long enough for a preset to go out and its reply to come back and be shown.
  void untilShown() { sim.advance(150); }

  int pollsAsked() const { return counter.timesReceived(SimCommand::GETCPS); }
  qint64 newestCount() const { return window->CPS[kNewestCountIndex]; }

  QString shown() const { return window->SerialText.text(); }
  QString counted() const { return window->SerialSize.text(); }
};

TEST_F(ConsoleTest, PresetsAndTypedTextGoOutUnchangedInOneWriteAtTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  struct Case {
    const char* what;
    int preset;  // a row of Command1, or -1 for typed text
    QString typed;
    QByteArray expected;
  };
  const std::vector<Case> cases = {
      {"GETVER", 0, {}, "<GETVER>>"},
      {"GETSERIAL", 1, {}, "<GETSERIAL>>"},
      {"DSID", 2, {}, "<DSID>>"},
      {"FACTORYRESET", 3, {}, "<FACTORYRESET>>"},
      {"REBOOT", 4, {}, "<REBOOT>>"},
      {"a typed command", -1, "<GETVER>>", "<GETVER>>"},
      {"typed text with blanks and a line end", -1, " hello \r", " hello \r"},
      {"typed text beyond ASCII", -1, QString::fromUtf8("caf\xc3\xa9"), "caf\xc3\xa9"},
      {"typed text longer than a line edit takes by default", -1, QString(40000, QLatin1Char('7')),
       QByteArray(40000, '7')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    untilBetweenPolls();
    newWrites();
    if (c.preset >= 0)
      sendPreset(c.preset);
    else
      sendTyped(c.typed);
    EXPECT_EQ(window->TxBuffer, c.expected);
    EXPECT_TRUE(newWrites().empty()) << "a Send only leaves the command for the tick";

    const qint64 pressed_us = sim.nowUs();
    const int ticks_before = ticks;
    sim.advance(50);
    ASSERT_EQ(ticks - ticks_before, 1);
    const auto writes = newWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, c.expected);
    EXPECT_GT(writes[0].at_us, pressed_us);
    EXPECT_LE(writes[0].at_us, pressed_us + 50000);
    EXPECT_TRUE(window->TxBuffer.isEmpty());

    sim.advance(200);
    EXPECT_TRUE(newWrites().empty()) << "a command goes out once";
  }
}

TEST_F(ConsoleTest, ASecondSendBeforeTheTickReplacesTheFirst) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  sendPreset(1);
  sendTyped("<DSID>>");
  untilShown();
  const auto writes = newWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, "<DSID>>");
  EXPECT_EQ(shown(), "DSID SIM");
  EXPECT_EQ(counter.timesReceived(SimCommand::GETSERIAL), 0);
}

TEST_F(ConsoleTest, RepliesAreAppendedAsTextAndCounted) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  EXPECT_EQ(counted(), "") << "connecting and polling show nothing";

  sendPreset(1);
  untilShown();
  EXPECT_EQ(shown(), "SIM-000001");
  EXPECT_EQ(counted(), "10");
  EXPECT_EQ(textChanges, 1) << "one chunk, one change";

  untilBetweenPolls();
  sendPreset(2);
  untilShown();
  EXPECT_EQ(shown(), "SIM-000001DSID SIM");
  EXPECT_EQ(counted(), "18");
  EXPECT_EQ(textChanges, 2);

  // Every byte value stands in the text as the one character of that code.
  untilBetweenPolls();
  counter.serialNumber = AllByteValues();
  sendPreset(1);
  untilShown();
  EXPECT_EQ(shown(), "SIM-000001DSID SIM" + QString::fromLatin1(AllByteValues()));
  EXPECT_EQ(counted(), "274");
}

TEST_F(ConsoleTest, HexShowsTwoDigitsAndABlankPerByteHoweverTheChunksSplit) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  sendPreset(2);
  untilShown();
  ASSERT_EQ(shown(), "DSID SIM");

  // Text already shown stays as it is; only later chunks take the new form.
  untilBetweenPolls();
  window->HEXButton.click();
  counter.serialNumber = "123";
  counter.addFault(SimCommand::GETSERIAL, SimFault::split(2, 60));
  sendPreset(1);
  untilNextTick();
  ASSERT_EQ(newWrites().back().bytes, "<GETSERIAL>>");
  sim.advance(50);
  EXPECT_EQ(shown(), "DSID SIM31 32 ");
  EXPECT_EQ(counted(), "10");
  sim.advance(100);
  EXPECT_EQ(shown(), "DSID SIM31 32 33 ");
  EXPECT_EQ(counted(), "11");
  EXPECT_EQ(textChanges, 3) << "a change per chunk";

  window->ASCIIButton.click();
  sendPreset(4);
  untilShown();
  EXPECT_EQ(shown(), "DSID SIM31 32 33 OK");
  EXPECT_EQ(counted(), "13");
}

TEST_F(ConsoleTest, ClearEmptiesTheConsoleDropsPendingInputAndKeepsTheWaitingCommand) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  counter.serialNumber = "ABCDE";
  sendPreset(1);
  untilShown();
  ASSERT_EQ(counted(), "5");
  ASSERT_EQ(textChanges, 1);

  // The reply has arrived but no tick has read it yet when Clear is pressed.
  untilBetweenPolls();
  sendPreset(2);
  untilNextTick();
  ASSERT_EQ(newWrites().size(), 2u);
  sim.advance(10);
  ASSERT_GT(counter.port()->pendingToProgram(), 0);
  window->ClearButton.click();
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(counted(), "0");
  EXPECT_EQ(textChanges, 2) << "emptying the text is a change";
  EXPECT_EQ(counter.port()->pendingToProgram(), 0);
  sim.advance(200);
  EXPECT_EQ(shown(), "") << "the dropped reply never shows";
  EXPECT_EQ(counted(), "0");

  // A command waiting for its tick survives Clear.
  sendPreset(4);
  window->ClearButton.click();
  EXPECT_EQ(textChanges, 2) << "clearing an empty console changes nothing";
  untilShown();
  EXPECT_EQ(newWrites().back().bytes, "<REBOOT>>");
  EXPECT_EQ(shown(), "OK");
  EXPECT_EQ(counted(), "2");
}

TEST_F(ConsoleTest, TheTextAreaFollowsTheEndOfItsText) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  ConsoleTextArea& area = window->SerialText;
  const QScrollBar& bar = *area.verticalScrollBar();
  ASSERT_GE(bar.pageStep(), 7) << "the design's area shows at least seven lines";

  QByteArray lines;
  for (int i = 0; i < 12; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
  counter.serialNumber = lines;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    untilBetweenPolls();
    sendPreset(1);
    untilShown();
    const int end_line = area.lineNumAtCharPos(area.length());
    EXPECT_EQ(end_line, 12 * round);
    EXPECT_EQ(area.scrollPosition(), std::min(end_line - 6, bar.maximum()));
    EXPECT_LT(end_line, area.scrollPosition() + bar.pageStep()) << "the end is in view";
  }
  EXPECT_EQ(textChanges, 3);

  // A tick that reads nothing leaves the text, the counter and the user's scrolling alone; so do
  // the polls meanwhile.
  area.setScrollPosition(0);
  const QString counted_before = counted();
  sim.advance(3000);
  EXPECT_EQ(area.scrollPosition(), 0);
  EXPECT_EQ(textChanges, 3);
  EXPECT_EQ(counted(), counted_before);

  // A long HEX run wraps into many lines and is followed as well.
  untilBetweenPolls();
  window->HEXButton.click();
  counter.serialNumber = QByteArray(400, '\x5a');
  sendPreset(1);
  untilShown();
  const int end_line = area.lineNumAtCharPos(area.length());
  EXPECT_GT(end_line, 36 + 10);
  EXPECT_EQ(area.scrollPosition(), std::min(end_line - 6, bar.maximum()));
  EXPECT_LT(end_line, area.scrollPosition() + bar.pageStep());
}

TEST_F(ConsoleTest, NothingIsReceivedOrShownWhileNoPortIsOpen) {
  // Before the first connection discovery probes the counter, but its replies are the probe's.
  sim.advance(2000);
  ASSERT_GE(counter.timesReceived(SimCommand::GETVER), 1);
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(counted(), "");
  EXPECT_EQ(textChanges, 0);

  ASSERT_NO_FATAL_FAILURE(connectConsole());
  sendPreset(1);
  untilNextTick();
  ASSERT_EQ(newWrites().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(disconnect());  // before the reply arrives
  sim.advance(500);
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(counted(), "");
  EXPECT_EQ(textChanges, 0);
}

TEST_F(ConsoleTest, ACommandLeftAtDisconnectGoesNowhere) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  sendPreset(1);
  ASSERT_NO_FATAL_FAILURE(disconnect());
  sim.advance(50);
  EXPECT_TRUE(window->TxBuffer.isEmpty()) << "written to the closed port all the same";
  EXPECT_TRUE(newWrites().empty());
  EXPECT_EQ(counter.timesReceived(SimCommand::GETSERIAL), 0);
  EXPECT_EQ(shown(), "");
}

TEST_F(ConsoleTest, ACommandSentDuringAHistoryDownloadWaitsForItsEnd) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  // Two pages of history, the second the last.
  QByteArray memory(kHistoryMemoryBytes, char(0xFF));
  for (qsizetype i = 0; i < 2 * kHistoryPageBytes - 2; ++i) memory[i] = char(i % 200);
  counter.memory = memory;
  sim.dialogs.answerSave(sim.path(QStringLiteral("during.csv")));
  window->DHButton.click();
  ASSERT_TRUE(window->download_started);

  sim.advance(300);
  sendPreset(2);
  sim.advance(500);
  EXPECT_TRUE(newWrites().empty()) << "the history reader holds the port";
  EXPECT_EQ(window->TxBuffer, "<DSID>>");
  EXPECT_EQ(shown(), "");

  while (window->download_started && sim.nowMs() < 60000) sim.advance(1);
  ASSERT_FALSE(window->download_started);
  const qint64 ended_us = sim.nowUs();
  untilShown();
  const auto writes = newWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, "<DSID>>");
  EXPECT_LE(writes[0].at_us, ended_us + 50000) << "at the first tick after the download";
  EXPECT_EQ(shown(), "DSID SIM");
  EXPECT_EQ(counter.timesReceived(SimCommand::SPIR), 2) << "the console cost the download nothing";
}

// --- The console beside the count-rate poll ----------------------------------------------------

TEST_F(ConsoleTest, ACommandPressedJustBeforeAPollIsShownOnceAndThePollAsksOnce) {
  // The console's tick writes at the very instant a poll starts when the command was pressed in
  // the 50 ms before: the poll lets the reply come to the console before it asks.
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  for (const int before_ms : {1, 10, 25, 40, 49, 50, 51, 75}) {
    SCOPED_TRACE(before_ms);
    const qint64 poll_ms = nextPollStartMs() + 1000;
    untilNoPoll();
    window->ClearButton.click();
    advanceTo(poll_ms - before_ms);
    sendPreset(1);
    const int asked = pollsAsked();
    advanceTo(poll_ms + 900);
    EXPECT_EQ(shown(), "SIM-000001");
    EXPECT_EQ(counted(), "10");
    EXPECT_EQ(pollsAsked() - asked, 1) << "the poll took its count at its first attempt";
    EXPECT_EQ(newestCount(), 25);
  }
}

TEST_F(ConsoleTest, AConsoleReplyAsLongAsAPageIsNeverCutByAPoll) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  QByteArray long_reply(kHistoryPageBytes, '\0');
  for (qsizetype i = 0; i < long_reply.size(); ++i) long_reply[i] = char('a' + i % 26);
  counter.serialNumber = long_reply;
  const qint64 poll_ms = nextPollStartMs() + 1000;
  advanceTo(poll_ms - 10);
  sendPreset(1);
  const int asked = pollsAsked();
  advanceTo(poll_ms + 900);
  EXPECT_EQ(shown(), QString::fromLatin1(long_reply));
  EXPECT_EQ(counted(), "4096");
  EXPECT_EQ(pollsAsked() - asked, 1);
  EXPECT_EQ(newestCount(), 25);

  // The poll kept its second, and the next one asks at its time.
  advanceTo(poll_ms + 1000 + 150);
  EXPECT_EQ(pollsAsked() - asked, 2);
}

TEST_F(ConsoleTest, AConsoleReplyThatBeginsLateIsStillTheConsoles) {
  // A counter may be slow with a console's command; its reply, pressed just before a poll, is
  // still shown whole and once, and the poll asks once.
  struct Case {
    const char* what;
    int preset;
    QByteArray reply;
    SimCommand answered;
    qint64 late_ms;
  };
  const QByteArray page_long(kHistoryPageBytes, 'q');
  const Case cases[] = {
      {"a reboot's answer 120 ms late", 4, "OK", SimCommand::REBOOT, 120},
      {"a page-long answer 96 ms late", 1, page_long, SimCommand::GETSERIAL, 96},
      {"a page-long answer 190 ms late", 1, page_long, SimCommand::GETSERIAL, 190},
  };
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    counter.serialNumber = c.reply;
    counter.rebootReply = c.reply;
    counter.addFault(c.answered, SimFault::late(c.late_ms));
    const qint64 poll_ms = nextPollStartMs() + 1000;
    untilNoPoll();
    window->ClearButton.click();
    advanceTo(poll_ms - 10);
    sendPreset(c.preset);
    const int asked = pollsAsked();
    advanceTo(poll_ms + 990);
    EXPECT_EQ(shown(), QString::fromLatin1(c.reply));
    EXPECT_EQ(pollsAsked() - asked, 1);
    EXPECT_EQ(newestCount(), 25);
  }
}

TEST_F(ConsoleTest, APollKeepsItsSecondBesideALongConsoleReplyAndAMisbehavingCount) {
  // The poll lets a page-long reply come, then its counts come with 2000 bytes too many: it
  // makes what attempts fit in its second and stores 0, and the next tick starts the next poll.
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  counter.serialNumber = QByteArray(kHistoryPageBytes, 'l');
  const qint64 poll_ms = nextPollStartMs() + 1000;
  untilNoPoll();
  counter.addFault(SimCommand::GETCPS, SimFault::longBy(2000), 3);
  int poll_ticks = 0, runs = 0;
  TELVAR::handlerObserver = [&](const char* name) {
    const QByteArrayView handler(name);
    poll_ticks += handler == "GetCPSTimer_Action";
    runs += handler == "GetCPS_Run";
  };
  advanceTo(poll_ms - 10);
  sendPreset(1);
  advanceTo(poll_ms + 3000 - 1);
  EXPECT_EQ(poll_ticks, 3);
  EXPECT_EQ(runs, 3) << "every tick started a poll";
  EXPECT_EQ(window->CPS[kNewestCountIndex - 2], 0) << "the poll beside the console's reply";
  EXPECT_EQ(newestCount(), 25) << "the counter behaves again";
  EXPECT_EQ(counted(), "4096");
}

TEST_F(ConsoleTest, APollWaitsOnlyAsLongAsTheConsolesReplyCanStillBeComing) {
  // When the command was written at the poll's start: written to the instant the poll asks.
  struct Case {
    const char* what;
    QString typed;
    qint64 asks_after_ms;
  };
  const Case cases[] = {
      // The reply, read 20 ms in, then 50 ms of silence.
      {"a reply", "<DSID>>", 20 + kSettleQuietMs},
      // Text the counter ignores: as long as a reply may take to begin.
      {"no reply", "hello", kConsoleReplyStartMs},
  };
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 poll_ms = nextPollStartMs() + 1000;
    advanceTo(poll_ms - 20);
    sendTyped(c.typed);
    const size_t logged = counter.log().size();
    advanceTo(poll_ms + 500);
    std::vector<qint64> polls_at_ms;
    for (size_t i = logged; i < counter.log().size(); ++i)
      if (counter.log()[i].command == SimCommand::GETCPS)
        polls_at_ms.push_back(counter.log()[i].at_us / 1000);
    ASSERT_EQ(polls_at_ms.size(), 1u);
    // The command's nine bytes take a millisecond on the line.
    EXPECT_EQ(polls_at_ms[0] - poll_ms, c.asks_after_ms);
    EXPECT_EQ(newestCount(), 25);
  }
}

TEST_F(ConsoleTest, AReplyThatNeverEndsCostsThePollItsSecondOnly) {
  // The answer to a command streams in without end: the poll waits a bounded time, its own
  // attempts fail on the noise, and the next polls keep their seconds. What streams is shown.
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  const qint64 poll_ms = nextPollStartMs() + 1000;
  advanceTo(poll_ms - 20);
  sendTyped("stream");
  for (qint64 at_ms = 0; at_ms < 12000; at_ms += 5)
    counter.port()->send("z", (poll_ms - 10 + at_ms) * 1000);
  int runs = 0;
  TELVAR::handlerObserver = [&runs](const char* name) {
    if (QByteArrayView(name) == "GetCPSTimer_Action") ++runs;
  };
  bool running = false;
  int polls_ended = 0;
  while (sim.nowMs() < poll_ms + 10000 - 1) {
    sim.advance(1);
    if (running && !window->GetCPSThreadRunning) ++polls_ended;
    running = window->GetCPSThreadRunning;
  }
  EXPECT_EQ(polls_ended, 10) << "a poll in each second";
  EXPECT_EQ(runs, 10);
  EXPECT_GT(counted().toInt(), 1000) << "what streams in is the console's";
}

TEST_F(ConsoleTest, ClearDuringAPollLeavesThePollItsReply) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  for (const int into_ms : {3, 30, 60, 90}) {
    SCOPED_TRACE(into_ms);
    const qint64 poll_ms = nextPollStartMs();
    const int asked = pollsAsked();
    advanceTo(poll_ms + into_ms);
    window->ClearButton.click();
    advanceTo(poll_ms + 900);
    EXPECT_EQ(pollsAsked() - asked, 0) << "no second attempt";
    EXPECT_EQ(newestCount(), 25);
  }
}

TEST_F(ConsoleTest, ClearDuringAPollDropsOnlyWhatWasKeptForTheConsole) {
  // The poll let the console's reply come and kept it for the console; Clear drops it.
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  const qint64 poll_ms = nextPollStartMs() + 1000;
  advanceTo(poll_ms - 10);
  sendPreset(1);
  const int asked = pollsAsked();
  advanceTo(poll_ms + 30);
  ASSERT_TRUE(window->GetCPSThreadRunning);
  window->ClearButton.click();
  advanceTo(poll_ms + 900);
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(counted(), "0");
  EXPECT_EQ(pollsAsked() - asked, 1);
  EXPECT_EQ(newestCount(), 25);
}

TEST_F(ConsoleTest, ClearDuringADownloadCostsNoPage) {
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  constexpr int kPages = 12;
  QByteArray memory(kHistoryMemoryBytes, char(0xFF));
  for (qsizetype i = 0; i < kPages * kHistoryPageBytes - 2; ++i) memory[i] = char(i % 199);
  counter.memory = memory;
  sim.dialogs.answerSave(sim.path(QStringLiteral("cleared.csv")));
  window->DHButton.click();
  ASSERT_TRUE(window->download_started);
  // One Clear in each page's wait, each at another point of it.
  for (int page = 0; page + 1 < kPages; ++page) {
    while (counter.timesReceived(SimCommand::SPIR) < page + 1) sim.advance(1);
    sim.advance(3 + page * 53);
    window->ClearButton.click();
  }
  while (window->download_started && sim.nowMs() < 60000) sim.advance(1);

  std::vector<qint64> pages_at_us;
  for (const SimCounter::Received& r : counter.log())
    if (r.command == SimCommand::SPIR) pages_at_us.push_back(r.at_us);
  ASSERT_EQ(pages_at_us.size(), size_t(kPages)) << "every page asked for once";
  for (size_t i = 1; i < pages_at_us.size(); ++i)
    EXPECT_EQ(pages_at_us[i] - pages_at_us[i - 1], 600000) << "page " << i;
  QString dump = sim.dialogs.proposedNames.last();
  dump.replace(QStringLiteral(".csv"), QStringLiteral(".bin"));
  QFile file(sim.path(dump));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll() == memory.left(kPages * kHistoryPageBytes));
}

TEST_F(ConsoleTest, LateRepliesToThePollNeverShowAndTheConsoleStillGetsItsOwn) {
  // Each count comes 150 ms late: the poll asks again and takes the first attempt's reply; the
  // second attempt's comes after the poll, and is the poll's.
  ASSERT_NO_FATAL_FAILURE(connectConsole());
  window->ClearButton.click();
  counter.addFault(SimCommand::GETCPS, SimFault::late(150), SimCounter::kAlways);
  const qint64 start_ms = nextPollStartMs();
  advanceTo(start_ms + 10000 - 100);
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(counted(), "0");
  for (int i = kNewestCountIndex - 8; i <= kNewestCountIndex; ++i)
    EXPECT_EQ(window->CPS[i], 25) << "second " << kNewestCountIndex - i;

  // Pressed at once after a poll, as the second attempt's late reply comes in: that reply is shown
  // before the command's own, since nothing tells it from the command's.
  untilPollRuns();
  untilNoPoll();
  sendPreset(2);
  sim.advance(400);
  EXPECT_TRUE(shown().endsWith(QStringLiteral("DSID SIM"))) << shown().toLatin1().toHex().data();
}

}  // namespace
