/*
 * Builds each question by pairing a protocol command with its kind's table row, so the wait, reply
 * rule, read count and attempts come from one place.
 */
#include "link/questions.h"

namespace {

Question asked(QuestionKind kind, QByteArray command) {
  const QuestionRow& row = questionRow(kind);
  // The values follow Question's field order, not the row's; still_wanted stays empty for the
  // caller to set.
  return Question{kind, std::move(command), row.wait_ms, row.passes, row.reads, row.attempts};
}

}  // namespace

Question versionQuestion() { return asked(QuestionKind::Version, commandGETVER()); }
Question countQuestion() { return asked(QuestionKind::Count, commandGETCPS()); }

Question historyPageQuestion(quint32 address) {
  return asked(QuestionKind::HistoryPage, commandSPIR(address));
}

Question timestampQuestion(int image) {
  return asked(QuestionKind::Timestamp, commandGETSSN(image));
}

Question pictureQuestion(int image) { return asked(QuestionKind::Picture, commandGETSS(image)); }
