/*
 * Keeps, for one list, a grid of 4-unit cubes keyed by packed cell coordinates, a short list of
 * oversized boxes, and id-hash buckets, all holding list positions in ascending order. Insert and
 * erase must be paired with the same id and position, because erase works out again, from the
 * stored box, exactly the cells that insert filled. A point query looks only in the cube of the
 * truncated point and in the oversized list. The id buckets hold every position, including those
 * whose box covers nothing, so replace-by-id can still find them.
 */
#include "map_index.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

// Cells per axis on each side of zero; keeps a cell coordinate within 21 bits.
constexpr std::int64_t kCellsPerSide = std::int64_t{1} << 20;
// 4 × 2^20 = 4194304 units on each side of zero; a point or box bound outside [-kReach, kReach)
// has no cell.
constexpr double kReach = ListIndex::kCellSize * static_cast<double>(kCellsPerSide);

// The fast path handles appends, where the new position is the highest so far.
void insert_sorted(std::vector<ListIndex::Position>& positions, ListIndex::Position position) {
    if (positions.empty() || positions.back() < position) {
        positions.push_back(position);
        return;
    }
    positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
}

// Removes one occurrence of the position; a position that is not there leaves the vector
// unchanged.
void erase_sorted(std::vector<ListIndex::Position>& positions, ListIndex::Position position) {
    const auto found = std::lower_bound(positions.begin(), positions.end(), position);
    if (found != positions.end() && *found == position) positions.erase(found);
}

}  // namespace

std::array<double, 3> whole_point(double x, double y, double z) {
    // Adding 0.0 keeps -0.0 out of the comparisons' way (it compares equal anyway).
    return {std::trunc(x) + 0.0, std::trunc(y) + 0.0, std::trunc(z) + 0.0};
}

// Example: cells (0,0,0) to (1,2,0) give 2 × 3 × 1 = 6.
std::size_t ListIndex::CellRange::count() const {
    std::size_t total = 1;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto span = static_cast<std::size_t>(high[axis] - low[axis] + 1);
        // Stop before the product can overflow; anything this large is oversized anyway.
        if (span > kMaxCellsPerBox || total * span > kMaxCellsPerBox) return kMaxCellsPerBox + 1;
        total *= span;
    }
    return total;
}

std::size_t ListIndex::KeyHash::operator()(std::uint64_t key) const {
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return static_cast<std::size_t>(key);
}

// The bias moves each cell coordinate from [-2^20, 2^20) into [0, 2^21), so x takes bits 42–62, y
// bits 21–41 and z bits 0–20, and no two cells share a key.
std::uint64_t ListIndex::pack(std::int64_t cx, std::int64_t cy, std::int64_t cz) {
    const auto biased = [](std::int64_t cell) { return static_cast<std::uint64_t>(cell + kCellsPerSide); };
    return (biased(cx) << 42) | (biased(cy) << 21) | biased(cz);
}

// Floor rather than truncation makes every cell exactly four whole coordinates wide: -5 / 4 =
// -1.25 floors to cell -2, which covers -8 to -5. A bound out of reach, or NaN, returns none, and
// insert then places the box in the oversized list.
std::optional<ListIndex::CellRange> ListIndex::cells_of(const WholeBox& box) {
    CellRange range{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!(box.low[axis] >= -kReach && box.high[axis] < kReach)) return std::nullopt;
        range.low[axis] = static_cast<std::int64_t>(std::floor(box.low[axis] / kCellSize));
        range.high[axis] = static_cast<std::int64_t>(std::floor(box.high[axis] / kCellSize));
    }
    return range;
}

// Uses the same floor as cells_of, so a point lands in the one cell whose range contains it.
std::optional<std::uint64_t> ListIndex::cell_key_of(const std::array<double, 3>& point) {
    std::array<std::int64_t, 3> cell{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // Also false for NaN, which no box covers.
        if (!(point[axis] >= -kReach && point[axis] < kReach)) return std::nullopt;
        cell[axis] = static_cast<std::int64_t>(std::floor(point[axis] / kCellSize));
    }
    return pack(cell[0], cell[1], cell[2]);
}

template <typename Visit>
void ListIndex::for_each_cell(const CellRange& range, Visit visit) {
    for (std::int64_t cx = range.low[0]; cx <= range.high[0]; ++cx)
        for (std::int64_t cy = range.low[1]; cy <= range.high[1]; ++cy)
            for (std::int64_t cz = range.low[2]; cz <= range.high[2]; ++cz) visit(pack(cx, cy, cz));
}

// Ids that compare equal hash equal: numbers (and truth values, which equal 1 and 0) by value,
// texts by content, anything else by its JSON text.
std::size_t ListIndex::id_hash(const Json& id) {
    // Adding 0.0 turns -0.0 into 0.0, so the two values, which compare equal, also hash alike.
    if (id.is_number()) return std::hash<double>{}(id.get<double>() + 0.0);
    if (id.is_boolean()) return std::hash<double>{}(id.get<bool>() ? 1.0 : 0.0);
    if (id.is_string()) return std::hash<std::string>{}(id.get_ref<const std::string&>()) ^ 0x5bd1e995U;
    return std::hash<std::string>{}(id.dump()) ^ 0x27d4eb2dU;
}

void ListIndex::clear() {
    boxes_.clear();
    placement_.clear();
    cells_.clear();
    oversized_.clear();
    grid_entries_ = 0;
    ids_.clear();
}

// The id bucket takes the position before the box check, so an element that covers nothing can
// still be found by its id.
void ListIndex::insert(Position position, const Json& id, const std::optional<WholeBox>& box) {
    if (position >= boxes_.size()) {
        boxes_.resize(position + std::size_t{1});
        placement_.resize(position + std::size_t{1}, Placement::none);
    }
    insert_sorted(ids_[id_hash(id)], position);
    boxes_[position] = box;
    placement_[position] = Placement::none;
    if (!box) return;
    const auto range = cells_of(*box);
    const std::size_t count = range ? range->count() : kMaxCellsPerBox + 1;
    // The budget can push even a small box out of the grid: with 524280 entries already placed, a
    // 10-cell box would reach 524290 > 2^19 and is kept as oversized.
    if (count > kMaxCellsPerBox || grid_entries_ + count > kMaxGridEntries) {
        insert_sorted(oversized_, position);
        placement_[position] = Placement::oversized;
        return;
    }
    for_each_cell(*range, [&](std::uint64_t key) { insert_sorted(cells_[key], position); });
    grid_entries_ += count;
    placement_[position] = Placement::grid;
}

// Emptied cells and id buckets are dropped, so repeated replacements do not leave stale entries
// behind in the maps.
void ListIndex::erase(Position position, const Json& id) {
    if (position >= boxes_.size()) return;
    const auto bucket = ids_.find(id_hash(id));
    if (bucket != ids_.end()) {
        erase_sorted(bucket->second, position);
        if (bucket->second.empty()) ids_.erase(bucket);
    }
    if (placement_[position] == Placement::oversized) {
        erase_sorted(oversized_, position);
    } else if (placement_[position] == Placement::grid) {
        const auto range = cells_of(*boxes_[position]);
        for_each_cell(*range, [&](std::uint64_t key) {
            const auto cell = cells_.find(key);
            if (cell == cells_.end()) return;
            erase_sorted(cell->second, position);
            if (cell->second.empty()) cells_.erase(cell);
        });
        grid_entries_ -= range->count();
    }
    boxes_[position].reset();
    placement_[position] = Placement::none;
}

// The pointer stays valid only until the next insert, erase or clear.
const std::vector<ListIndex::Position>* ListIndex::id_candidates(const Json& id) const {
    const auto bucket = ids_.find(id_hash(id));
    return bucket == ids_.end() ? nullptr : &bucket->second;
}

// Grid boxes always lie within reach, so a point with no cell key can only be covered by an
// oversized box.
std::optional<ListIndex::Position> ListIndex::last_covering(double x, double y, double z) const {
    const auto point = whole_point(x, y, z);
    std::optional<Position> best;
    if (const auto key = cell_key_of(point)) {
        const auto cell = cells_.find(*key);
        if (cell != cells_.end()) {
            for (auto it = cell->second.rbegin(); it != cell->second.rend(); ++it) {
                if (boxes_[*it]->covers(point)) {
                    best = *it;
                    break;
                }
            }
        }
    }
    // Once a position falls below the grid's answer it cannot win. Example: grid best 7, oversized
    // [2, 9]: 9 is tested first, and the scan stops at 2.
    for (auto it = oversized_.rbegin(); it != oversized_.rend(); ++it) {
        if (best && *it < *best) break;
        if (boxes_[*it]->covers(point)) {
            best = *it;
            break;
        }
    }
    return best;
}

// Each position sits in only one place, either the grid or the oversized list, and both inputs
// come out ascending, so the merge yields every covering position once, in ascending order.
void ListIndex::all_covering(double x, double y, double z, std::vector<Position>& out) const {
    out.clear();
    const auto point = whole_point(x, y, z);
    std::vector<Position> from_grid;
    if (const auto key = cell_key_of(point)) {
        const auto cell = cells_.find(*key);
        if (cell != cells_.end())
            for (const Position position : cell->second)
                if (boxes_[position]->covers(point)) from_grid.push_back(position);
    }
    std::vector<Position> from_oversized;
    for (const Position position : oversized_)
        if (boxes_[position]->covers(point)) from_oversized.push_back(position);
    std::merge(from_grid.begin(), from_grid.end(), from_oversized.begin(), from_oversized.end(),
               std::back_inserter(out));
}
