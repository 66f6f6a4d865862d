// Ranking 10,000 gift senders with mixed Chinese and Latin names. Guards the
// name ordering's cached collation keys: ranking a round's senders runs on
// every scoring gift, so it must not re-derive pinyin readings per comparison.

#include <benchmark/benchmark.h>

#include <string>

#include "runtime_engine/rankings.hpp"

namespace {

using zelto::InsertionOrderedMap;
using zelto::engine::UserTotal;

InsertionOrderedMap<UserTotal> totals(int count) {
  static const char* const kChinese[] = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨磊", "赵敏", "黄晓明"};
  static const char* const kLatin[] = {"Anna", "bob", "Chloé", "dave_99", "Émile", "Zoë", "mike", "Lena"};
  InsertionOrderedMap<UserTotal> map;
  for (int i = 0; i < count; ++i) {
    UserTotal total;
    total.userId = "user-" + std::to_string(i);
    total.userName = std::string(i % 2 ? kChinese[i % 8] : kLatin[i % 8]) + std::to_string(i % 97);
    // Few distinct scores, so names decide most of the order.
    total.score = i % 5;
    total.giftCount = i % 3;
    const std::string key = total.userId;
    map.insert_or_assign(key, std::move(total));
  }
  return map;
}

void BM_RankUserContributions_MixedNames(benchmark::State& state) {
  const auto map = totals(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto ranked = zelto::engine::rank_user_contributions(map);
    benchmark::DoNotOptimize(ranked);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_RankUserContributions_MixedNames)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
