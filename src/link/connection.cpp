#include "link/connection.h"

#include <algorithm>

#include "link/protocol.h"
#include "window/telvar.h"

bool holdsUserConnection(const TELVAR& window) {
  return window.ConnectButton.text() == kDisconnectCaption;
}

std::optional<QByteArray> askOverUserConnection(TELVAR& window, const Question& question) {
  Scheduler& scheduler = window.platform.scheduler;
  const int attempts = std::max(question.attempts, 1);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0 && scheduler.currentThread()) scheduler.yieldCurrentThread();
    if (!holdsUserConnection(window)) return std::nullopt;
    if (question.still_wanted && !question.still_wanted()) return std::nullopt;
    // The exchange compares the connection itself: a Disconnect and a new Connect during the
    // wait leave the caption as it was, but not the connection.
    if (std::optional<QByteArray> reply = exchange(window.UART, scheduler, question)) return reply;
  }
  return std::nullopt;
}
