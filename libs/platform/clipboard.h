#pragma once
// The system clipboard, through SDL. SDL's video subsystem must be running (it is once the
// window exists); without it `put` does nothing and `get` gives the empty text, each with
// one log line.
#include <string>

namespace clipboard {

void put(const std::string& text);
// The clipboard's text, or "" when it holds none.
std::string get();

}  // namespace clipboard
