#pragma once
// The client's one model of the world the server describes: the world's bounds, eight lists
// of box elements, the entities by name, and the point queries and straight-path test that
// movement, the camera and sound occlusion rest on. Every caller holds the game lock.
//
// A box covers a point when the point's coordinates, truncated toward zero, lie between the
// truncated bounds, both ends included; a single-answer query answers the covering element
// that stands last in its list. The lists keep an index beside them (map_index.h) that gives
// exactly those answers; the `scan_` queries walk the lists plainly and stay to check and
// measure the index against.
#include "audio/al_handles.h"
#include "audio/sound.h"
#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "automation.h"
#include "map_index.h"
#include "objects/entity.h"
#include "objects/player.h"
#include "platform/json.h"
#include "values.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class Game;
class Map;

// An element of a map record that cannot be made: a required field missing, a field of the
// wrong kind, or a field that the element does not take. The element is skipped.
class MapElementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- the elements ------------------------------------------------------------------------------

class BaseMapObj {
public:
    // Bounds and id are kept as the record gave them; only the box test reads them, truncated.
    BaseMapObj(Json id, Json minx, Json maxx, Json miny, Json maxy, Json minz, Json maxz, std::string type);
    virtual ~BaseMapObj() = default;

    Json id;
    Json minx, maxx;
    Json miny, maxy;
    Json minz, maxz;
    std::string type;

    bool in_bound(double x, double y, double z) const;
    // The truncated box; none when the bounds cover no point (a bound that is no whole number,
    // or a min above its max).
    const std::optional<WholeBox>& whole_box() const { return box_; }

private:
    std::optional<WholeBox> box_;
};

class Tile : public BaseMapObj {
public:
    Tile(Json id, Json minx, Json maxx, Json miny, Json maxy, Json minz, Json maxz, std::string type);
    std::string tiletype;
};

class Zone : public BaseMapObj {
public:
    Zone(Json id, Json minx, Json maxx, Json miny, Json maxy, Json minz, Json maxz, std::string name);
    std::string zonename;
};

class Door : public BaseMapObj {
public:
    Door(Json id, Json minx, Json maxx, Json miny, Json maxy, Json minz, Json maxz);

    // What the server's door events last said of the door.
    bool is_open = false;
    Json locked = false;
    void switch_state(const Json& locked, bool to_open, const Json& silent = nullptr);
};

// An ambience ("ambience") or music ("music") box: a looping sound heard while the listener is
// inside it. The sound starts silent with the element and loops for its whole life; entering
// and leaving the box fade it in and out over 500 ms.
class Ambience : public BaseMapObj {
public:
    Ambience(Map* map, Json id, Json minx, Json maxx, Json miny, Json maxy, Json minz, Json maxz, std::string sound,
             double volume = 100, std::string type = "ambience");
    ~Ambience() override;
    Ambience(const Ambience&) = delete;
    Ambience& operator=(const Ambience&) = delete;

    Map* map;
    std::string file;
    double volume;
    std::shared_ptr<SoundGroup> soundgroup;
    SoundPtr sound;
    bool playing = false;

    // Each starts its fade from the gain the sound has now, in place of the element's own fade
    // still running, so a boundary crossed back and forth never leaves two fades on one gain.
    void enter();
    // With `destroy` the sound stops at once, its fade with it.
    void leave(bool destroy = false);
    // For an element that the map drops in favour of a new one with its id: a sound still heard
    // fades out as on leaving, and the sound is released once silent.
    void retire();

private:
    void fade_to(double target, bool muted_after);
    void stop_fade();

    Game& game_;
    std::weak_ptr<Automation_Task> fade_;
    bool retired_ = false;
};

// A box heard as one looping sound from its point nearest the player.
class SoundSource : public BaseMapObj {
public:
    SoundSource(Map* map, Json id, Json minx, Json maxx, Json miny, Json maxy, Json minz, Json maxz,
                std::string sound, double volume = 100);

    Map* map;
    std::shared_ptr<SoundGroup> soundgroup;
    SoundPtr sound;
    std::string path;
    double volume;
    bool playing = false;

    // The coordinate clamped into the box on that axis, compared unrounded; a min above its max
    // answers the min below it and the max above it. A bound that is no number leaves the
    // coordinate as it is.
    double check_out_x(double x) const { return check_out(0, x); }
    double check_out_y(double y) const { return check_out(1, y); }
    double check_out_z(double z) const { return check_out(2, z); }
    // Per frame: puts the group at the box point nearest the player; the first call starts the
    // looping sound, once for the source's life. A source whose bounds are not all numbers has
    // no such point and stays silent (logged once, when it is made).
    void loop(double player_x, double player_y, double player_z);
    void destroy();

private:
    double check_out(std::size_t axis, double value) const;

    // Min and max per axis, as numbers (a text spelling a whole number counts as that number);
    // none when a bound is no number.
    std::optional<std::array<double, 6>> bounds_;
};

// A looping sound at one point.
class Pannable : public BaseMapObj {
public:
    Pannable(Game& game, double x, double y, double z, std::string sound, double volume = 100);

    Game& game;
    std::shared_ptr<SoundGroup> soundgroup;
    SoundPtr sound;
    std::string path;
    double volume;

    void destroy();
};

// A box whose reverb the listener and the entities standing in it take.
class Reverb : public BaseMapObj {
public:
    // `properties`: the 22 EAX reverb properties, in the order they are set on the effect.
    Reverb(Map* map, Json id, Json minx, Json maxx, Json miny, Json maxy, Json minz, Json maxz,
           std::vector<EffectParam> properties);

    Map* map;
    double decay_time;
    std::vector<EffectParam> properties;
    // The slot holding the zone's effect; none once destroyed or when it could not be made.
    al::SlotPtr reverb;

    void destroy();
};

// ---- a list of elements with its index -----------------------------------------------------------

// A number never handed out before in this run: the generation of a list after a change. Two
// lists, even of two maps, never share one, so whatever is worked out from one list's contents
// and kept under its generation can never be taken for another's.
std::uint64_t next_list_generation();

template <typename Element>
class BoxList {
public:
    using Ptr = std::shared_ptr<Element>;

    // Changes with every change of the list.
    std::uint64_t generation() const { return generation_; }

    // Puts `element` in the place of the first element with an equal id (5 equals 5.0, never
    // "5"), else at the end. Returns the element it replaced, or null.
    Ptr replace_or_append(Ptr element) {
        if (const auto position = find_id(element->id)) {
            Ptr replaced = std::move(items_[*position]);
            index_.erase(*position, replaced->id);
            index_.insert(*position, element->id, element->whole_box());
            items_[*position] = std::move(element);
            generation_ = next_list_generation();
            return replaced;
        }
        append(std::move(element));
        return nullptr;
    }
    void append(Ptr element) {
        index_.insert(static_cast<ListIndex::Position>(items_.size()), element->id, element->whole_box());
        items_.push_back(std::move(element));
        generation_ = next_list_generation();
    }
    void clear() {
        items_.clear();
        index_.clear();
        generation_ = next_list_generation();
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Ptr& operator[](std::size_t position) const { return items_[position]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    // A copy, for walks during which the list may change.
    std::vector<Ptr> items() const { return items_; }

    // The covering element last in list order (the list's own pointer to it), or null.
    const Ptr* last_covering(double x, double y, double z) const {
        const auto position = index_.last_covering(x, y, z);
        return position ? &items_[*position] : nullptr;
    }
    std::vector<Ptr> all_covering(double x, double y, double z) const {
        std::vector<ListIndex::Position> positions;
        index_.all_covering(x, y, z, positions);
        std::vector<Ptr> found;
        found.reserve(positions.size());
        for (const auto position : positions) found.push_back(items_[position]);
        return found;
    }

    const Ptr* scan_last_covering(double x, double y, double z) const {
        const Ptr* answer = nullptr;
        for (const Ptr& element : items_)
            if (element->in_bound(x, y, z)) answer = &element;
        return answer;
    }
    std::vector<Ptr> scan_all_covering(double x, double y, double z) const {
        std::vector<Ptr> found;
        for (const Ptr& element : items_)
            if (element->in_bound(x, y, z)) found.push_back(element);
        return found;
    }

    const ListIndex& index() const { return index_; }

private:
    std::optional<ListIndex::Position> find_id(const Json& id) const {
        const auto* candidates = index_.id_candidates(id);
        if (!candidates) return std::nullopt;
        for (const auto position : *candidates)
            if (values::ids_equal(items_[position]->id, id)) return position;
        return std::nullopt;
    }

    std::vector<Ptr> items_;
    ListIndex index_;
    std::uint64_t generation_ = next_list_generation();
};

// ---- the entity table ------------------------------------------------------------------------------

// Entities by name, in the order the names were first stored; storing under a name already
// there keeps its place.
class EntityTable {
public:
    using Entry = std::pair<std::string, EntityPtr>;

    EntityPtr find(const std::string& name) const;
    // Stores `entity` under `name`; returns the entity it replaced, or null.
    EntityPtr put(const std::string& name, EntityPtr entity);
    // Takes the entity of `name` out; returns it, or null.
    EntityPtr erase(const std::string& name);
    void clear();
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> by_name_;
};

// ---- the map -------------------------------------------------------------------------------------------

class Map : public PathTester {
public:
    explicit Map(Game& game, double minx = 0, double miny = 0, double minz = 0, double maxx = 0, double maxy = 0,
                 double maxz = 0);
    ~Map() override;
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    Game& game;
    PlayerPtr player;
    // The world's bounds, inclusive. A bound the server sent as no number is NaN, so that no
    // point lies inside it.
    double minx, miny, minz;
    double maxx, maxy, maxz;
    BoxList<Tile> tile_list;
    BoxList<Door> door_list;
    BoxList<Zone> zone_list;
    BoxList<Ambience> ambience_list;
    BoxList<Pannable> pannable_list;
    BoxList<SoundSource> source_list;
    BoxList<Ambience> music_list;
    BoxList<Reverb> reverb_list;
    EntityTable entities;

    // ---- queries ----
    bool in_bound(double x, double y, double z) const;
    // The empty text where no tile (or zone) covers the point.
    std::string get_tile_at(double x, double y, double z) const;
    std::string get_zone_at(double x, double y, double z) const;
    std::shared_ptr<Reverb> get_reverb_at(double x, double y, double z) const;
    std::vector<std::shared_ptr<Ambience>> get_ambiences_at(double x, double y, double z) const;
    std::vector<std::shared_ptr<Ambience>> get_musics_at(double x, double y, double z) const;
    std::vector<EntityPtr> get_entities_at(double x, double y, double z) const;
    // The covering door last in list order, or null.
    std::shared_ptr<Door> get_door_at(double x, double y, double z) const;
    double get_min_x() const { return minx; }
    double get_min_y() const { return miny; }
    double get_min_z() const { return minz; }
    double get_max_x() const { return maxx; }
    double get_max_y() const { return maxy; }
    double get_max_z() const { return maxz; }

    // The same answers by walking the whole lists.
    std::string scan_tile_at(double x, double y, double z) const;
    std::string scan_zone_at(double x, double y, double z) const;
    std::shared_ptr<Reverb> scan_reverb_at(double x, double y, double z) const;
    std::vector<std::shared_ptr<Ambience>> scan_ambiences_at(double x, double y, double z) const;
    std::vector<std::shared_ptr<Ambience>> scan_musics_at(double x, double y, double z) const;

    // Whether sound travels straight from `from` to `to`, one whole unit at a time: true when
    // clear, false when a wall comes first, none when water comes first. A walk longer than the
    // audio engine's max_distance + 1 points gives none too: no group that is not far needs
    // more, and no move of a far-flung entity may walk millions of points.
    std::optional<bool> valid_straight_path(const al::Vec3& from, const al::Vec3& to) override;
    std::optional<bool> scan_valid_straight_path(const al::Vec3& from, const al::Vec3& to) const;
    // The walk reads the tiles only.
    std::optional<std::uint64_t> path_generation() const override { return tile_list.generation(); }

    // ---- spawns: the fields of an element's data, bound by name ----
    void spawn_platform(const Json& data);
    void spawn_zone(const Json& data);
    void spawn_door(const Json& data);
    void spawn_reverb(const Json& data);
    void spawn_ambience(const Json& data);
    void spawn_music(const Json& data);
    void spawn_soundSource(const Json& data);
    void spawn_pannable(const Json& data);
    // Takes "name", "x", "y", "z" and "hp" only; any other field fails the element.
    EntityPtr spawn_entity(const Json& data);
    EntityPtr spawn_entity(const std::string& name, double x, double y, double z, double hp = 100);
    void remove_entity(const std::string& name);

    // The spawn operation of an element type (exact case), or none.
    using Spawn = void (*)(Map& map, const Json& data);
    static std::optional<Spawn> find_spawn(std::string_view type);

    // The map's frame step: every entity's step and water check, then, while the player lives,
    // the occlusion check of every entity, sound source and pannable group.
    void loop();
    // The occlusion check of one group of the map's things; nothing while the player is dead.
    void check_occlusion(SoundGroup& group);
    // The sound sources' frame step with the player's position, over a copy of the list.
    void loop_sound_sources(double player_x, double player_y, double player_z);

    // Empties every element list, and the entity table too with `destroy_entities`, releasing
    // what each element holds. A failure of one element is logged and the teardown goes on.
    void destroy(bool destroy_entities = true);

    // Longest straight walk, in points, that gets a verdict.
    std::size_t max_path_points() const;

private:
    template <typename TileAt>
    std::optional<bool> walk(const al::Vec3& from, const al::Vec3& to, TileAt tile_at) const;
};
