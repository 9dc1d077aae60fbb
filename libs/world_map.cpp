/*
 * Applies a server map record to the Map in a fixed order: the map is emptied, the three low
 * bounds are read, then the three high ones, then each element is spawned in list order. A fault
 * in the record's shape throws MapRecordError and ends the load where it stands. A fault inside
 * one element is reported through report_element, and the load goes on with the next element.
 */
#include "world_map.h"

#include "log.h"
#include "map.h"
#include "speech.h"
#include "values.h"

#include <cmath>
#include <exception>
#include <string>

namespace {

// Throws rather than returning a default, so a record that lacks a bound or "elements" stops the
// load.
const Json& record_member(const Json& record, const char* key) {
    const Json* value = values::get_member(record, key);
    if (!value) throw MapRecordError(std::string("the map record has no \"") + key + "\"");
    return *value;
}

// The world's bounds are compared as they stand; one that is no number leaves no point inside.
double bound_of(const Json& value, const char* key) {
    if (const auto number = values::as_number(value)) return *number;
    logging::line(std::string("map: the bound \"") + key + "\" is not a number: " + json_text::dump(value));
    return std::nan("");
}

}  // namespace

void world_map::report_element(const std::string& why) {
    logging::line("map: an element was skipped: " + why);
    speech::speak("Map Error: " + why);
}

Map_parser::Map_parser(Game& game_, Map& world_map) : game(game_), mapobj(world_map) {}

void Map_parser::load(const Json& data, bool destroy_entities) {
    if (!data.is_object()) throw MapRecordError("the map record is not an object");
    try {
        // A failure while emptying is only logged: the new bounds and elements are still applied
        // over whatever remained.
        mapobj.destroy(destroy_entities);
    } catch (const std::exception& error) {
        logging::line(std::string("map: emptying the map failed: ") + error.what());
    }

    static constexpr const char* kLowBounds[] = {"minx", "miny", "minz"};
    static constexpr const char* kHighBounds[] = {"maxx", "maxy", "maxz"};
    double* low_fields[] = {&mapobj.minx, &mapobj.miny, &mapobj.minz};
    double* high_fields[] = {&mapobj.maxx, &mapobj.maxy, &mapobj.maxz};
    // All three low bounds are read before any high one, so a record that lacks "maxx" still
    // leaves minx, miny and minz set.
    for (int axis = 0; axis < 3; ++axis)
        *low_fields[axis] = bound_of(record_member(data, kLowBounds[axis]), kLowBounds[axis]);
    for (int axis = 0; axis < 3; ++axis)
        *high_fields[axis] = bound_of(record_member(data, kHighBounds[axis]), kHighBounds[axis]);

    const Json& elements = record_member(data, "elements");
    if (!elements.is_array()) throw MapRecordError("the map record's \"elements\" is not a list");
    for (const Json& element : elements) {
        if (!element.is_object()) throw MapRecordError("an element of the map record is not an object");
        const Json* type = values::get_member(element, "type");
        if (!type) throw MapRecordError("an element of the map record has no \"type\"");
        // Only a text can name a spawn operation; anything else names none and is skipped.
        if (!type->is_string()) continue;
        const auto spawn = Map::find_spawn(type->get_ref<const std::string&>());
        // A type with no spawn operation is skipped silently, without any report.
        if (!spawn) continue;
        try {
            const Json* element_data = values::get_member(element, "data");
            if (!element_data) throw MapElementError(type->get<std::string>() + ": it has no data");
            (*spawn)(mapobj, *element_data);
        } catch (const std::exception& error) {
            world_map::report_element(error.what());
        }
    }
}
