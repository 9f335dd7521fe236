#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <functional>

#include "link/protocol.h"

// The questions the program asks the counter. Each kind is one row of the table below: how long
// its reply is waited for, how many attempts it gets, the rule a reply must pass and how many
// reads make the reply. The feature that asks decides only when to ask and what to do with the
// reply.

enum class QuestionKind {
  Version,      // port discovery's probe
  Count,        // the count-rate poll
  HistoryPage,  // the history reader, one page an exchange
  Timestamp,    // a stored screen image's timestamp
  Picture,      // a stored screen image's picture
  Unlisted,     // a question of no row: any bytes pass, and no other question's reply passes
};

using ReplyRule = bool (*)(QByteArrayView);

// A page is asked for until it arrives whole: its reader asks again for as long as it wants it.
inline constexpr int kNoAttemptLimit = 0;

struct QuestionRow {
  QuestionKind kind;
  int wait_ms;
  int attempts;
  ReplyRule passes;
  int reads;  // the second read follows the first at once
};

inline constexpr QuestionRow kQuestionTable[] = {
    {QuestionKind::Version, 100, 1, isCounterVersion, 1},
    {QuestionKind::Count, 100, 3, isCountReply, 1},
    {QuestionKind::HistoryPage, 600, kNoAttemptLimit, isHistoryPageReply, 1},
    {QuestionKind::Timestamp, 500, 6, isTimestampReply, 1},
    // A reply that long may straddle the end of the first read.
    {QuestionKind::Picture, 1000, 4, isPictureReply, 2},
};

constexpr const QuestionRow& questionRow(QuestionKind kind) {
  for (const QuestionRow& row : kQuestionTable)
    if (row.kind == kind) return row;
  return kQuestionTable[0];  // Unlisted has no row; no question of the program is of it
}

// Every page exchange waits this long for the 4096 bytes.
inline constexpr int kHistoryPageWaitMs = questionRow(QuestionKind::HistoryPage).wait_ms;

// A question to the counter: its kind, its command, and what its row says. still_wanted, when
// given, is asked before each attempt and while the line settles: once it says no, the question
// is given up before its command goes out.
struct Question {
  QuestionKind kind = QuestionKind::Unlisted;
  QByteArray command;
  int wait_ms = 0;
  ReplyRule passes = nullptr;  // none: any bytes pass
  int reads = 1;
  int attempts = 1;
  std::function<bool()> still_wanted = {};
};

Question versionQuestion();
Question countQuestion();
// The page of history memory that starts at address.
Question historyPageQuestion(quint32 address);
// Stored screen image 1 to 4.
Question timestampQuestion(int image);
Question pictureQuestion(int image);
