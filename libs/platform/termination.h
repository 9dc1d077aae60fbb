#pragma once
// Termination requests from the system (SIGTERM at logout or shutdown, SIGINT, SIGHUP). The
// window's close button ends nothing, but a request from the system does: the frame loop
// empties the stack, so the next frame saves the settings and key bindings and ends cleanly.

namespace termination {

// Installs the handlers; call once, before SDL starts (SDL must be told to keep its own off).
void install_handlers();
bool requested();
// Test seam.
void request();
void reset();

}  // namespace termination
