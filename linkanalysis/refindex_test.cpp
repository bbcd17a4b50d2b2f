// The position table of long reference lists, held against a standard map
// over random record indexes (negative ones, clusters and repeats of the
// hash's high bits among them).
#include "linkanalysis/refindex.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace kvla {
namespace {

TEST(RefIndex, FindsWhatWasInsertedAndNothingElse) {
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    RefIndex index;
    std::unordered_map<int32_t, uint32_t> model;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(RefIndex::kNone, index.find(0));
    const int n = 1 + static_cast<int>(random() % 5000);
    for (int i = 0; i < n; ++i) {
      int32_t key;
      switch (random() % 3) {
        case 0: key = static_cast<int32_t>(random() % 64); break;            // a cluster
        case 1: key = static_cast<int32_t>(random() % 4096) << 20; break;   // only high bits differ
        default: key = static_cast<int32_t>(random()); break;               // anything, negative too
      }
      if (model.count(key)) continue;
      const uint32_t pos = static_cast<uint32_t>(model.size());
      index.insert(key, pos);
      model.emplace(key, pos);
    }
    EXPECT_FALSE(index.empty());
    for (const auto& [key, pos] : model) ASSERT_EQ(pos, index.find(key)) << key;
    for (int i = 0; i < 2000; ++i) {
      const auto key = static_cast<int32_t>(random());
      ASSERT_EQ(model.count(key) ? model[key] : RefIndex::kNone, index.find(key)) << key;
    }
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(RefIndex::kNone, index.find(model.begin()->first));
  }
}

}  // namespace
}  // namespace kvla
