// The whole run: the two-question dialogue, the record file and the exit status.
#pragma once

namespace recgen {

// Asks for the file name and the record count on standard input and output,
// writes the records, and returns the exit status: 0 once the file is written,
// 1 when it cannot be opened or written (after one message on standard output).
// A signal that ends the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends recgen by
// that signal once the chunk under way is out; should the process outlive it,
// run returns 128 + the signal's number.
int run();

}  // namespace recgen
