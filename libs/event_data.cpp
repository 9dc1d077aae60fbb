#include "event_data.h"

#include "audio_manager.h"
#include "consts.h"
#include "game.h"
#include "values.h"

namespace event_data {

// ---- reading the server's data ----------------------------------------------------------------

const Json& as_object(const Json& data) {
    if (!data.is_object()) throw BadEventData("its data is not an object");
    return data;
}

const Json& required(const Json& data, std::string_view key) {
    const Json* value = values::get_member(as_object(data), key);
    if (!value) throw BadEventData("its data has no \"" + std::string(key) + "\"");
    return *value;
}

// The text form of a value the server sends as text; a number or a truth value is taken in
// its text form, as the server's own language writes it. Lists and objects are refused.
std::string text_of(const Json& value, std::string_view key) {
    if (value.is_array() || value.is_object() || value.is_binary())
        throw BadEventData("its \"" + std::string(key) + "\" is not text");
    return values::to_text(value);
}

std::string required_text(const Json& data, std::string_view key) { return text_of(required(data, key), key); }

// A text the client shows as a label or a prompt: refused past the size a player could hear.
std::string shown_text(const Json& value, std::string_view key) {
    std::string text = text_of(value, key);
    if (text.size() > consts::MAX_SERVER_TEXT_BYTES)
        throw BadEventData("its \"" + std::string(key) + "\" has " + std::to_string(text.size()) +
                           " bytes, more than the " + std::to_string(consts::MAX_SERVER_TEXT_BYTES) + " shown");
    return text;
}

std::string text_or(const Json& data, std::string_view key, const std::string& fallback) {
    const Json* value = values::get_member(as_object(data), key);
    return value ? text_of(*value, key) : fallback;
}

// Any finite number: positions are taken wherever they lie.
double required_number(const Json& data, std::string_view key) {
    const auto number = values::as_number(required(data, key));
    if (!number) throw BadEventData("its \"" + std::string(key) + "\" is not a number");
    return *number;
}

// Muffling ends everywhere except on the groups of entities that are under water themselves.
void clear_global_filter(Game& game) {
    if (game.audio_mngr) game.audio_mngr->apply_filter(nullptr, game.exclude_water, true, true);
}

}  // namespace event_data
