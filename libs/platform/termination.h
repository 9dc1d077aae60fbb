#pragma once
// Termination requests from the system (SIGTERM at logout or shutdown, SIGINT, SIGHUP). The
// window's close button ends nothing, but a request from the system does: the frame loop
// empties the stack, so the next frame saves the settings and key bindings and ends cleanly.

namespace termination {

// Installs the handlers; call once, before SDL starts (SDL must be told to keep its own off).
// Also ignores broken pipes, as ignore_broken_pipes does.
void install_handlers();
// A write to a closed socket or pipe then fails with an error instead of ending the process:
// libspeechd writes to its socket without MSG_NOSIGNAL, and a speech service that goes away
// must not take the game with it. Safe to call again, from any thread.
void ignore_broken_pipes();
bool requested();
// Test seam.
void request();
void reset();

}  // namespace termination
