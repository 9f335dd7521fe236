/*
 * Tests the simulated counter through the program's own serial line in simulated time: the replies
 * to each command, the defaults, the fault knobs, the command log, the parser's handling of noise,
 * and how long replies take on the wire. Each test uses the fixture's uart, sim and counter; ask
 * sends a command and collects its reply within a wait, and sim.advance moves simulated time so
 * queued bytes arrive. Faults are queued per command and used up one reply at a time, so each test
 * checks both the faulty reply and the normal one after it.
 */
#include "support/sim_counter.h"

#include <gtest/gtest.h>

#include "link/protocol.h"
#include "link/questions.h"
#include "platform/scheduler.h"
#include "platform/serial.h"
#include "support/counter_line.h"
#include "support/simulation.h"

namespace {

// Each int is cut to its low byte, so values 0 to 255 map one to one onto the bytes sent.
QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(char(v));
  return out;
}

// Big-endian two's complement, as the counter sends a count: -100 becomes FF FF FF 9C.
QByteArray countBytes(qint32 count) {
  const quint32 bits = quint32(count);
  return bytes(
      {int(bits >> 24), int((bits >> 16) & 0xFF), int((bits >> 8) & 0xFF), int(bits & 0xFF)});
}

QByteArray patternedMemory() {
  QByteArray memory(kHistoryMemoryBytes, '\0');
  // The page index is added to each byte so that equal offsets in different pages differ: byte 0
  // is 00 but byte 4096 is 01, and a page read from the wrong place fails the comparison.
  for (qsizetype i = 0; i < memory.size(); ++i) memory[i] = char((i / 4096 + i * 13) & 0xFF);
  return memory;
}

struct Counter : CounterLineTest {
  // Writes raw bytes and collects what arrives within wait_ms.
  QByteArray writeAndCollect(const QByteArray& written, int wait_ms) {
    uart.Write(written);
    sim.advance(wait_ms);
    return uart.ReadAll();
  }
};

TEST_F(Counter, AnswersTheWholeCommandTable) {
  counter.memory = patternedMemory();
  // The count is minus the arrival time in milliseconds; division truncates toward zero, so 100 ms
  // plus under a millisecond of wire time still gives -100.
  counter.countAt = [](qint64 at_us) { return qint32(-at_us / 1000); };
  const QByteArray third_page = counter.memory.mid(2 * 4096, 4096);
  struct Case {
    QByteArray command;
    int wait_ms;
    QByteArray reply;
  };
  // The second SPIR case asks for 4096 bytes where only 16 are left, and gets the same 16 bytes as
  // the first: the read stops at the end of memory.
  const std::vector<Case> cases = {
      {commandGETVER(), 100, counter.version},
      // The count is taken when the command's last byte arrives: 100 ms into the run plus 9
      // bytes on the wire.
      {commandGETCPS(), 100, countBytes(-100)},
      {commandSPIR(2 * 4096), 600, third_page},
      {commandSPIR(1048576 - 16, 16), 100, counter.memory.right(16)},
      {commandSPIR(1048576 - 16, 4096), 600, counter.memory.right(16)},
      {commandGETSSN(1), 100, counter.images[0].timestamp + kReplyEnd},
      {commandGETSSN(4), 100, counter.images[3].timestamp + kReplyEnd},
      {commandGETSS(3), 1000, counter.images[2].picture + kReplyEnd},
      {commandGETSERIAL(), 100, counter.serialNumber},
      {commandDSID(), 100, counter.dsid},
      {commandFACTORYRESET(), 100, counter.factoryResetReply},
      {commandREBOOT(), 100, counter.rebootReply},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ask(c.command, c.wait_ms), c.reply) << c.command.toHex().data();
  // One log entry for each command sent, so no reply was split into extra commands or merged away.
  EXPECT_EQ(counter.log().size(), cases.size());
  EXPECT_EQ(counter.images[2].picture.size(), kPictureBytes);
}

TEST_F(Counter, DefaultsSuitAFreshCounterWithFourImages) {
  EXPECT_TRUE(isCounterVersion(counter.version));
  // A fresh counter's history memory is all FF bytes, which is also why an unwritten page reads
  // back as FF.
  EXPECT_EQ(counter.memory, QByteArray(kHistoryMemoryBytes, char(0xFF)));
  for (int n = 1; n <= 4; ++n) {
    const QByteArray stamp = ask(commandGETSSN(n), 500);
    EXPECT_TRUE(isTimestampReply(stamp)) << n;
    EXPECT_FALSE(timestampMarksNoImage(stamp)) << n;
    EXPECT_TRUE(isPictureReply(ask(commandGETSS(n), 1000))) << n;
  }
  EXPECT_NE(counter.images[0].picture, counter.images[1].picture);
  // Images are numbered from 1 here and held from 0 in images, so this clears images[1].
  counter.clearImage(2);
  EXPECT_TRUE(timestampMarksNoImage(ask(commandGETSSN(2), 500)));
}

TEST_F(Counter, FaultKnobsDoWhatTheySay) {
  const QByteArray four = countBytes(25);
  const QByteArray page(4096, char(0xFF));
  const QByteArray stamp = counter.images[0].timestamp + kReplyEnd;
  const QByteArray picture = counter.images[0].picture + kReplyEnd;
  QByteArray stamp_wrong_end = stamp;
  stamp_wrong_end.back() = char(0x55);
  struct Case {
    const char* name;
    SimCommand command;
    QByteArray sent;
    int wait_ms;
    QByteArray normal;
    SimFault fault;
    QByteArray faulty;
  };
  const std::vector<Case> cases = {
      {"no reply", SimCommand::GETVER, commandGETVER(), 100, counter.version, SimFault::noReply(),
       ""},
      {"short", SimCommand::GETCPS, commandGETCPS(), 100, four, SimFault::shortBy(1), four.left(3)},
      {"short by more", SimCommand::SPIR, commandSPIR(0), 600, page, SimFault::shortBy(96),
       page.left(4000)},
      {"long", SimCommand::GETCPS, commandGETCPS(), 100, four, SimFault::longBy(1), four + '\0'},
      {"wrong last byte", SimCommand::GETSSN, commandGETSSN(1), 500, stamp,
       SimFault::wrongLastByte(), stamp_wrong_end},
      {"split, both parts within the wait", SimCommand::GETSS, commandGETSS(1), 1000, picture,
       SimFault::split(500, 300), picture},
      {"split, second part after the wait", SimCommand::GETSS, commandGETSS(1), 1000, picture,
       SimFault::split(500, 1000), picture.left(500)},
      {"late beyond the wait", SimCommand::GETVER, commandGETVER(), 100, counter.version,
       SimFault::late(150), ""},
      {"late within the wait", SimCommand::GETVER, commandGETVER(), 100, counter.version,
       SimFault::late(50), counter.version},
      {"stray bytes before the reply", SimCommand::GETCPS, commandGETCPS(), 100, four,
       SimFault::stray(3), "???" + four},
  };
  for (const Case& c : cases) {
    // A picture is collected over the picture question's number of reads, the same way the program
    // asks for it.
    const int reads = c.command == SimCommand::GETSS ? questionRow(QuestionKind::Picture).reads : 1;
    counter.addFault(c.command, c.fault);
    EXPECT_EQ(ask(c.sent, c.wait_ms, reads), c.faulty) << c.name;
    sim.advance(2000);  // a late part passes before the next exchange drops it
    EXPECT_EQ(ask(c.sent, c.wait_ms, reads), c.normal) << c.name << ": one reply only";
  }
}

TEST_F(Counter, AFaultAppliesToItsCountOfRepliesOrToAll) {
  counter.addFault(SimCommand::GETCPS, SimFault::noReply(), 2);
  counter.addFault(SimCommand::GETCPS, SimFault::shortBy(1));
  counter.addFault(SimCommand::GETCPS, SimFault::longBy(1));
  counter.addFault(SimCommand::GETVER, SimFault::noReply(), SimCounter::kAlways);
  QList<qsizetype> sizes;
  for (int i = 0; i < 6; ++i) sizes.append(ask(commandGETCPS(), 100).size());
  // Faults are used in the order they were added, each for its count of replies, default one: two
  // no-replies give 0 and 0, short by one gives 3, long by one gives 5, then plain 4-byte counts.
  EXPECT_EQ(sizes, (QList<qsizetype>{0, 0, 3, 5, 4, 4}));
  // A kAlways fault is never used up and holds until clearFaults.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(commandGETVER(), 100), "") << i;

  counter.clearFaults();
  EXPECT_EQ(ask(commandGETVER(), 100), counter.version);
}

TEST_F(Counter, OpenFailsWhileAskedTo) {
  uart.Close();
  counter.setOpenFails(true);
  EXPECT_FALSE(uart.Open());
  counter.setOpenFails(false);
  EXPECT_TRUE(uart.Open());
}

TEST_F(Counter, ThePortGoesAwayOnRequestOrAtACommand) {
  counter.addFault(SimCommand::SPIR, SimFault::vanish());
  // The vanish fault removes the port when the command arrives, so no reply comes and the port
  // count drops to zero.
  EXPECT_EQ(ask(commandSPIR(0), 600), "");
  EXPECT_EQ(sim.serial.SerialPortCount(), 0);
  EXPECT_EQ(ask(commandGETVER(), 100), "");  // the open line reads nothing now
  EXPECT_FALSE(uart.Open());

  // A second simulation shows plugInto and goAway work on their own, without a fault.
  Simulation other;
  SimCounter second;
  second.plugInto(other.serial, "ttyACM0");
  EXPECT_EQ(other.serial.SerialPortCount(), 1);
  second.goAway();
  EXPECT_EQ(other.serial.SerialPortCount(), 0);
}

TEST_F(Counter, CountsComeFromTheSourceOrInTurn) {
  counter.countAt = [](qint64 at_us) { return qint32(at_us / 1000); };
  sim.advance(1000);
  // After one second of simulated time the count is the arrival time in milliseconds, with the
  // wire time of the command truncated away.
  EXPECT_EQ(decodeCount(ask(commandGETCPS(), 100)), 1000);
  counter.answerCounts({300, -2});
  QList<qint32> counts;
  for (int i = 0; i < 3; ++i) counts.append(*decodeCount(ask(commandGETCPS(), 100)));
  // Queued counts are sent in turn and the last one repeats once the queue runs out: 300, then -2
  // for every later poll.
  EXPECT_EQ(counts, (QList<qint32>{300, -2, -2}));
}

TEST_F(Counter, LogsEveryCommandWithTheTimeItsLastByteArrived) {
  // Two commands in one write, then one in three pieces.
  const qint64 t0 = sim.nowUs();
  // Both commands in one write are answered in order, and each is logged at the time its own last
  // byte arrived: 9 and 18 bytes after t0.
  EXPECT_EQ(writeAndCollect("<GETVER>><GETCPS>>", 50), counter.version + countBytes(25));
  const qint64 t1 = sim.nowUs();
  uart.Write("<SP");
  sim.advance(20);
  uart.Write(QByteArray("IR") + bytes({0x00, 0x10}));
  sim.advance(20);
  const qint64 t2 = sim.nowUs();
  // The command is complete only with these five bytes: address 00 10 00 and length 00 08, so the
  // counter reads 8 bytes at 0x1000.
  uart.Write(bytes({0x00, 0x00, 0x08}) + ">>");
  sim.advance(50);
  EXPECT_EQ(uart.ReadAll(), QByteArray(8, char(0xFF)));

  ASSERT_EQ(counter.log().size(), 3u);
  EXPECT_EQ(counter.log()[0].command, SimCommand::GETVER);
  EXPECT_EQ(counter.log()[0].bytes, "<GETVER>>");
  EXPECT_EQ(counter.log()[0].at_us, t0 + wireTimeUs(9));
  EXPECT_EQ(counter.log()[1].command, SimCommand::GETCPS);
  EXPECT_EQ(counter.log()[1].at_us, t0 + wireTimeUs(18));
  EXPECT_EQ(counter.log()[2].command, SimCommand::SPIR);
  EXPECT_EQ(counter.log()[2].bytes, commandSPIR(0x1000, 8));
  // A command split over writes is logged once, stamped at the end of its final piece.
  EXPECT_EQ(counter.log()[2].at_us, t2 + wireTimeUs(5));
  EXPECT_GT(t2, t1);
  EXPECT_EQ(counter.timesReceived(SimCommand::SPIR), 1);
  EXPECT_EQ(counter.timesReceived(SimCommand::DSID), 0);
  EXPECT_TRUE(counter.ignoredInput().isEmpty());
}

TEST_F(Counter, IgnoresWhatIsNoCommandItKnows) {
  struct Case {
    const char* name;
    QByteArray sent;
  };
  const std::vector<Case> cases = {
      {"typed text", "hello counter\r\n"},
      {"unknown word", "<GETTIME>>"},
      {"small letters", "<getver>>"},
      {"broken end", "<GETVER>x"},
      {"image number out of range", "<GETSSN5>>"},
      {"image number not a digit", "<GETSS\x01>>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeAndCollect(c.sent, 50), "") << c.name;
    // Rejected input must leave the parser ready: the next plain GETVER is still answered.
    EXPECT_EQ(writeAndCollect(commandGETVER(), 50), counter.version) << c.name << ": still listens";
  }
  EXPECT_TRUE(counter.ignoredInput().contains("hello counter"));
  // The broken-end case is not counted as a GETVER, so only the plain commands reach the count.
  EXPECT_EQ(counter.timesReceived(SimCommand::GETVER), int(cases.size()));
}

TEST_F(Counter, FindsACommandBehindNoiseAndArgumentsThatLookLikeFraming) {
  counter.memory = patternedMemory();
  // The address 0x0F3E00 and the length 0x003E carry ">" as argument bytes; a "<" of noise
  // comes first.
  const QByteArray command = commandSPIR(0x0F3E00, 0x003E);
  // The parser has to start again at a later "<" after "<<GE" fails, and must not read the ">"
  // bytes inside the address and length as the command's end.
  EXPECT_EQ(writeAndCollect("<<GE" + command, 50), counter.memory.mid(0x0F3E00, 0x3E));
  EXPECT_EQ(counter.ignoredInput(), "<<GE");
  // The address bytes 3C 3C are "<" characters, and the address lies past the memory, so no reply
  // comes.
  EXPECT_EQ(writeAndCollect(commandSPIR(0x3C3C00, 4096), 50), "");  // beyond the memory
}

TEST_F(Counter, AClosedLineAbandonsACommandInPieces) {
  uart.Write("<GETV");
  sim.advance(10);
  uart.Close();
  ASSERT_TRUE(uart.Open());
  // Closing the line throws away the half-received "<GETV", so "ER>>" alone is not a command.
  EXPECT_EQ(writeAndCollect("ER>>", 50), "");
  EXPECT_EQ(writeAndCollect(commandGETVER(), 50), counter.version);
}

// ---------------------------------------------------------------------------------------------
// Wire timing

TEST_F(Counter, AHistoryPageTakesItsTimeOnTheLine) {
  const qint64 t0 = sim.nowUs();
  uart.Write(commandSPIR(0));
  // The last byte comes after the 12 command bytes, the counter's latency and the 4096 reply bytes
  // have all passed on the wire.
  const qint64 last_byte = t0 + wireTimeUs(12) + counter.latencyUs + wireTimeUs(4096);
  EXPECT_NEAR(double(last_byte - t0), 357e3, 1.5e3);  // about 356 ms on the line
  sim.scheduler.runUntil(last_byte - 1);
  // One microsecond before the last byte's time, every byte but that one has arrived: bytes come
  // one at a time at their own moment, not as a block.
  EXPECT_EQ(uart.ReadAll().size(), 4095);
  sim.scheduler.runUntil(last_byte);
  EXPECT_EQ(uart.ReadAll().size(), 1);
}

TEST_F(Counter, AHistoryPageIsWholeAfterSixHundredMillisecondsButNotAfterThreeHundred) {
  const QByteArray cut = ask(commandSPIR(0), 300);
  // Three hundred milliseconds covers most of the page's time on the wire, but not all of it.
  EXPECT_GT(cut.size(), 3300);
  EXPECT_LT(cut.size(), 4096);
  // The pause lets the rest of the cut page arrive first, so the next ask does not read it.
  sim.advance(1000);
  EXPECT_TRUE(isHistoryPageReply(ask(commandSPIR(0), 600)));
}

TEST_F(Counter, LatencyIsConfigurable) {
  counter.latencyUs = 20000;
  const qint64 t0 = sim.nowUs();
  uart.Write(commandGETVER());
  // The first reply byte arrives after the 9 command bytes, the 20 ms latency and that byte's own
  // wire time.
  const qint64 first_byte = t0 + wireTimeUs(9) + 20000 + wireTimeUs(1);
  sim.scheduler.runUntil(first_byte - 1);
  EXPECT_EQ(uart.ReadAll(), "");
  sim.scheduler.runUntil(first_byte);
  EXPECT_EQ(uart.ReadAll(), counter.version.left(1));
}

}  // namespace
