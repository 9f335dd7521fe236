/*
 * Holds at most one open line to the chosen port, with its notes and a number naming each
 * successful Open.
 */
#include "platform/serial.h"

#include <utility>

namespace {

quint64 newConnectionNumber() {
  static quint64 last = 0;
  // The first number is 1, so 0 can mean no open port.
  return ++last;
}

}  // namespace

bool Serial::Open() {
  // Even a failed Open leaves the earlier line closed.
  Close();
  if (port_.location.isEmpty()) return false;
  line_ = system_.openLine(port_);
  if (line_) connection_ = newConnectionNumber();
  return line_ != nullptr;
}

void Serial::Close() {
  notes_.reset();
  line_.reset();
}

void Serial::keepNotes(std::unique_ptr<ConnectionNotes> notes) {
  if (line_) notes_ = std::move(notes);
}

void Serial::Write(const QByteArray& bytes) {
  if (line_ && !bytes.isEmpty()) line_->write(bytes);
}

QByteArray Serial::ReadAll() { return line_ ? line_->readAll() : QByteArray(); }
