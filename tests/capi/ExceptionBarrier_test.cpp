// The exception barrier, the handle and the caller texts of the C interface, with injected work.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "capi/CallerText.h"
#include "capi/ConnectionHolder.h"
#include "capi/ExceptionBarrier.h"
#include "foundation/Exceptions.h"
#include "qvAPI.h"
#include "session/ApiSession.h"
#include "support/LogCapture.h"

namespace vexal::capi {
namespace {

using logging::Severity;
using test::LogCapture;

/// One kind of failure a work can end with, and what the barrier must make of it.
struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas capture nothing and can be run repeatedly: by the
  // barrier, and again by whatOf.
  void (*fail)();
  QVResult_enum code;
  // Null means that the exception's own what() is expected.
  const char* text;
  const char* logHeading;  // null: not logged
};

// Client exceptions bring their own code and are not logged, being answers to the caller. All
// other kinds are logged as errors under a heading that names the kind, and those without a code
// of their own become QV_ERROR_GENERAL, except a failed allocation.
const FailureCase kFailures[] = {
    {"client exception", [] { VEXAL_THROW(ApiNotFoundException("/dev8/x")); }, QV_WARNING_NOTFOUND,
     nullptr /* its own what() */, nullptr},
    {"client subclass", [] { VEXAL_THROW(ApiTimeoutException()); }, QV_ERROR_TIMEOUT, nullptr, nullptr},
    {"other library exception", [] { VEXAL_THROW(QVIllegalPathException("Path format invalid: $")); }, QV_ERROR_GENERAL,
     "Path format invalid: $", "Caught QVException:\n"},
    {"library exception with code", [] { VEXAL_THROW(QVInternalException("broken")); }, QV_ERROR_SERVER_INTERNAL,
     "broken", "Caught QVException:\n"},
    {"allocation", [] { throw std::bad_alloc(); }, QV_ERROR_MALLOC, "std::bad_alloc",
     "Caught std::bad_alloc exception:\n"},
    {"standard exception", [] { throw std::runtime_error("outside the family"); }, QV_ERROR_GENERAL,
     "outside the family", "Caught std exception:\n"},
    {"anything else", [] { throw 42; }, QV_ERROR_GENERAL, "Unknown error", "Caught unknown exception:\n"},
};

// Runs the failure again to read its text, so the table need not repeat it. A thrown value that is
// not a std::exception passes through uncaught, so a case like the thrown 42 must give its text in
// the table.
std::string whatOf(void (*fail)()) {
  try {
    fail();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(GuardedCall, EveryFailureBecomesItsCodeAndText) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the count of one record below is not spoilt by the
    // cases before.
    LogCapture log;
    std::string text = "untouched";
    EXPECT_EQ(guardedCall(c.fail, &text), c.code);
    EXPECT_EQ(text, c.text ? std::string(c.text) : whatOf(c.fail));
    if (c.logHeading) {
      ASSERT_EQ(log.records().size(), 1u);
      EXPECT_EQ(log.records()[0].first, Severity::error);
      // A search allowed to match at position 0 only, so this tests for a prefix; what follows the
      // heading is left open.
      EXPECT_EQ(log.records()[0].second.rfind(c.logHeading, 0), 0u) << log.records()[0].second;
    } else {
      EXPECT_TRUE(log.records().empty());
    }
  }
}

TEST(GuardedCall, SuccessLeavesTheTextAlone) {
  std::string text = "untouched";
  EXPECT_EQ(guardedCall([] {}, &text), QV_SUCCESS);
  EXPECT_EQ(text, "untouched");
  // The text is optional, but the failure must still be caught and turned into its code.
  EXPECT_EQ(guardedCall([] { throw 1; }, nullptr), QV_ERROR_GENERAL);  // no text asked for
}

/// A live handle, destroyed at the end.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qvAPIInit(&conn_), QV_SUCCESS); }
  void TearDown() override {
    // Null after a case that destroyed the handle itself. A second destroy would be refused and
    // fail the case here.
    if (conn_) {
      EXPECT_EQ(qvAPIDestroy(conn_), QV_SUCCESS);
    }
  }
  std::string lastError() {
    char buffer[256];
    EXPECT_EQ(qvAPIGetLastError(conn_, buffer, sizeof buffer), QV_SUCCESS);
    return buffer;
  }
  QVConnection conn_ = nullptr;
};

TEST_F(HandleTest, BarrierStoresTheFailureAndASuccessEmptiesIt) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apiExceptionBarrier(conn_, [&](ApiSession&) { c.fail(); }), c.code);
    EXPECT_EQ(lastError(), c.text ? std::string(c.text) : whatOf(c.fail));
    // The success between two failures empties the text, so each failure has to store its own and
    // cannot pass with the one before.
    EXPECT_EQ(apiExceptionBarrier(conn_, [](ApiSession&) {}), QV_SUCCESS);
    EXPECT_EQ(lastError(), "");
  }
}

TEST_F(HandleTest, BarrierMakesTheSessionOnceAndHandsItToEveryCall) {
  // Both pointers start as null, so a barrier that did not run the work fails the first check
  // instead of comparing two nulls as equal.
  ApiSession* first = nullptr;
  ApiSession* second = nullptr;
  apiExceptionBarrier(conn_, [&](ApiSession& s) { first = &s; });
  apiExceptionBarrier(conn_, [&](ApiSession& s) { second = &s; });
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // A session that was never connected refuses node operations with "Connection invalid".
  EXPECT_EQ(apiExceptionBarrier(conn_, [](ApiSession& s) { s.getDouble("/dev8/demods/0/rate"); }), QV_ERROR_CONNECTION);
}

TEST_F(HandleTest, NullDestroyedAndForeignHandlesAreRefused) {
  bool ran = false;
  auto work = [&](ApiSession&) { ran = true; };
  EXPECT_EQ(apiExceptionBarrier(nullptr, work), QV_ERROR_CONNECTION);
  // A foreign pointer is not a handle, and nothing is read or written through it.
  uint32_t fake[16] = {0x5156434E};
  const auto foreign = reinterpret_cast<QVConnection>(fake);
  EXPECT_EQ(apiExceptionBarrier(foreign, work), QV_ERROR_CONNECTION);
  EXPECT_EQ(qvAPIDestroy(foreign), QV_ERROR_INVALID_ARGUMENT);
  char buffer[16];
  EXPECT_EQ(qvAPIGetLastError(foreign, buffer, sizeof buffer), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fake[0], 0x5156434Eu);  // nothing freed or cleared
  EXPECT_EQ(qvAPIDestroy(conn_), QV_SUCCESS);
  // The variable still holds the old value after the destroy. The barrier answers it with the
  // connection code, the destroy with the invalid-argument code.
  EXPECT_EQ(apiExceptionBarrier(conn_, work), QV_ERROR_CONNECTION);
  EXPECT_EQ(qvAPIDestroy(conn_), QV_ERROR_INVALID_ARGUMENT);
  // Covers the null, the foreign and the destroyed handle together: none of the three barrier
  // calls may run its work.
  EXPECT_FALSE(ran);
  // Tells TearDown that there is nothing left to destroy.
  conn_ = nullptr;
  EXPECT_EQ(qvAPIInit(nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDestroy(nullptr), QV_ERROR_INVALID_ARGUMENT);
}

TEST_F(HandleTest, LastErrorNeedsRoomForItsNul) {
  apiExceptionBarrier(conn_, [](ApiSession&) { VEXAL_THROW(QVException("12345")); });
  char buffer[8] = "xxxxxxx";
  // "12345" needs 6 bytes with its NUL. At 5 nothing is written, not even a shortened text, and
  // the stored error stays, so a caller can try again with a larger buffer.
  EXPECT_EQ(qvAPIGetLastError(conn_, buffer, 5), QV_ERROR_LENGTH);
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_EQ(qvAPIGetLastError(conn_, buffer, 6), QV_SUCCESS);
  EXPECT_STREQ(buffer, "12345");
  EXPECT_EQ(lastError(), "12345");  // reading it changes nothing
  EXPECT_EQ(qvAPIGetLastError(conn_, nullptr, 6), QV_ERROR_INVALID_ARGUMENT);
  apiExceptionBarrier(conn_, [](ApiSession&) {});
  EXPECT_EQ(qvAPIGetLastError(conn_, buffer, 0), QV_ERROR_LENGTH);  // not even the NUL fits
  EXPECT_EQ(qvAPIGetLastError(conn_, buffer, 1), QV_SUCCESS);
  EXPECT_STREQ(buffer, "");
}

TEST_F(HandleTest, KeptStringsAreMadeOnceUntilCleared) {
  const HeldHandle holder = validHandle(conn_);
  ASSERT_TRUE(holder);
  // The second member refers to the string inside the store, so assigning to it fills the entry.
  // The flag tells whether the entry was there before this call, which is how a caller knows
  // whether it still has to make the text.
  auto [present, value] = holder->keepString("reserved/json");
  EXPECT_FALSE(present);
  value = "{}";
  const char* address = holder->keepString("reserved/json").second.c_str();
  EXPECT_TRUE(holder->keepString("reserved/json").first);
  // The address was taken before another request for the same key and still leads to the text. C
  // callers hold such pointers until the store is cleared.
  EXPECT_STREQ(address, "{}");
  holder->clearStrings();
  EXPECT_FALSE(holder->keepString("reserved/json").first);
}

TEST_F(HandleTest, CallsOnOneHandleFromTwoThreadsTakeTurns) {
  // Two threads inside one session corrupted it (crashes, failed reads, a dead session).
  std::atomic<int> inside{0};
  // The largest number of threads seen inside the work at one time.
  std::atomic<int> most{0};
  const auto calls = [&] {
    for (int i = 0; i < 20; ++i) {
      apiExceptionBarrier(conn_, [&](ApiSession&) {
        const int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into seen,
        // and the loop ends once that is at least now: with now = 2 and most = 1, a 2 is stored.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Stays inside long enough for the other thread to arrive, so that calls which did not
        // take turns would overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
      });
    }
  };
  std::thread first(calls);
  std::thread second(calls);
  first.join();
  second.join();
  // Exactly 1: a 2 would mean an overlap, a 0 that no work ran.
  EXPECT_EQ(most.load(), 1);
}

TEST(CallerText, NarrowTextsAreCutAtSixtyFourKibibytes) {
  const std::string longText(70000, 'a');
  EXPECT_EQ(inputText(longText.c_str()).size(), kMaxInputText);
  EXPECT_EQ(inputText("abc"), "abc");
}

TEST(CallerText, WideTextsBecomeUtf8WithoutInvalidUnitsOrSplitCharacters) {
  // The value 0x110000 needs a wchar_t of 32 bits. The two invalid units are dropped without a
  // replacement character, leaving one, two and four bytes for the other three.
  const wchar_t mixed[] = {L'a', 0xD800 /* lone surrogate */, 0xE4, 0x110000 /* beyond Unicode */, 0x1F600, 0};
  EXPECT_EQ(inputText(mixed), "a\xC3\xA4\xF0\x9F\x98\x80");
  // 21,846 three-byte characters are 65,538 bytes: the cut keeps 21,845 whole ones.
  const std::wstring euros(21846, L'\u20AC');
  const std::string cut = inputText(euros.c_str());
  EXPECT_EQ(cut.size(), 65535u);
  // Converting back shows that the cut fell between characters: 21,845 times 3 is 65,535, and one
  // more would pass the limit of 65,536.
  EXPECT_EQ(toWide(cut), std::wstring(21845, L'\u20AC'));
  EXPECT_EQ(toWide("x\xFFy\xC3\xA4"), L"xy\u00E4");  // invalid bytes skipped
}

TEST(CallerText, DeliverReportsTheNeededSizeAndCopiesOnlyWhatFits) {
  const char text[] = "abc";
  char buffer[4] = {'x', 'x', 'x', 'x'};
  uint32_t length = 0;
  // The size 4 counts the NUL of "abc". With room for 3 the needed length is still reported, so
  // the caller can provide it, and no part of the text is copied.
  EXPECT_EQ(deliver(text, 4, buffer, &length, 3), QV_ERROR_LENGTH);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(deliver(text, 4, buffer, &length, 4), QV_SUCCESS);
  EXPECT_STREQ(buffer, "abc");
}

TEST(LibraryFunctions, ImplementationsVersionsAndTimeStamps) {
  char name[16];
  // The name has 10 characters, 11 with its NUL, but the call asks for 12 bytes.
  EXPECT_EQ(qvAPIListImplementations(name, 11), QV_ERROR_LENGTH);
  EXPECT_EQ(qvAPIListImplementations(name, 12), QV_SUCCESS);
  EXPECT_STREQ(name, "qvAPI_Core");
  EXPECT_EQ(qvAPIListImplementations(nullptr, 12), QV_ERROR_INVALID_ARGUMENT);
  uint32_t revision = 0;
  EXPECT_EQ(qvAPIGetRevision(&revision), QV_SUCCESS);
  EXPECT_EQ(revision, 220226577u);
  const char* version = nullptr;
  EXPECT_EQ(qvAPIGetVersion(&version), QV_SUCCESS);
  EXPECT_STREQ(version, "22.02");
  const char* commit = nullptr;
  EXPECT_EQ(qvAPIGetCommitHash(&commit), QV_SUCCESS);
  // The hash differs from build to build, so only its form is checked: the whole text must be 40
  // lower-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{40}"))) << commit;
  EXPECT_EQ(qvAPIGetRevision(nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIGetVersion(nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIGetCommitHash(nullptr), QV_ERROR_INVALID_ARGUMENT);
  // 210,000,000 ticks make one second. The largest count below must be taken as unsigned, and its
  // tolerance leaves room for rounding, as doubles of that size lie about 0.000015 apart.
  EXPECT_EQ(qvAPISecondsTimeStamp(210000000), 1.0);
  EXPECT_EQ(qvAPISecondsTimeStamp(0), 0.0);
  EXPECT_NEAR(qvAPISecondsTimeStamp(UINT64_MAX), 8.784163844623596e10, 1e-3);
}

TEST(LibraryFunctions, MemoryImageFilesAreReadIntoTheCallersBuffer) {
  // An array, not a pointer to a literal, because mkstemp writes the chosen name into it.
  char path[] = "/tmp/vexal-mem-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const char image[] = "// two words\n01020304 0a0b0c0d\n";
  ASSERT_EQ(::write(fd, image, sizeof image - 1), static_cast<ssize_t>(sizeof image - 1));
  ::close(fd);
  char buffer[16];
  // A pattern that is not zero, so that the zero in the last byte, beyond the 8 used, can only
  // come from the call.
  std::memset(buffer, 0x55, sizeof buffer);
  int32_t used = -1;
  EXPECT_EQ(ReadMEMFile(path, buffer, sizeof buffer, &used), QV_SUCCESS);
  // Two words of 4 bytes each; the comment line adds nothing.
  EXPECT_EQ(used, 8);
  EXPECT_EQ(buffer[15], 0);  // zero-filled first
  EXPECT_EQ(ReadMEMFile(path, buffer, 4, &used), QV_ERROR_LENGTH);
  EXPECT_EQ(ReadMEMFile(path, nullptr, 16, &used), QV_ERROR_INVALID_ARGUMENT);
  ::unlink(path);
  EXPECT_EQ(ReadMEMFile(path, buffer, sizeof buffer, &used), QV_ERROR_FILE);
  // A null path is answered like a file that is not there, unlike the null buffer above, and the
  // count may be null.
  EXPECT_EQ(ReadMEMFile(nullptr, buffer, sizeof buffer, nullptr), QV_ERROR_FILE);
}

TEST(LibraryFunctions, DebugLogRecordsAtTheGivenSeverity) {
  LogCapture log;
  qvAPIWriteDebugLog(4, "a warning from C");
  // A null message is ignored, which is why one record is expected and not two.
  qvAPIWriteDebugLog(4, nullptr);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.contains(Severity::warning, "a warning from C"));
}

TEST(LibraryFunctions, ALongDebugLogRecordIsCutAfterItsLastWholeCharacter) {
  LogCapture log;
  // The single byte in front moves the four-byte characters off the limit of 65,536 bytes. Without
  // it 16,384 of them would fill the limit exactly, and no character would lie across the cut.
  std::string message = "x";
  for (int k = 0; k < 40'000; ++k) message += "\xf0\x9f\x98\x80";
  qvAPIWriteDebugLog(4, message.c_str());
  ASSERT_EQ(log.records().size(), 1u);
  // 1 + 4 × 16,383 = 65,533 bytes are kept, as one more character would end at 65,537. The mark is
  // added after the cut.
  EXPECT_EQ(log.records()[0].second, message.substr(0, 1 + 4 * 16'383) + " [cut]");
}

}  // namespace
}  // namespace vexal::capi
