#pragma once

class TELVAR;

// One serial port serves every feature and nothing locks it: who holds it is decided here, and
// every user asks here before it touches the port.
//
// - Port discovery: no user connection. The serial object is discovery's, which opens ports only
//   inside its own handler, while it holds the window; to anyone else it is then closed, so the
//   console's writes and reads go nowhere and a poll asks nothing.
// - The console: connected, and no exchange holds the port. Its tick writes and reads, and Clear
//   drops what is pending.
// - The count-rate poll, from its first step to its last (GetCPSThreadRunning); its timer starts
//   a run only while no exchange holds the port.
// - The history reader, for as long as a history download runs (download_started), across a
//   Disconnect and a new Connect.
// - The screenshot download, while its button reads "Please wait..." and it holds the window.
enum class PortHolder { Discovery, Console, CountRatePoll, HistoryReader, Screenshot };

PortHolder portHolder(const TELVAR& window);

// No exchange holds the port: it is the console's, or discovery's.
bool noExchangeHoldsPort(const TELVAR& window);

// Taking the port for an exchange, and giving it back:
// - The count-rate poll takes it from the console: the console's timer stops for the run.
// - A download takes it from the poll: it waits until a running poll has ended, then stops the
//   poll's timer. A history download holds the port from the moment it raises download_started
//   (its own business, since its start may still be refused after this) to its end.
// Giving it back undoes the taking, but the poll goes on only over a connection: after a
// Disconnect during a history download, the features stay as the Disconnect left them.
void takePort(TELVAR& window, PortHolder holder);
void givePortBack(TELVAR& window, PortHolder holder);
