/*
 * Gives each chunk of each node a pass number and derives the number of passes. A first walk
 * collects the distinct creation times of all nodes in order; a second looks each chunk up there,
 * so equal times in different nodes get equal numbers.
 */
#include "fileformats/hdf5/PassPlan.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vexal {
namespace {

// A creation time and how many chunks of the same node had it before: equal times in one node stay apart.
using Occurrence = std::pair<uint64_t, uint64_t>;

std::vector<Occurrence> occurrences(const std::vector<uint64_t>& times) {
  std::map<uint64_t, uint64_t> seen;
  std::vector<Occurrence> result;
  result.reserve(times.size());
  for (uint64_t time : times) result.emplace_back(time, seen[time]++);
  return result;
}

}  // namespace

PassPlan planPasses(const std::map<std::string, std::vector<uint64_t>>& creationTimes,
                    const std::map<std::string, uint64_t>& positionalChunkCounts) {
  // With A = {5, 5, 9} and B = {5, 0} the set holds (5,0), (5,1) and (9,0); A gets 0, 1, 2 and B
  // gets 0, 3, so four passes run.
  std::set<Occurrence> timed;
  for (const auto& [path, times] : creationTimes) {
    for (const Occurrence& occurrence : occurrences(times)) {
      if (occurrence.first != 0) timed.insert(occurrence);
    }
  }
  const std::vector<Occurrence> ranked(timed.begin(), timed.end());

  PassPlan plan;
  bool anyChunk = false;
  for (const auto& [path, times] : creationTimes) {
    std::vector<uint64_t>& sequence = plan.chunkSequence[path];
    for (const Occurrence& occurrence : occurrences(times)) {
      // `ranked` is sorted and holds each timed occurrence, so the lower bound is an exact match
      // and its index is the number.
      const uint64_t number =
          occurrence.first == 0
              ? ranked.size() + occurrence.second
              : static_cast<uint64_t>(std::lower_bound(ranked.begin(), ranked.end(), occurrence) - ranked.begin());
      sequence.push_back(number);
      plan.passCount = std::max(plan.passCount, number + 1);
      anyChunk = true;
    }
  }
  if (!anyChunk) {
    plan.passCount = 0;
    return plan;
  }
  for (const auto& [path, count] : positionalChunkCounts) plan.passCount = std::max(plan.passCount, count);
  return plan;
}

}  // namespace vexal
