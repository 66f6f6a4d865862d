#include "runtime_engine/rank_board.hpp"

#include <algorithm>

namespace zelto::engine {

bool rank_board_before(const RankBoardPosition& a, const RankBoardPosition& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.updatedAt != b.updatedAt) return a.updatedAt < b.updatedAt;
  return a.key < b.key;
}

std::vector<std::string> sort_rank_board_keys(std::vector<RankBoardPosition> positions) {
  // The order is total, so the stable sort only matters for its guarantee,
  // not for the result; one entry or none needs no sort.
  if (positions.size() >= 2) std::stable_sort(positions.begin(), positions.end(), rank_board_before);
  std::vector<std::string> keys;
  keys.reserve(positions.size());
  for (const auto& position : positions) keys.emplace_back(position.key);
  return keys;
}

}  // namespace zelto::engine
