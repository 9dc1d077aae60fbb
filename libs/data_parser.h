#pragma once
// A small line-oriented text format of named blocks in braces holding "name = value" lines:
//
//     weapon {
//         name = pistol
//         damage = 12
//         sound {
//             path = guns/pistol
//         }
//     }
//
// Values are typed (boolean, integer, decimal, text); a nested block becomes, in its parent
// record, a list of records under its type name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace data_parser {

struct Record;
using RecordList = std::vector<Record>;
// A text value never holds a list; a list only ever holds nested blocks.
using Value = std::variant<bool, std::int64_t, double, std::string, RecordList>;

// Names keep the order in which they first appeared; replacing a value keeps its place.
struct Record {
    std::vector<std::pair<std::string, Value>> fields;

    const Value* find(std::string_view name) const;
    Value* find(std::string_view name);
    // Stores `value` under `name`, replacing what was there.
    void put(std::string_view name, Value value);

    bool operator==(const Record&) const = default;
};

// The outermost blocks: under each type name the list of its blocks, in text order.
using Parsed = Record;

// Nullopt for a value line or a block end outside every block, and for a block whose type
// name already holds a plain value in the enclosing record. Blocks left open at the end are
// kept as filled so far.
std::optional<Parsed> parse_data(std::string_view data);

// Types one value text: "true"/"false" in any case, then an integer literal (sign, digits,
// single underscores between digits), then a decimal literal (point, exponent, inf, nan),
// else the text unchanged. Integers beyond 64 bits become decimals. Never a RecordList.
Value to_value(std::string_view text);

}  // namespace data_parser
