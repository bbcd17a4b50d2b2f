// The table of records by URL hash, held against a plain list of (hash,
// record) pairs through random inserts, erases and look-ups: shared hashes,
// hashes that differ only in their high bits, negative ones, erases of pairs
// in the middle of a run and of pairs never added.
#include "linkanalysis/urlhashindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace kvla {
namespace {

TEST(UrlHashIndex, AnswersAsAListOfItsPairsDoes) {
  std::mt19937 random(11);
  for (int round = 0; round < 12; ++round) {
    UrlHashIndex index;
    std::vector<std::pair<int32_t, int32_t>> model;  // (hash, record)
    EXPECT_EQ(-1, index.findNewest(7, [](int32_t) { return true; }));
    auto someHash = [&]() -> int32_t {
      switch (random() % 4) {
        case 0: return static_cast<int32_t>(random() % 16);                 // shared by many records
        case 1: return static_cast<int32_t>(random() % 4096) << 20;         // only high bits differ
        case 2: return model.empty() ? 0 : model[random() % model.size()].first;
        default: return static_cast<int32_t>(random());                     // anything, negative too
      }
    };
    // Of the records under a hash, the newest one that `accepts` takes.
    auto expected = [&](int32_t hash, auto accepts) {
      int32_t found = -1;
      for (const auto& [h, i] : model)
        if (h == hash && accepts(i)) found = std::max(found, i);
      return found;
    };
    int32_t next = 0;
    const int steps = 200 + static_cast<int>(random() % 6000);
    for (int step = 0; step < steps; ++step) {
      if (random() % 4 != 0 || model.empty()) {
        const int32_t hash = someHash();
        index.insert(hash, next);
        model.emplace_back(hash, next++);
      } else if (random() % 3 == 0) {
        index.erase(someHash(), next + 5);  // never added: no change
      } else {
        const size_t at = random() % model.size();
        index.erase(model[at].first, model[at].second);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      }
      ASSERT_EQ(model.size(), index.size());
      if (step % 50 != 0) continue;
      for (int probe = 0; probe < 40; ++probe) {
        const int32_t hash = someHash();
        const int32_t divisor = 1 + static_cast<int32_t>(random() % 3);  // 1: none accepted
        auto accepts = [divisor](int32_t i) { return i % divisor != 0; };
        ASSERT_EQ(expected(hash, accepts), index.findNewest(hash, accepts)) << "hash " << hash << " at step " << step;
        ASSERT_EQ(expected(hash, [](int32_t) { return true; }), index.firstUnder(hash));
      }
    }
    auto all = [](int32_t) { return true; };
    for (const auto& [hash, i] : model) ASSERT_EQ(expected(hash, all), index.findNewest(hash, all));
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(-1, index.findNewest(model.empty() ? 0 : model[0].first, [](int32_t) { return true; }));
  }
}

}  // namespace
}  // namespace kvla
