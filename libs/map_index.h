#pragma once
// Where the elements of one of the map's lists stand, by box and by id, so that the map's
// point queries and replace-by-id cost what a player's machine can afford on a big map.
//
// Coverage compares coordinates truncated toward zero, so the grid is keyed by truncated
// whole coordinates: cubes of kCellSize units, each holding, in ascending order, the list
// positions of the elements whose box reaches into it. A query tests the candidates of the
// point's cube from the highest position down and stops at the first that covers the point,
// which is the answer the list walk gives (the covering element last in list order). Boxes
// too large for the grid, or beyond what its memory budget allows, wait in a short list that
// every query also scans. Boxes that cover nothing are not kept at all.
#include "platform/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// A box with its bounds already truncated toward zero: what coverage compares.
struct WholeBox {
    std::array<double, 3> low{};
    std::array<double, 3> high{};

    // `point` already truncated toward zero.
    bool covers(const std::array<double, 3>& point) const {
        return point[0] >= low[0] && point[0] <= high[0] && point[1] >= low[1] && point[1] <= high[1] &&
               point[2] >= low[2] && point[2] <= high[2];
    }
};

// A point truncated toward zero, in floating point so that any finite value has an answer.
std::array<double, 3> whole_point(double x, double y, double z);

class ListIndex {
public:
    using Position = std::uint32_t;

    static constexpr double kCellSize = 4;
    // A box spanning more cells than this, or lying beyond the grid's reach, waits in the
    // short list instead.
    static constexpr std::size_t kMaxCellsPerBox = 4096;
    // The grid never holds more positions than this in all, whatever boxes the server sends.
    static constexpr std::size_t kMaxGridEntries = std::size_t{1} << 19;

    void clear();
    // `position` must not be in the index (a new last position, or the place an erase left).
    void insert(Position position, const Json& id, const std::optional<WholeBox>& box);
    // `id` is the id the position was inserted with.
    void erase(Position position, const Json& id);

    // Positions whose id may equal `id`, ascending; the caller confirms each.
    const std::vector<Position>* id_candidates(const Json& id) const;

    std::optional<Position> last_covering(double x, double y, double z) const;
    // Every covering position, ascending, into `out` (cleared first).
    void all_covering(double x, double y, double z, std::vector<Position>& out) const;

    std::size_t grid_entries() const { return grid_entries_; }
    std::size_t oversized_count() const { return oversized_.size(); }

private:
    enum class Placement : std::uint8_t { none, grid, oversized };
    struct CellRange {
        std::array<std::int64_t, 3> low;
        std::array<std::int64_t, 3> high;
        std::size_t count() const;
    };

    static std::optional<CellRange> cells_of(const WholeBox& box);
    static std::optional<std::uint64_t> cell_key_of(const std::array<double, 3>& point);
    static std::uint64_t pack(std::int64_t cx, std::int64_t cy, std::int64_t cz);
    static std::size_t id_hash(const Json& id);
    template <typename Visit>
    static void for_each_cell(const CellRange& range, Visit visit);

    struct KeyHash {
        std::size_t operator()(std::uint64_t key) const;
    };

    std::vector<std::optional<WholeBox>> boxes_;  // by position
    std::vector<Placement> placement_;            // by position
    std::unordered_map<std::uint64_t, std::vector<Position>, KeyHash> cells_;
    std::vector<Position> oversized_;  // ascending
    std::size_t grid_entries_ = 0;
    std::unordered_map<std::size_t, std::vector<Position>> ids_;  // id hash to positions, ascending
};
