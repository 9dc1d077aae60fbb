#pragma once
// The map loader: applies a map record from the server (the world's bounds and a sequence of
// typed elements) to the client's one Map. Each element goes to the map's spawn operation of
// its type; an element that cannot be made is logged and spoken as "Map Error: " and the load
// goes on with the next one.
#include "platform/json.h"

#include <stdexcept>
#include <string>

class Game;
class Map;

// A map record that cannot be applied any further: a missing bound or "elements", an element
// without "type", or a record of the wrong shape. What was applied before stays applied.
class MapRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace world_map {

// How an element that cannot be made is reported: one log line, and "Map Error: " followed by
// `why` spoken; whoever applies elements then goes on with the next one.
void report_element(const std::string& why);

}  // namespace world_map

class Map_parser {
public:
    Map_parser(Game& game, Map& world_map);

    Game& game;
    Map& mapobj;

    // Empties the map (its entities too with `destroy_entities`), sets its bounds and spawns
    // the record's elements in record order. Throws MapRecordError, see above.
    void load(const Json& data, bool destroy_entities = true);
};
