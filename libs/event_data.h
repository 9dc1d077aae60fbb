#pragma once
// Checked readers of a server event's data, shared by the event handlers. Each throws
// BadEventData when a key is missing or a value has the wrong kind, which the dispatch logs.
#include "event_handeler.h"
#include "platform/json.h"

#include <string>
#include <string_view>

class Game;

namespace event_data {

const Json& as_object(const Json& data);
const Json& required(const Json& data, std::string_view key);
// The text form of a value the server sends as text; a number or a truth value is taken in
// its text form, as the server's own language writes it. Lists and objects are refused.
std::string text_of(const Json& value, std::string_view key);
std::string required_text(const Json& data, std::string_view key);
// A text the client shows as a label or a prompt: refused past the size a player could hear.
std::string shown_text(const Json& value, std::string_view key);
std::string text_or(const Json& data, std::string_view key, const std::string& fallback);
// Any finite number: positions are taken wherever they lie.
double required_number(const Json& data, std::string_view key);
// Muffling ends everywhere except on the groups of entities that are under water themselves.
void clear_global_filter(Game& game);

}  // namespace event_data
