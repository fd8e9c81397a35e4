// The text a caller's subscribe raises when the module refused the whole of it or a part.
#include "modules/framework/SubscriptionRefusals.h"

#include <gtest/gtest.h>

#include <string>

namespace vexal::detail {
namespace {

constexpr const char* kSettingsOnly = "It takes only streams.";

// Kept nodes alone do not count: any() asks for refusals, so a subscribe that was taken whole
// raises nothing.
TEST(SubscriptionRefusalsTest, NothingRefusedIsNoRefusal) {
  SubscriptionRefusals refusals;
  refusals.keep("/dev1/demods/0/sample.x");
  EXPECT_FALSE(refusals.any());
}

// The text takes the path as the caller wrote it, the path without its signal, and the module's
// name. The refused node equals the second of them, so it is not named again and no word on kept
// nodes follows.
TEST(SubscriptionRefusalsTest, TheOneNodeAskedForGetsItsReasonAlone) {
  SubscriptionRefusals refusals;
  refusals.refuse("/dev1/demods/0/sample", "Unknown signal 'rr'.");
  EXPECT_TRUE(refusals.any());
  EXPECT_EQ(refusals.text("/dev1/demods/0/sample.rr", "/dev1/demods/0/sample", "m"),
            "Subscription to /dev1/demods/0/sample.rr rejected by the m module: Unknown signal 'rr'.");
}

// Nodes with the same reason share one sentence, in the order of their refusal: the two imps are
// joined by "and". The keeps made in between do not split the groups and are listed last, with
// their signals.
TEST(SubscriptionRefusalsTest, SeveralNodesAreNamedBeforeTheirReasonsAndWhatWasKeptFollows) {
  SubscriptionRefusals refusals;
  refusals.refuse("/dev1/auxins/0/sample", "No auxin signal 'x'.");
  refusals.keep("/dev1/demods/0/sample.x");
  refusals.refuse("/dev1/imps/0/sample", "No impedance signal 'x'.");
  refusals.refuse("/dev1/imps/1/sample", "No impedance signal 'x'.");
  refusals.keep("/dev1/demods/1/sample.x");
  EXPECT_EQ(refusals.text("/dev1/*/sample.x", "/dev1/*/sample", "m"),
            "Subscription to /dev1/*/sample.x rejected by the m module for /dev1/auxins/0/sample: No auxin signal "
            "'x'. For /dev1/imps/0/sample and /dev1/imps/1/sample: No impedance signal 'x'. Kept: "
            "/dev1/demods/0/sample.x and /dev1/demods/1/sample.x.");
}

// The single refused node lies below the path asked for, so it differs from the second argument.
// That is enough for it to be named and for the closing sentence.
TEST(SubscriptionRefusalsTest, ARefusalOfEveryNodeOfSeveralSaysThatNothingWasKept) {
  SubscriptionRefusals refusals;
  refusals.refuse("/dev1/scopes/0/wave", kSettingsOnly);
  EXPECT_EQ(refusals.text("/dev1/scopes/0", "/dev1/scopes/0", "m"),
            "Subscription to /dev1/scopes/0 rejected by the m module for /dev1/scopes/0/wave: It takes only streams. "
            "Nothing was kept.");
}

// Both lists are cut alike: 300 refusals name four and count 296, five kept nodes name four and
// count 1.
TEST(SubscriptionRefusalsTest, LongListsNameFourNodesAndCountTheRest) {
  SubscriptionRefusals refusals;
  for (int i = 0; i < 300; ++i) refusals.refuse("/dev1/n" + std::to_string(i), kSettingsOnly);
  for (int i = 0; i < 5; ++i) refusals.keep("/dev1/s" + std::to_string(i));
  EXPECT_EQ(refusals.text("/dev1/*", "/dev1/*", "m"),
            "Subscription to /dev1/* rejected by the m module for /dev1/n0, /dev1/n1, /dev1/n2, /dev1/n3 and 296 more: "
            "It takes only streams. Kept: /dev1/s0, /dev1/s1, /dev1/s2, /dev1/s3 and 1 more.");
}

}  // namespace
}  // namespace vexal::detail
