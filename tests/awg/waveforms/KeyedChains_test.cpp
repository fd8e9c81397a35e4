// Entries by key in one pool: each key's in the order added, through removals
// and the reuse of the places they free.
#include "awg/waveforms/KeyedChains.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {

/// The chain's entries in order, or "none" for a key never added.
std::string entriesOf(KeyedChains<int>& chains, uint64_t key) {
  auto* chain = chains.find(key);
  if (!chain) return "none";
  std::string text;
  chains.forEach(*chain, [&](int entry) {
    text += std::to_string(entry) + " ";
    return true;
  });
  return text + "(" + std::to_string(chain->size) + ")";
}

// Each step adds an entry under a key or removes entries of a key by value;
// the chains then read as a list of each key's entries would, also where a
// later key's entries take places an earlier key's removals freed.
TEST(KeyedChains, EachKeyKeepsItsEntriesInOrderThroughRemovalsAndReuse) {
  struct Step {
    char what;  // 'a' add `value` under `key`, 'r' remove entries of `key` below `value`
    uint64_t key;
    int value;
    bool newKey;  // for 'a': whether `add` reports the key as new
  };
  const Step steps[] = {
      {'a', 7, 1, true},  {'a', 7, 2, false}, {'a', 9, 3, true},   {'a', 7, 4, false},  {'r', 7, 3, false},
      {'a', 9, 5, false}, {'a', 11, 6, true}, {'a', 7, 7, false},  {'r', 9, 9, false},  {'a', 9, 8, false},
      {'a', 9, 9, false}, {'r', 7, 5, false}, {'a', 12, 10, true}, {'r', 11, 7, false}, {'a', 11, 11, false},
  };
  KeyedChains<int> chains;
  std::map<uint64_t, std::vector<int>> expected;
  for (const Step& step : steps) {
    if (step.what == 'a') {
      EXPECT_EQ(chains.add(step.key, step.value), step.newKey) << step.key << " " << step.value;
      expected[step.key].push_back(step.value);
    } else {
      chains.removeIf(*chains.find(step.key), [&](int entry) { return entry < step.value; });
      std::erase_if(expected[step.key], [&](int entry) { return entry < step.value; });
    }
    for (const auto& [key, entries] : expected) {
      std::string text;
      for (int entry : entries) text += std::to_string(entry) + " ";
      EXPECT_EQ(entriesOf(chains, key), text + "(" + std::to_string(entries.size()) + ")")
          << "key " << key << " after " << step.what << " " << step.value;
    }
  }
  // A key whose entries are all gone is still known; one never added is not.
  EXPECT_TRUE(chains.contains(9));
  EXPECT_EQ(entriesOf(chains, 9), "8 9 (2)");
  chains.removeIf(*chains.find(9), [](int) { return true; });
  EXPECT_TRUE(chains.contains(9));
  EXPECT_EQ(entriesOf(chains, 9), "(0)");
  EXPECT_FALSE(chains.add(9, 13));
  EXPECT_EQ(entriesOf(chains, 9), "13 (1)");
  EXPECT_FALSE(chains.contains(8));
  EXPECT_EQ(entriesOf(chains, 8), "none");
}

TEST(KeyedChains, AVisitEndsWhereItSays) {
  KeyedChains<int> chains;
  for (int k = 0; k < 5; ++k) chains.add(3, k);
  std::vector<int> seen;
  chains.forEach(*chains.find(3), [&](int entry) {
    seen.push_back(entry);
    return entry < 2;
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace vexal::awg
