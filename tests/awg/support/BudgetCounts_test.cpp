// The budget's own arithmetic: counts of work and of held bytes saturate instead of wrapping round,
// a refused hold leaves the account as it was, and bytes given back on other threads while the
// compilation holds more leave the account exact.
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/CompileBudget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vexal::awg {
namespace {

constexpr uint64_t most = UINT64_MAX;

void limitHeldTo(CompileBudget& budget, uint64_t heldMemory) {
  CompileLimits limits;
  limits.heldMemory = heldMemory;
  budget.start(limits, 0);
}

TEST(BudgetCounts, WorkCountsSaturate) {
  struct Case {
    uint64_t first;
    uint64_t second;
    uint64_t total;
  };
  const Case cases[] = {
      {1, 2, 3},
      {most - 5, 5, most},
      {most - 5, 10, most},  // wrapped round to 4 before
      {most, most, most},
      {WorkRate{WorkKind::texts, 4, 1, 0}.unitsFor(most / 2), 1, most},
  };
  for (const Case& c : cases) {
    CompileBudget budget;
    budget.count(c.first, WorkKind::texts);
    budget.count(c.second, WorkKind::texts);
    EXPECT_EQ(budget.workSpent(), c.total) << c.first << " + " << c.second;
    EXPECT_EQ(budget.workSpent(WorkKind::texts), c.total) << c.first << " + " << c.second;
  }
  // A charge beyond the limit ends the compilation whatever its size.
  CompileBudget budget;
  budget.start(CompileLimits{}, 0);
  budget.count(most - 1, WorkKind::evaluation);
  EXPECT_THROW(budget.charge(10, WorkKind::lookups), CompileLimitException);
  EXPECT_EQ(budget.workSpent(), most);
}

TEST(BudgetCounts, HeldBytesSaturateAndARefusedHoldChangesNothing) {
  CompileBudget budget;
  limitHeldTo(budget, 1000);
  budget.hold(100, Holding::texts);
  for (const uint64_t refused : {uint64_t{901}, most - 50, most}) {
    EXPECT_THROW(budget.hold(refused, Holding::texts), CompileLimitException) << refused;
    EXPECT_EQ(budget.held(), 100u) << refused;
    EXPECT_EQ(budget.held(Holding::texts), 100u) << refused;
  }
  budget.hold(900, Holding::variables);  // exactly at the limit
  EXPECT_EQ(budget.held(), 1000u);
  budget.release(900, Holding::variables);
  // Counted past the limit without a check: the count stays beyond it, and the next hold fails.
  budget.holdUnchecked(most - 10, Holding::messages);
  budget.holdUnchecked(most - 10, Holding::messages);
  EXPECT_EQ(budget.held(Holding::messages), most);
  EXPECT_EQ(budget.held(), most);
  EXPECT_THROW(budget.hold(1, Holding::texts), CompileLimitException);
  // Giving back never takes a count below zero.
  budget.release(most, Holding::messages);
  budget.release(5000, Holding::texts);
  EXPECT_EQ(budget.held(Holding::texts), 0u);
  EXPECT_EQ(budget.held(), 0u);
  budget.hold(1000, Holding::texts);
  EXPECT_EQ(budget.held(), 1000u);
}

TEST(BudgetCounts, BytesGivenBackOnOtherThreadsWhileMoreIsHeldLeaveTheAccountExact) {
  CompileBudget budget;
  limitHeldTo(budget, uint64_t{1} << 40);
  constexpr int rounds = 20000;
  constexpr int threads = 3;
  // What the compiling thread holds, other threads give back, all at once.
  for (int k = 0; k < threads * rounds; ++k) budget.hold(8, Holding::keptTexts);
  std::vector<std::thread> givers;
  for (int t = 0; t < threads; ++t)
    givers.emplace_back([account = budget.account()] {
      for (int k = 0; k < rounds; ++k) account->remove(8, Holding::keptTexts);
    });
  for (int k = 0; k < threads * rounds; ++k) budget.hold(3, Holding::programEntries);
  for (std::thread& giver : givers) giver.join();
  EXPECT_EQ(budget.held(Holding::keptTexts), 0u);
  EXPECT_EQ(budget.held(Holding::programEntries), uint64_t{3} * threads * rounds);
  EXPECT_EQ(budget.held(), uint64_t{3} * threads * rounds);
}

}  // namespace
}  // namespace vexal::awg
