// Lists whose buffers a compilation holds: held while a list holds them, wherever it goes, and
// given back to the compilation's account when it lets them go.
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/HeldList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace vexal::awg {
namespace {

struct HeldEntry {
  uint64_t a = 0;
  uint64_t b = 0;
};
using HeldEntries = std::vector<HeldEntry, HeldListAllocator<HeldEntry, Holding::programEntries>>;

void limitTo(CompileBudget& budget, uint64_t heldMemory) {
  CompileLimits limits;
  limits.heldMemory = heldMemory;
  budget.start(limits, 0);
}

/// What one buffer holds beyond its entries, as a list of one entry shows it.
uint64_t heldBeyondTheEntries() {
  CompileBudget budget;
  limitTo(budget, uint64_t{1} << 20);
  const CompileBudget::Charging charging(budget);
  HeldEntries one;
  one.reserve(1);
  return budget.held(Holding::programEntries) - sizeof(HeldEntry);
}

/// The bytes a list of `capacity` entries holds: its entries and what every buffer holds beside them,
/// the same for every buffer whatever its size.
uint64_t heldFor(size_t capacity) {
  static const uint64_t beyond = heldBeyondTheEntries();
  return capacity * sizeof(HeldEntry) + beyond;
}

TEST(HeldList, ABufferIsHeldForItsEntriesAndAFewWordsOfBookkeeping) {
  EXPECT_LE(heldFor(1) - sizeof(HeldEntry), 64u);
  CompileBudget budget;
  limitTo(budget, uint64_t{1} << 20);
  const CompileBudget::Charging charging(budget);
  HeldEntries small, large;
  small.reserve(3);
  large.reserve(5000);
  EXPECT_EQ(budget.held(Holding::programEntries), heldFor(3) + heldFor(5000));
}

TEST(HeldList, ABufferIsHeldFromWhenAListTakesItUntilItLetsItGo) {
  CompileBudget budget;
  limitTo(budget, uint64_t{1} << 20);
  std::vector<HeldEntries> kept;
  {
    const CompileBudget::Charging charging(budget);
    HeldEntries list;
    list.reserve(100);
    EXPECT_EQ(budget.held(Holding::programEntries), heldFor(100));
    list.resize(101);  // grows into a second buffer, and gives the first back
    EXPECT_EQ(budget.held(Holding::programEntries), heldFor(list.capacity()));
    kept.push_back(std::move(list));  // moved, the buffer stays held once
    EXPECT_EQ(budget.held(Holding::programEntries), heldFor(kept[0].capacity()));
    HeldEntries copy = kept[0];
    EXPECT_EQ(budget.held(Holding::programEntries), heldFor(kept[0].capacity()) + heldFor(copy.capacity()));
  }
  // Outside the compilation's run, what the list still holds stays held, and nothing new is.
  EXPECT_EQ(budget.held(Holding::programEntries), heldFor(kept[0].capacity()));
  HeldEntries outside(1000);
  EXPECT_EQ(budget.held(Holding::programEntries), heldFor(kept[0].capacity()));
  kept.clear();
  EXPECT_EQ(budget.held(), 0u);
}

TEST(HeldList, AListLetGoOnAnotherThreadAfterItsBudgetGivesItsBytesToTheAccount) {
  auto budget = std::make_unique<CompileBudget>();
  limitTo(*budget, uint64_t{1} << 20);
  const std::shared_ptr<HeldAccount> account = budget->account();
  HeldEntries list;
  {
    const CompileBudget::Charging charging(*budget);
    list.resize(1000);
  }
  EXPECT_EQ(account->held[static_cast<size_t>(Holding::programEntries)], heldFor(1000));
  budget.reset();
  std::thread([&list] { HeldEntries().swap(list); }).join();
  EXPECT_EQ(account->total, 0u);
}

TEST(HeldList, AListThatWouldPassTheLimitKeepsWhatItHeld) {
  CompileBudget budget;
  limitTo(budget, heldFor(1000));
  const CompileBudget::Charging charging(budget);
  HeldEntries list(1000);
  list[999].a = 7;
  try {
    list.push_back({});
    FAIL() << "the list grew past the limit";
  } catch (const CompileLimitException& e) {
    EXPECT_NE(std::string(e.what()).find("the instructions, labels and branches it makes would take more than"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(list.size(), 1000u);
  EXPECT_EQ(list[999].a, 7u);
  EXPECT_EQ(budget.held(), heldFor(1000));
  // A buffer of a huge page and more is mapped on its own, and held the same way.
  limitTo(budget, uint64_t{64} << 20);
  HeldEntries large(300000);
  EXPECT_EQ(budget.held(Holding::programEntries), heldFor(1000) + heldFor(300000));
  large = HeldEntries();
  EXPECT_EQ(budget.held(), heldFor(1000));
}

}  // namespace
}  // namespace vexal::awg
