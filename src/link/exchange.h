#pragma once

#include <QByteArray>
#include <optional>

#include "link/line_state.h"

class Scheduler;
class Serial;

// Every read and write of the open port goes through here, so that the line's state (held by the
// connection, link/line_state.h) knows whose bytes are on it: the program's questions, the
// console's commands and what each reads.

// One question to the counter over the open port, on the calling thread (the user-interface
// thread or a worker): prepare the line as its state asks (hand what is pending to the console,
// drop it, or let the line settle), write the command in one write, sleep the wait, read. Bytes
// still arriving at the end of the wait are read on until they stop, for a few tens of ms, and
// the reply is judged on all of it; a reply still arriving after that is not taken.
// Nothing is taken, and nothing read after the wait, when the connection is no longer the one
// the command was written on: a Disconnect, with or without a new Connect, came during the wait.
// On a port that is not open the exchange sleeps the wait and takes nothing.
std::optional<QByteArray> exchange(Serial& uart, Scheduler& scheduler, const Question& question);

// The console's command goes out in one write; what comes from now on is its reply.
void writeConsoleCommand(Serial& uart, Scheduler& scheduler, const QByteArray& command);

// What the console shows now: what an exchange kept for it, then what is pending and the
// console's. The rest of a reply owed to an exchange is dropped.
QByteArray readConsoleInput(Serial& uart, Scheduler& scheduler);

// Reads what is pending and drops it, the line told: Connect's first read, Clear's drop while no
// exchange holds the port, and the count-rate poll's last step, which holds it.
void dropPendingInput(Serial& uart, Scheduler& scheduler);

// Drops what an exchange kept for the console and the console has not shown yet.
void dropConsoleInput(Serial& uart);

// Reads what came after an exchange was stopped during its wait: dropped as the rest of the reply
// it owed, or kept for the console when nothing was owed.
void drainStoppedExchange(Serial& uart, Scheduler& scheduler);

// The state of the open connection's line, for tests and diagnosis: clean for a connection no
// exchange or console command has used.
LineState lineStateOf(const Serial& uart);
