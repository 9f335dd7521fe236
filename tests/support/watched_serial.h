#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <utility>

#include "platform/serial.h"

// Sits between the window and the ports of another serial system and tells a test of every write
// before it goes out (a test may throw there, as a failing driver would) and of every read with
// what it returned.
class WatchedSerialSystem final : public SerialSystem {
 public:
  explicit WatchedSerialSystem(SerialSystem& inner) : inner_(inner) {}

  std::function<void(const QByteArray&)> beforeWrite;
  std::function<void(const QByteArray&)> afterRead;

  int SerialPortCount() override { return inner_.SerialPortCount(); }
  SerialPort SerialPortAt(int index) override { return inner_.SerialPortAt(index); }
  std::unique_ptr<SerialLine> openLine(const SerialPort& port) override {
    std::unique_ptr<SerialLine> line = inner_.openLine(port);
    if (!line) return nullptr;
    return std::make_unique<Line>(*this, std::move(line));
  }

 private:
  class Line final : public SerialLine {
   public:
    Line(WatchedSerialSystem& watch, std::unique_ptr<SerialLine> inner)
        : watch_(watch), inner_(std::move(inner)) {}
    void write(const QByteArray& bytes) override {
      if (watch_.beforeWrite) watch_.beforeWrite(bytes);
      inner_->write(bytes);
    }
    QByteArray readAll() override {
      QByteArray bytes = inner_->readAll();
      if (watch_.afterRead) watch_.afterRead(bytes);
      return bytes;
    }

   private:
    WatchedSerialSystem& watch_;
    std::unique_ptr<SerialLine> inner_;
  };

  SerialSystem& inner_;
};
