#pragma once
// The one JSON reader and writer of the client. Every JSON text the client writes (the
// settings plaintext, wire messages, the key binding file) comes from `dump`, so that the
// bytes match what the server and the files have always used.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace json_text {

// Compact form: ", " between items, ": " between key and value. With `indent` >= 0 the
// items go one per line, indented by that many blanks (the key binding file uses 4).
// Every character outside 0x20-0x7E is escaped as \uXXXX (lowercase hex, surrogate pairs
// above U+FFFF); integers carry no point; floats are written in the shortest form that
// reads back to the same double, always with a point or an exponent. A NaN or an infinity,
// which no JSON reader takes back, is written as null (see `is_writable`).
std::string dump(const Json& value, int indent = -1);

// False when `value` holds a NaN or an infinity anywhere: `dump` would write null in its
// place, so a store that must read back what it wrote refuses such a value instead.
bool is_writable(const Json& value);

// Text form of one double exactly as `dump` writes it ("1.0", "1e-05", "1e+16", "-0.0").
std::string format_double(double value);

// Parses untrusted text in time and memory linear in its size, however many keys an object
// has. Never throws: on failure returns nullopt and, when `error` is given, a one-line
// reason. Nesting deeper than `max_depth` is refused. Objects keep their keys in the order
// of the text; a key given twice keeps its first place and takes its last value.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr, int max_depth = 64);

}  // namespace json_text
