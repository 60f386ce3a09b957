#pragma once

namespace varnak
{

// Signals that would end the program because a write failed: SIGPIPE (the
// reader of a pipe, e.g. `| head`, went away) and SIGXFSZ (the process file
// size limit). Both are ignored, so the write returns an error that its
// caller reports like any other (the journal's warning, a diagnostic line
// lost) instead of killing a program that must keep pinging its board.
// Call first in main(), before any thread is started. No-op where these
// signals do not exist.
void ignoreWriteFailureSignals();

} // namespace varnak
