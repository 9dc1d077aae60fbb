/*
 * Turns spawn records into map elements, answers which element covers a point, and runs their
 * sounds each frame. A record passes through `Fields`, which throws `MapElementError` on a missing
 * or mistyped field, and then a `spawn_*` function builds the element and hands it to its list;
 * whatever `replace_or_append` hands back is destroyed or retired. Ambiences and music fade
 * through the game's automation and hold their sound weakly, so a released sound is never touched.
 * `destroy` tears everything down in a fixed order, logging each failed release step and going on.
 */
#include "map.h"

#include "audio/sound_path.h"
#include "game.h"
#include "log.h"
#include "movement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <unordered_map>

namespace {

// Reads the named fields of one element's data: the record's keys are the spawn operation's
// named arguments. Keys that no argument names are ignored unless the element asks for `only`.
class Fields {
public:
    // Every later lookup relies on this check: a record that is not an object fails here, before
    // any field is read. `data_` is a reference, so the record must outlive the reader.
    Fields(const Json& data, std::string type) : data_(data), type_(std::move(type)) {
        if (!data.is_object()) fail("its data is not an object");
    }

    // Every typed reader goes through this lookup; a null result is treated as an absent key,
    // which picks the fallback or fails.
    const Json* find(std::string_view key) const { return values::get_member(data_, key); }

    // The error text carries the element type first: a missing "x" in an entity record reads
    // `entity: missing field "x"`.
    const Json& required(std::string_view key) const {
        if (const Json* value = find(key)) return *value;
        fail("missing field \"" + std::string(key) + "\"");
    }

    // Kept as given: ids and box bounds.
    Json raw_or(std::string_view key, Json fallback) const {
        const Json* value = find(key);
        return value ? *value : std::move(fallback);
    }

    // `text_or` falls back only on an absent key, so a present number under a text key still fails
    // rather than quietly becoming the fallback.
    std::string text(std::string_view key) const { return text_of(required(key), key); }
    std::string text_or(std::string_view key, const std::string& fallback) const {
        const Json* value = find(key);
        return value ? text_of(*value, key) : fallback;
    }

    // As with text, a present value of the wrong type fails even where a fallback exists.
    double number(std::string_view key) const { return number_of(required(key), key); }
    double number_or(std::string_view key, double fallback) const {
        const Json* value = find(key);
        return value ? number_of(*value, key) : fallback;
    }

    // A number, or a text that holds a decimal number ("0.5", " 2e3 ").
    double decimal_or(std::string_view key, double fallback) const {
        const Json* value = find(key);
        if (!value) return fallback;
        if (const auto number = values::as_number(*value)) return *number;
        if (value->is_string()) {
            const std::string& text = value->get_ref<const std::string&>();
            char* end = nullptr;
            const double parsed = std::strtod(text.c_str(), &end);
            while (end && *end == ' ') ++end;
            // `end != text.c_str()` rejects a text with no number at all, which strtod reports by
            // leaving `end` at the start.
            if (end != text.c_str() && end && *end == '\0' && std::isfinite(parsed)) return parsed;
        }
        fail("field \"" + std::string(key) + "\" is not a number");
    }

    // Only an array of exactly three numbers passes; a present value of any other shape fails
    // instead of taking the fallback.
    al::Vec3 triple_or(std::string_view key, const al::Vec3& fallback) const {
        const Json* value = find(key);
        if (!value) return fallback;
        if (value->is_array() && value->size() == 3) {
            al::Vec3 triple{};
            bool numbers = true;
            for (std::size_t i = 0; i < 3; ++i) {
                const auto item = values::as_number((*value)[i]);
                // The loop does not stop at a bad item, but one non-number leaves `numbers` false,
                // so the whole triple fails.
                numbers = numbers && item.has_value();
                if (item) triple[i] = *item;
            }
            if (numbers) return triple;
        }
        fail("field \"" + std::string(key) + "\" is not three numbers");
    }

    // The check stops at the first key outside `allowed`. Only entity records call it; other
    // records ignore keys they do not read.
    void only(std::initializer_list<std::string_view> allowed) const {
        for (const auto& [key, value] : data_.items())
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                fail("unexpected field \"" + key + "\"");
    }

    // Being [[noreturn]] lets `required` and the other readers end in a call to `fail` with no
    // value returned after it.
    [[noreturn]] void fail(const std::string& why) const { throw MapElementError(type_ + ": " + why); }

private:
    std::string text_of(const Json& value, std::string_view key) const {
        if (!value.is_string()) fail("field \"" + std::string(key) + "\" is not text");
        return value.get<std::string>();
    }
    double number_of(const Json& value, std::string_view key) const {
        const auto number = values::as_number(value);
        if (!number) fail("field \"" + std::string(key) + "\" is not a number");
        return *number;
    }

    // A reference to the caller's record, not a copy.
    const Json& data_;
    std::string type_;
};

// The bounds stay raw JSON here; they are turned into a whole-number box only in `BaseMapObj`.
struct Bounds {
    Json minx, maxx, miny, maxy, minz, maxz;
};

// Platforms, zones, doors and reverbs default every bound to 0; ambience, music and sound
// sources need all six.
Bounds bounds_or_zero(const Fields& fields) {
    // The fallback is the JSON number 0, so an absent bound gives a box edge at 0.
    return {fields.raw_or("minx", 0), fields.raw_or("maxx", 0), fields.raw_or("miny", 0),
            fields.raw_or("maxy", 0), fields.raw_or("minz", 0), fields.raw_or("maxz", 0)};
}

Bounds required_bounds(const Fields& fields) {
    // Bounds are checked in this order, so the first missing one is the one named in the error.
    return {fields.required("minx"), fields.required("maxx"), fields.required("miny"),
            fields.required("maxy"), fields.required("minz"), fields.required("maxz")};
}

// Yields no box when any bound is not a whole value or an axis is reversed (minx 5, maxx 3); an
// element without a box covers no point.
std::optional<WholeBox> whole_box_of(const Json& minx, const Json& maxx, const Json& miny, const Json& maxy,
                                     const Json& minz, const Json& maxz) {
    const Json* bounds[3][2] = {{&minx, &maxx}, {&miny, &maxy}, {&minz, &maxz}};
    WholeBox box;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto low = movement::whole_value(*bounds[axis][0]);
        const auto high = movement::whole_value(*bounds[axis][1]);
        // `low == high` is allowed, which makes a box one unit thick on that axis.
        if (!low || !high || *low > *high) return std::nullopt;
        box.low[axis] = *low;
        box.high[axis] = *high;
    }
    return box;
}

// Runs one release step of the teardown; a failure is logged and the teardown goes on.
template <typename Release>
void release_logged(const char* what, Release release) {
    // Only std::exception is caught; anything else still leaves the teardown.
    try {
        release();
    } catch (const std::exception& error) {
        logging::line(std::string("map: releasing ") + what + " failed: " + error.what());
    }
}

// Starts an element's looping sound in its group. A refused path or a source the library cannot
// start leaves the element silent for good, with one log line; a file that cannot be loaded is
// logged by the engine.
SoundPtr start_looping(SoundGroup& group, const std::string& path, const std::string& cat, double volume,
                       const char* what) {
    std::string why;
    // The path is checked before any library call, and the refusal reason in `why` goes into the
    // log line.
    if (!sound_path::is_safe_sound(path, &why)) {
        logging::line(std::string("map: ") + what + " stays silent: refused sound path " + json_text::dump(path) +
                      ": " + why);
        return nullptr;
    }
    try {
        // Only `al::Error` is turned into silence; other exceptions reach the caller, which the
        // sound source and pannable spawns then log.
        return group.play(path, true, "", false, cat, 0, 0, 0, volume);
    } catch (const al::Error& error) {
        logging::line(std::string("map: ") + what + " stays silent: " + error.what());
        return nullptr;
    }
}

}  // namespace

// ---- elements ----------------------------------------------------------------------------------------

BaseMapObj::BaseMapObj(Json id_, Json minx_, Json maxx_, Json miny_, Json maxy_, Json minz_, Json maxz_,
                       std::string type_)
    : id(std::move(id_)),
      minx(std::move(minx_)),
      maxx(std::move(maxx_)),
      miny(std::move(miny_)),
      maxy(std::move(maxy_)),
      minz(std::move(minz_)),
      maxz(std::move(maxz_)),
      type(std::move(type_)),
      box_(whole_box_of(minx, maxx, miny, maxy, minz, maxz)) {}

// Elements without a box (see `whole_box_of`) answer false at every point.
bool BaseMapObj::in_bound(double x, double y, double z) const {
    return box_ && box_->covers(whole_point(x, y, z));
}

// The base type is always "tile"; the `type_` argument becomes `tiletype`, the kind the tile
// queries and the path walk read.
Tile::Tile(Json id_, Json minx_, Json maxx_, Json miny_, Json maxy_, Json minz_, Json maxz_, std::string type_)
    : BaseMapObj(std::move(id_), std::move(minx_), std::move(maxx_), std::move(miny_), std::move(maxy_),
                 std::move(minz_), std::move(maxz_), "tile"),
      tiletype(std::move(type_)) {}

Zone::Zone(Json id_, Json minx_, Json maxx_, Json miny_, Json maxy_, Json minz_, Json maxz_, std::string name)
    : BaseMapObj(std::move(id_), std::move(minx_), std::move(maxx_), std::move(miny_), std::move(maxy_),
                 std::move(minz_), std::move(maxz_), "zone"),
      zonename(std::move(name)) {}

Door::Door(Json id_, Json minx_, Json maxx_, Json miny_, Json maxy_, Json minz_, Json maxz_)
    : BaseMapObj(std::move(id_), std::move(minx_), std::move(maxx_), std::move(miny_), std::move(maxy_),
                 std::move(minz_), std::move(maxz_), "door") {}

// Only the lock value and the open state are stored; the third argument is ignored.
void Door::switch_state(const Json& locked_, bool to_open, const Json&) {
    locked = locked_;
    is_open = to_open;
}

// Music gets volume 100 whatever is passed, since only "ambience" keeps `volume_`.
Ambience::Ambience(Map* map_, Json id_, Json minx_, Json maxx_, Json miny_, Json maxy_, Json minz_, Json maxz_,
                   std::string sound_, double volume_, std::string type_)
    : BaseMapObj(std::move(id_), std::move(minx_), std::move(maxx_), std::move(miny_), std::move(maxy_),
                 std::move(minz_), std::move(maxz_), std::move(type_)),
      map(map_),
      file(std::move(sound_)),
      volume(type == "ambience" ? volume_ : 100),
      game_(map_->game) {
    // The third argument is true only for ambiences, so music and ambience groups are made
    // differently.
    soundgroup = game_.audio_mngr->create_soundgroup(true, 0.5, type == "ambience");
    sound = start_looping(*soundgroup, file, type, volume, type == "music" ? "a music element" : "an ambience");
    // Without a sound or source there is nothing to silence; `enter` and `leave` make the same
    // check and skip the fade.
    if (!sound || !sound->source()) return;
    try {
        sound->source()->set_gain(0.0);
    } catch (const al::Error& error) {
        logging::line(std::string("map: silencing a new ") + type + " sound failed: " + error.what());
    }
    // The sound starts muted at gain 0, so `enter` always fades up from silence; `muted` is set
    // even when setting the gain failed.
    sound->muted = true;
}

Ambience::~Ambience() {
    // A retired element's fade goes on: it releases the sound it holds once silent.
    if (!retired_) stop_fade();
}

// `playing` is set even when the sound never started, so repeated entries and leaves stay
// balanced.
void Ambience::enter() {
    if (playing) return;
    playing = true;
    if (!sound || !sound->source()) return;
    // The target is the element's volume scaled by its category's: volume 80 with category 50
    // fades to 0.8 × 0.5 = 0.4.
    fade_to(volume / 100.0 * (game_.audio_mngr->category_volume(type) / 100.0), false);
}

// The fade down ends muted. With `destroy`, the fade is stopped first so it cannot reach the sound
// again, and the sound is released at once.
void Ambience::leave(bool destroy) {
    if (playing) {
        playing = false;
        if (sound && sound->source()) fade_to(0.0, true);
    }
    if (destroy && sound) {
        stop_fade();
        sound->destroy();
    }
}

// `retired_` is set before `leave` so the destructor will not stop the fade-out that `leave`
// starts.
void Ambience::retire() {
    retired_ = true;
    leave();
    // The lambda below takes its own copy of the pointer; that copy keeps the sound until the fade
    // ends.
    SoundPtr held = sound;
    if (!held) return;
    if (auto fade = fade_.lock()) {
        // The fade is all that holds the sound now; it lets go of it once it is silent.
        fade->callback = [then = std::move(fade->callback), held] {
            if (then) then();
            held->destroy();
        };
        return;
    }
    // With no fade running (the element was not playing, or its gain was already 0), the sound is
    // released at once.
    held->destroy();
}

// Reset in every case, so a later `fade_.lock()` finds nothing even if the automation had already
// ended.
void Ambience::stop_fade() {
    if (auto fade = fade_.lock()) game_.stop_automation(fade);
    fade_.reset();
}

void Ambience::fade_to(double target, bool muted_after) {
    // Any earlier fade is stopped first, so two fades never set the same gain at once.
    stop_fade();
    const double start = sound->source()->gain();
    // A fade with nothing to cover would never take a step, and so never end.
    if (start == target) {
        sound->muted = muted_after;
        return;
    }
    // The fade holds the sound weakly: once the sound is released, nothing of it is touched.
    std::weak_ptr<Sound> weak = sound;
    // The getter reports a released sound as no value, and the setter reports it, or a library
    // error, as false, instead of throwing into the automation.
    AnimatedProperty gain{[weak]() -> std::optional<double> {
                              const SoundPtr held = weak.lock();
                              if (!held || !held->source()) return std::nullopt;
                              return held->source()->gain();
                          },
                          [weak](double value) {
                              const SoundPtr held = weak.lock();
                              if (!held || !held->source()) return false;
                              try {
                                  held->source()->set_gain(value);
                                  return true;
                              } catch (const al::Error&) {
                                  return false;
                              }
                          }};
    // `muted` is applied only when the fade completes and the sound still has a source.
    fade_ = game_.automate(std::move(gain), target, 500, [weak, muted_after] {
        if (const SoundPtr held = weak.lock(); held && held->source()) held->muted = muted_after;
    });
}

// The sound path also becomes the base `type`. The group is made before the bounds are read, so it
// exists even for a source that stays silent.
SoundSource::SoundSource(Map* map_, Json id_, Json minx_, Json maxx_, Json miny_, Json maxy_, Json minz_,
                         Json maxz_, std::string sound_, double volume_)
    : BaseMapObj(std::move(id_), std::move(minx_), std::move(maxx_), std::move(miny_), std::move(maxy_),
                 std::move(minz_), std::move(maxz_), sound_),
      map(map_),
      path(std::move(sound_)),
      volume(volume_) {
    soundgroup = map->game.audio_mngr->create_soundgroup(false, 1.0);
    std::array<double, 6> bounds{};
    const Json* given[6] = {&minx, &maxx, &miny, &maxy, &minz, &maxz};
    for (std::size_t i = 0; i < 6; ++i) {
        // A text that spells a whole number stands for it, as in the box test.
        const auto number = given[i]->is_string() ? movement::whole_value(*given[i]) : values::as_number(*given[i]);
        if (!number) {
            logging::line("map: the sound source " + json_text::dump(id) + " has a bound that is not a number: " +
                          json_text::dump(*given[i]) + "; it stays silent");
            // `bounds_` stays empty, so `loop` returns at once and the source never plays.
            return;
        }
        bounds[i] = *number;
    }
    bounds_ = bounds;
}

// Clamps the player's coordinate into the source's range on one axis. With x bounds 0 to 10, a
// player at 14 gives 10, at -3 gives 0, and at 4 gives 4, so the group sits at the point of the
// box nearest the player.
double SoundSource::check_out(std::size_t axis, double value) const {
    if (!bounds_) return value;
    const double low = (*bounds_)[axis * 2];
    const double high = (*bounds_)[axis * 2 + 1];
    if (low <= value && value <= high) return value;
    return value < low ? low : high;
}

// The position follows the player on every call; the sound is started only once.
void SoundSource::loop(double player_x, double player_y, double player_z) {
    if (!soundgroup || !bounds_) return;
    const al::Vec3 at{check_out_x(player_x), check_out_y(player_y), check_out_z(player_z)};
    // Moving a group to where it stands changes nothing but costs the library a batch.
    if (at != soundgroup->position()) soundgroup->set_position(at);
    if (playing) return;
    // Set before the start, so a path that was refused is not tried again on later frames.
    playing = true;
    sound = start_looping(*soundgroup, path, "sound_source", volume, "a sound source");
}

// Release failures are logged, not thrown, so a caller replacing or tearing down sources goes on.
void SoundSource::destroy() {
    release_logged("a sound source", [&] {
        if (sound) sound->destroy();
    });
}

// The box is the single point (x, y, z) with an empty id, and the path is also the base type.
Pannable::Pannable(Game& game_, double x, double y, double z, std::string sound_, double volume_)
    : BaseMapObj("", x, x, y, y, z, z, sound_), game(game_), path(std::move(sound_)), volume(volume_) {
    soundgroup = game.audio_mngr->create_soundgroup();
    soundgroup->set_position({x, y, z});
    sound = start_looping(*soundgroup, path, "miscelaneous", volume, "a pannable");
}

void Pannable::destroy() {
    release_logged("a pannable", [&] {
        if (sound) sound->destroy();
    });
}

// The decay time is read from the first property, which `spawn_reverb` always fills with
// "decay_time" as a number; `at(0)` throws on an empty list.
Reverb::Reverb(Map* map_, Json id_, Json minx_, Json maxx_, Json miny_, Json maxy_, Json minz_, Json maxz_,
               std::vector<EffectParam> properties_)
    : BaseMapObj(std::move(id_), std::move(minx_), std::move(maxx_), std::move(miny_), std::move(maxy_),
                 std::move(minz_), std::move(maxz_), "reverb"),
      map(map_),
      decay_time(std::get<double>(properties_.at(0).value)),
      properties(std::move(properties_)) {
    // A refused value throws `al::Error` here; `spawn_reverb` turns it into `MapElementError`.
    reverb = map->game.audio_mngr->gen_effect("EAXREVERB", properties);
}

// The pointer is reset even when detaching failed, and a second call returns early.
void Reverb::destroy() {
    if (!reverb) return;
    release_logged("a reverb zone", [&] { reverb->set_effect(nullptr); });
    reverb.reset();
}

// ---- the entity table -----------------------------------------------------------------------------------

EntityPtr EntityTable::find(const std::string& name) const {
    // `by_name_` holds, for each name, the position of its entry in `entries_`, so a lookup need
    // not walk the entries.
    const auto found = by_name_.find(name);
    return found == by_name_.end() ? nullptr : found->second->second;
}

// A new name goes at the end of `entries_`, so iteration keeps first-insertion order; a known name
// keeps its place, and the entity it held is returned.
EntityPtr EntityTable::put(const std::string& name, EntityPtr entity) {
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) {
        entries_.emplace_back(name, std::move(entity));
        by_name_.emplace(name, std::prev(entries_.end()));
        return nullptr;
    }
    return std::exchange(found->second->second, std::move(entity));
}

// Both the entry and its index are removed; the removed entity is returned, or null for an unknown
// name.
EntityPtr EntityTable::erase(const std::string& name) {
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) return nullptr;
    EntityPtr entity = std::move(found->second->second);
    entries_.erase(found->second);
    by_name_.erase(found);
    return entity;
}

// The index goes first, so it never holds positions of entries already removed.
void EntityTable::clear() {
    by_name_.clear();
    entries_.clear();
}

// ---- the map ------------------------------------------------------------------------------------------------

Map::Map(Game& game_, double minx_, double miny_, double minz_, double maxx_, double maxy_, double maxz_)
    : game(game_), minx(minx_), miny(miny_), minz(minz_), maxx(maxx_), maxy(maxy_), maxz(maxz_) {}

Map::~Map() = default;

// Inclusive on both ends and on raw doubles, unlike element boxes, which use whole values.
bool Map::in_bound(double x, double y, double z) const {
    return x >= minx && x <= maxx && y >= miny && y <= maxy && z >= minz && z <= maxz;
}

namespace {

// What the single-answer queries give for the element found, or for none.
template <typename Ptr>
std::string kind_of(const Ptr* tile) {
    // An empty text stands for no tile; `name_of` does the same for zones.
    return tile ? (*tile)->tiletype : std::string();
}
template <typename Ptr>
std::string name_of(const Ptr* zone) {
    return zone ? (*zone)->zonename : std::string();
}
template <typename Ptr>
Ptr or_none(const Ptr* element) {
    // Null when nothing covers the point.
    return element ? *element : nullptr;
}

}  // namespace

// The `get_` queries and their `scan_` twins turn the list's answer into a result the same way;
// only the lookup on the list differs.
std::string Map::get_tile_at(double x, double y, double z) const { return kind_of(tile_list.last_covering(x, y, z)); }

std::string Map::get_zone_at(double x, double y, double z) const { return name_of(zone_list.last_covering(x, y, z)); }

std::shared_ptr<Reverb> Map::get_reverb_at(double x, double y, double z) const {
    return or_none(reverb_list.last_covering(x, y, z));
}

std::vector<std::shared_ptr<Ambience>> Map::get_ambiences_at(double x, double y, double z) const {
    return ambience_list.all_covering(x, y, z);
}

std::vector<std::shared_ptr<Ambience>> Map::get_musics_at(double x, double y, double z) const {
    return music_list.all_covering(x, y, z);
}

// Entities match only on exact coordinate equality; there is no box test and no rounding.
std::vector<EntityPtr> Map::get_entities_at(double x, double y, double z) const {
    std::vector<EntityPtr> found;
    for (const auto& [name, entity] : entities)
        if (entity->x == x && entity->y == y && entity->z == z) found.push_back(entity);
    return found;
}

std::shared_ptr<Door> Map::get_door_at(double x, double y, double z) const {
    return or_none(door_list.last_covering(x, y, z));
}

std::string Map::scan_tile_at(double x, double y, double z) const {
    return kind_of(tile_list.scan_last_covering(x, y, z));
}

std::string Map::scan_zone_at(double x, double y, double z) const {
    return name_of(zone_list.scan_last_covering(x, y, z));
}

std::shared_ptr<Reverb> Map::scan_reverb_at(double x, double y, double z) const {
    return or_none(reverb_list.scan_last_covering(x, y, z));
}

std::vector<std::shared_ptr<Ambience>> Map::scan_ambiences_at(double x, double y, double z) const {
    return ambience_list.scan_all_covering(x, y, z);
}

std::vector<std::shared_ptr<Ambience>> Map::scan_musics_at(double x, double y, double z) const {
    return music_list.scan_all_covering(x, y, z);
}

// Atomic, so calls from any thread each get a different value; the first call returns 1.
std::uint64_t next_list_generation() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// ---- the straight path --------------------------------------------------------------------------------------

std::size_t Map::max_path_points() const {
    // Without an audio manager the limit is 30. A negative distance counts as 0, and the +1 counts
    // both ends, so 30 allows 31 points.
    const int distance = game.audio_mngr ? game.audio_mngr->max_distance : 30;
    return static_cast<std::size_t>(std::max(distance, 0)) + 1;
}

template <typename TileAt>
std::optional<bool> Map::walk(const al::Vec3& from, const al::Vec3& to, TileAt tile_at) const {
    // Both ends are turned into whole points before walking, so the walk moves in steps of one.
    auto point = whole_point(from[0], from[1], from[2]);
    const auto target = whole_point(to[0], to[1], to[2]);
    double steps = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(point[axis]) || !std::isfinite(target[axis])) return std::nullopt;
        // The number of steps is the largest distance along any axis, since each step moves every
        // axis at once.
        steps = std::max(steps, std::fabs(target[axis] - point[axis]));
    }
    const std::size_t points = max_path_points();
    // A walk longer than the limit is not tried and gives no answer.
    if (steps + 1 > static_cast<double>(points)) return std::nullopt;
    // Counting the points also ends walks whose coordinates are too large for steps of one.
    for (std::size_t visited = 0; visited < points; ++visited) {
        // The tile is tested before the point is compared with the target, so the start and the
        // target can block the path too. From (0,0,0) to (3,1,0), the points tested are (0,0,0),
        // (1,1,0), (2,1,0) and (3,1,0).
        if (const std::string* kind = tile_at(point)) {
            // Any kind beginning with "wall" blocks; "underwater" gives no answer at all rather
            // than a yes or a no.
            if (kind->starts_with("wall")) return false;
            if (*kind == "underwater") return std::nullopt;
        }
        if (point == target) return true;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            if (point[axis] < target[axis]) point[axis] += 1;
            else if (point[axis] > target[axis]) point[axis] -= 1;
        }
    }
    // Reached only when the point never equals the target within the allowed count.
    return std::nullopt;
}

std::optional<bool> Map::valid_straight_path(const al::Vec3& from, const al::Vec3& to) {
    return walk(from, to, [this](const std::array<double, 3>& point) -> const std::string* {
        // The returned pointer points into the tile kept by the list, which stays there for the
        // whole walk.
        const auto* tile = tile_list.last_covering(point[0], point[1], point[2]);
        return tile ? &(*tile)->tiletype : nullptr;
    });
}

std::optional<bool> Map::scan_valid_straight_path(const al::Vec3& from, const al::Vec3& to) const {
    return walk(from, to, [this](const std::array<double, 3>& point) -> const std::string* {
        const auto* tile = tile_list.scan_last_covering(point[0], point[1], point[2]);
        return tile ? &(*tile)->tiletype : nullptr;
    });
}

// ---- spawns -------------------------------------------------------------------------------------------------

void Map::spawn_platform(const Json& data) {
    // An absent "type" makes a tile of empty kind; the replaced tile, if any, needs no release and
    // is dropped.
    const Fields fields(data, "platform");
    Bounds b = bounds_or_zero(fields);
    std::string kind = fields.text_or("type", "");
    Json id = fields.raw_or("id", "");
    tile_list.replace_or_append(std::make_shared<Tile>(std::move(id), std::move(b.minx), std::move(b.maxx),
                                                       std::move(b.miny), std::move(b.maxy), std::move(b.minz),
                                                       std::move(b.maxz), std::move(kind)));
}

void Map::spawn_zone(const Json& data) {
    const Fields fields(data, "zone");
    Bounds b = bounds_or_zero(fields);
    // The record's "innerText" becomes the zone's name, the text `get_zone_at` returns.
    std::string name = fields.text_or("innerText", "");
    Json id = fields.raw_or("id", "");
    zone_list.replace_or_append(std::make_shared<Zone>(std::move(id), std::move(b.minx), std::move(b.maxx),
                                                       std::move(b.miny), std::move(b.maxy), std::move(b.minz),
                                                       std::move(b.maxz), std::move(name)));
}

void Map::spawn_door(const Json& data) {
    const Fields fields(data, "door");
    Bounds b = bounds_or_zero(fields);
    Json id = fields.raw_or("id", "");
    // Doors are only appended, so a repeated id adds a second door.
    door_list.append(std::make_shared<Door>(std::move(id), std::move(b.minx), std::move(b.maxx), std::move(b.miny),
                                            std::move(b.maxy), std::move(b.minz), std::move(b.maxz)));
}

// Scalars accept numbers or decimal texts, pans need three numbers, and each falls back when
// absent. Any bad value throws before the effect is made.
void Map::spawn_reverb(const Json& data) {
    const Fields fields(data, "reverb");
    Bounds b = bounds_or_zero(fields);
    struct Scalar {
        const char* key;
        const char* property;
        double fallback;
    };
    // In the order the effect takes them; the two pans come at their own places below.
    static constexpr Scalar kBeforeReflectionsPan[] = {
        {"decayTime", "decay_time", 1.49},         {"density", "density", 1.0},
        {"diffusion", "diffusion", 1.0},           {"gain", "gain", 0.32},
        {"gainhf", "gainhf", 0.89},                {"gainlf", "gainlf", 1.0},
        {"hfratio", "decay_hfratio", 0.83},        {"lfratio", "decay_lfratio", 1.0},
        {"reflectionsGain", "reflections_gain", 0.05}, {"reflectionsDelay", "reflections_delay", 0.007},
    };
    static constexpr Scalar kBeforeLatePan[] = {
        {"lateReverbGain", "late_reverb_gain", 1.26},
        {"lateReverbDelay", "late_reverb_delay", 0.011},
    };
    static constexpr Scalar kAfterLatePan[] = {
        {"echoTime", "echo_time", 0.25},
        {"echoDepth", "echo_depth", 0.0},
        {"modulationTime", "modulation_time", 0.25},
        {"modulationDepth", "modulation_depth", 0.0},
        {"airAbsorptionGainhf", "air_absorption_gainhf", 0.994},
        {"hfrefference", "hfreference", 5000.0},
        {"lfrefference", "lfreference", 250.0},
        {"roomRolloffFactor", "room_rolloff_factor", 0.0},
    };
    std::vector<EffectParam> properties;
    // 10 scalars, a pan, 2 scalars, a pan and 8 scalars: 22 properties.
    properties.reserve(22);
    const auto add_scalars = [&](const auto& scalars) {
        for (const Scalar& scalar : scalars)
            properties.push_back({scalar.property, fields.decimal_or(scalar.key, scalar.fallback)});
    };
    add_scalars(kBeforeReflectionsPan);
    properties.push_back({"reflections_pan", fields.triple_or("reflectionsPan", {0.0, 0.0, 0.0})});
    add_scalars(kBeforeLatePan);
    properties.push_back({"late_reverb_pan", fields.triple_or("lateReverbPan", {0.0, 0.0, 0.0})});
    add_scalars(kAfterLatePan);
    Json id = fields.raw_or("id", "");
    // A value the library refuses (out of range) fails the zone before the list is touched.
    std::shared_ptr<Reverb> zone;
    try {
        zone = std::make_shared<Reverb>(this, std::move(id), std::move(b.minx), std::move(b.maxx), std::move(b.miny),
                                        std::move(b.maxy), std::move(b.minz), std::move(b.maxz),
                                        std::move(properties));
    } catch (const al::Error& error) {
        // Library refusals reach the caller as map element errors, like field errors do.
        throw MapElementError(std::string("reverb: ") + error.what());
    }
    // The replaced zone's effect is released here, since the list lets it go.
    if (auto replaced = reverb_list.replace_or_append(std::move(zone))) replaced->destroy();
}

void Map::spawn_ambience(const Json& data) {
    const Fields fields(data, "ambience");
    // Unlike platforms, all six bounds and the sound are required.
    Bounds b = required_bounds(fields);
    std::string sound = fields.text("sound");
    const double volume = fields.number_or("volume", 100);
    Json id = fields.raw_or("id", "");
    auto element = std::make_shared<Ambience>(this, std::move(id), std::move(b.minx), std::move(b.maxx),
                                              std::move(b.miny), std::move(b.maxy), std::move(b.minz),
                                              std::move(b.maxz), std::move(sound), volume, "ambience");
    // The replaced ambience is retired, so its sound fades out instead of being cut off.
    if (auto replaced = ambience_list.replace_or_append(std::move(element))) replaced->retire();
}

void Map::spawn_music(const Json& data) {
    const Fields fields(data, "music");
    Bounds b = required_bounds(fields);
    // The "music/" prefix is added before the path check in `start_looping`, so it is the prefixed
    // path that must pass.
    std::string sound = "music/" + fields.text("sound");
    Json id = fields.raw_or("id", "");
    auto element = std::make_shared<Ambience>(this, std::move(id), std::move(b.minx), std::move(b.maxx),
                                              std::move(b.miny), std::move(b.maxy), std::move(b.minz),
                                              std::move(b.maxz), std::move(sound), 100, "music");
    if (auto replaced = music_list.replace_or_append(std::move(element))) replaced->retire();
}

void Map::spawn_soundSource(const Json& data) {
    // Field errors are raised before the try block and still reach the caller as
    // `MapElementError`.
    const Fields fields(data, "soundSource");
    Bounds b = required_bounds(fields);
    std::string sound = fields.text("sound");
    const double volume = fields.number_or("volume", 100);
    Json id = fields.raw_or("id", "");
    // Once its fields are read, nothing of a source reaches the caller: a failure is logged and
    // the list stays as it was.
    try {
        auto source = std::make_shared<SoundSource>(this, std::move(id), std::move(b.minx), std::move(b.maxx),
                                                    std::move(b.miny), std::move(b.maxy), std::move(b.minz),
                                                    std::move(b.maxz), std::move(sound), volume);
        // The replaced source is destroyed only after its successor was made.
        if (auto replaced = source_list.replace_or_append(std::move(source))) replaced->destroy();
    } catch (const std::exception& error) {
        logging::line(std::string("map: a sound source could not be made: ") + error.what());
    }
}

void Map::spawn_pannable(const Json& data) {
    const Fields fields(data, "pannable");
    // A pannable has a point, not a box: x, y and z are required numbers.
    const double x = fields.number("x");
    const double y = fields.number("y");
    const double z = fields.number("z");
    std::string sound = fields.text("sound");
    const double volume = fields.number_or("volume", 100);
    try {
        pannable_list.append(std::make_shared<Pannable>(game, x, y, z, std::move(sound), volume));
    } catch (const std::exception& error) {
        logging::line(std::string("map: a pannable could not be made: ") + error.what());
    }
}

EntityPtr Map::spawn_entity(const Json& data) {
    const Fields fields(data, "entity");
    // Entities are the one element whose records may hold no other keys.
    fields.only({"name", "x", "y", "z", "hp"});
    const std::string name = fields.text("name");
    const double x = fields.number("x");
    const double y = fields.number("y");
    const double z = fields.number("z");
    const double hp = fields.number_or("hp", 100);
    return spawn_entity(name, x, y, z, hp);
}

EntityPtr Map::spawn_entity(const std::string& name, double x, double y, double z, double hp) {
    // The old entity is destroyed before its successor is made; `put` then puts the new one in the
    // old entry's place.
    if (EntityPtr old = entities.find(name)) old->destroy();
    auto entity = std::make_shared<Entity>(game, this, x, y, z, hp, name);
    entities.put(name, entity);
    return entity;
}

// An unknown name does nothing.
void Map::remove_entity(const std::string& name) {
    if (EntityPtr entity = entities.find(name)) {
        entity->destroy();
        entities.erase(name);
    }
}

std::optional<Map::Spawn> Map::find_spawn(std::string_view type) {
    // Built once; its keys point at string literals, so they stay valid for the program's life.
    static const std::unordered_map<std::string_view, Spawn> table = {
        {"platform", [](Map& map, const Json& data) { map.spawn_platform(data); }},
        {"zone", [](Map& map, const Json& data) { map.spawn_zone(data); }},
        {"door", [](Map& map, const Json& data) { map.spawn_door(data); }},
        {"reverb", [](Map& map, const Json& data) { map.spawn_reverb(data); }},
        {"ambience", [](Map& map, const Json& data) { map.spawn_ambience(data); }},
        {"music", [](Map& map, const Json& data) { map.spawn_music(data); }},
        {"soundSource", [](Map& map, const Json& data) { map.spawn_soundSource(data); }},
        {"pannable", [](Map& map, const Json& data) { map.spawn_pannable(data); }},
        {"entity", [](Map& map, const Json& data) { map.spawn_entity(data); }},
    };
    const auto found = table.find(type);
    if (found == table.end()) return std::nullopt;
    // A copy of the handler is returned, and an unknown type gives none.
    return found->second;
}

// ---- frame step ---------------------------------------------------------------------------------------------

void Map::loop() {
    // Entities are moved first, so their occlusion is checked from where they now are.
    for (const auto& [name, entity] : entities) {
        entity->loop();
        entity->water_check();
        if (entity->soundgroup) check_occlusion(*entity->soundgroup);
    }
    for (const auto& source : source_list)
        if (source->soundgroup) check_occlusion(*source->soundgroup);
    for (const auto& pannable : pannable_list)
        if (pannable->soundgroup) check_occlusion(*pannable->soundgroup);
}

void Map::check_occlusion(SoundGroup& group) {
    // Occlusion is skipped while a player exists and is dead; with no player it still runs.
    if (!(player && player->dead)) group.aclude_check(*this);
}

void Map::loop_sound_sources(double player_x, double player_y, double player_z) {
    // The batch is held until the function returns, so it covers every source's update.
    const auto batch = game.audio_mngr->context.batch();
    for (const auto& source : source_list.items()) source->loop(player_x, player_y, player_z);
}

// ---- teardown -------------------------------------------------------------------------------------------------

void Map::destroy(bool destroy_entities) {
    // Reverb zones are released before their list is cleared, so no effect outlives the map.
    for (const auto& zone : reverb_list.items()) release_logged("a reverb zone", [&] { zone->destroy(); });
    if (destroy_entities) {
        // Without `destroy_entities`, entities stay in the map through the teardown.
        for (const auto& entry : entities) release_logged("an entity", [&] { entry.second->destroy(); });
        entities.clear();
    }
    reverb_list.clear();
    tile_list.clear();
    zone_list.clear();
    door_list.clear();
    for (const auto& element : ambience_list.items())
        release_logged("an ambience", [&] { element->leave(true); });
    ambience_list.clear();
    for (const auto& pannable : pannable_list.items()) release_logged("a pannable", [&] { pannable->destroy(); });
    pannable_list.clear();
    for (const auto& source : source_list.items()) release_logged("a sound source", [&] { source->destroy(); });
    source_list.clear();
    for (const auto& element : music_list.items()) release_logged("a music element", [&] { element->leave(true); });
    music_list.clear();
}
