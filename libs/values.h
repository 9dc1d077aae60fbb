#pragma once
// Value rules of the server's and the files' data. They were written by a dynamic-language
// peer, and its rules are part of the protocol: truthiness, the text form of a number or a
// boolean inside a spoken line, floor modulo, round half to even, indexes counted from the
// end and ids that compare equal across 5 and 5.0. Use these everywhere; never re-derive.
#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace values {

// Truthiness: null, false, 0, 0.0, "" , [] and {} are false; everything else is true.
bool truthy(const Json& value);

// The text a value takes inside a spoken line: 7, 7.0, True, False, None, strings as is,
// containers in their repr-like JSON form.
std::string to_text(const Json& value);
std::string to_text(double value);   // 7.0, 0.5, 1e-05
std::string to_text(std::int64_t value);
std::string to_text(bool value);     // True / False

double floor_mod(double a, double b);              // result has the sign of b
std::int64_t floor_mod(std::int64_t a, std::int64_t b);
double round_half_even(double value, int digits = 0);
// A number as the peer holds it after its own arithmetic on whole positions: a whole value
// within the exactly representable range goes out as an integer (5, not 5.0), any other as a
// float.
Json number_json(double value);

// An index into a list of `size` items; negative counts from the end. nullopt when out of range.
std::optional<std::size_t> list_index(std::int64_t index, std::size_t size);

// Numbers compare by value whatever their kind (5 == 5.0); other kinds by JSON equality.
bool ids_equal(const Json& a, const Json& b);

// Checked readers of untrusted values: a wrong kind gives nullopt (never throws).
// Numbers: integers and floats both count as numbers; a float read as an integer must be
// whole and within range. Booleans are not numbers here.
std::optional<std::string> as_string(const Json& value);
std::optional<std::int64_t> as_int(const Json& value);
std::optional<double> as_number(const Json& value);
std::optional<bool> as_bool(const Json& value);

// Member of an object with a checked kind; a missing key, a non-object or a wrong kind
// gives nullopt.
std::optional<std::string> get_string(const Json& object, std::string_view key);
std::optional<std::int64_t> get_int(const Json& object, std::string_view key);
std::optional<double> get_number(const Json& object, std::string_view key);
std::optional<bool> get_bool(const Json& object, std::string_view key);
const Json* get_member(const Json& object, std::string_view key);

// A whole number typed by the player: decimal digits with an optional sign, blanks around
// them allowed. A number too large for 64 bits saturates, so it still lies beyond every
// bound a caller checks. nullopt for anything else (empty, "4.5", "abc", "1 2").
std::optional<std::int64_t> typed_whole_number(std::string_view text);

}  // namespace values
