// The C module functions with the test module on the simulated data server: creation, parameters with
// their buffer rules, running, reading node by node and chunk by chunk, and clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modules/framework/support/TestModule.h"
#include "qvAPI.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

namespace {

using vexal::testing::eventually;

// Drives the module calls of the C interface against a simulated data server, checking result
// codes, output arguments and error texts together. The fixture gives each test a connected handle
// and one created module; a test sets parameters or executes, then reads back through the same
// pair. Reading results is a sequence: a read call first, then steps from node to node until
// QV_WARNING_NOTFOUND, with chunks fetched from the node just reached. Error texts are read from
// the connection handle right after the call that failed.
std::string lastError(QVConnection conn) {
  char text[1024] = {};
  qvAPIGetLastError(conn, text, sizeof text);
  return text;
}

/// A connected C handle with one test module.
class ModuleFunctionsTest : public vexal::test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_capi_modules_XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer; the
    // next line uses the name it produced.
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    // HOME is switched before the server fixture and the handle start, and TearDown restores it
    // last, so both live entirely under the temporary directory.
    home_ = std::make_unique<vexal::test::ScopedEnv>("HOME", home.c_str());
    SimServerFixture::SetUp();
    // Registration has to come before qvAPIModCreate below, which asks for the kind by its name.
    vexal::test::registerTestModuleKind();
    ASSERT_EQ(qvAPIInit(&conn_), QV_SUCCESS);
    ASSERT_EQ(qvAPIConnectEx(conn_, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn_);
    ASSERT_EQ(qvAPIModCreate(conn_, &module_, "testModule"), QV_SUCCESS) << lastError(conn_);
  }
  void TearDown() override {
    // The handle is destroyed while the server it is connected to still runs.
    qvAPIDestroy(conn_);
    SimServerFixture::TearDown();
    home_.reset();
  }

  QVConnection conn_ = nullptr;
  uint64_t module_ = 0;

 private:
  std::unique_ptr<vexal::test::ScopedEnv> home_;
};

TEST_F(ModuleFunctionsTest, CreationChecksItsArgumentsAndTheName) {
  uint64_t handle = 12345;
  EXPECT_EQ(qvAPIModCreate(conn_, &handle, nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIModCreate(conn_, nullptr, "testModule"), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIModCreate(conn_, &handle, "noSuchModule"), QV_WARNING_NOTFOUND);
  // 12345 is a sentinel: the refused creations that were given this variable must leave it as it
  // was.
  EXPECT_EQ(handle, 12345u);
  EXPECT_NE(lastError(conn_).find("Path 'noSuchModule'."), std::string::npos);
  // A null connection is answered with the connection error, although the other arguments are
  // valid.
  EXPECT_EQ(qvAPIModCreate(nullptr, &handle, "testModule"), QV_ERROR_CONNECTION);
}

TEST_F(ModuleFunctionsTest, ParametersGoInAndComeOut) {
  ASSERT_EQ(qvAPIModSetDoubleData(conn_, module_, "start", 42.5), QV_SUCCESS);
  double value = 0;
  ASSERT_EQ(qvAPIModGetDouble(conn_, module_, "start", &value), QV_SUCCESS);
  EXPECT_EQ(value, 42.5);
  ASSERT_EQ(qvAPIModSetIntegerData(conn_, module_, "count", 7), QV_SUCCESS);
  int64_t integer = 0;
  ASSERT_EQ(qvAPIModGetInteger(conn_, module_, "count", &integer), QV_SUCCESS);
  EXPECT_EQ(integer, 7);
  ASSERT_EQ(qvAPIModSetString(conn_, module_, "save/fileformat", "hdf5"), QV_SUCCESS);
  // The keyword can be read as a number too: "hdf5" set as text comes back as 4 through the
  // integer getter.
  ASSERT_EQ(qvAPIModGetInteger(conn_, module_, "save/fileformat", &integer), QV_SUCCESS);
  EXPECT_EQ(integer, 4);
  EXPECT_EQ(qvAPIModSetString(conn_, module_, "save/fileformat", "nope"), QV_WARNING_INVALID_KEYWORD);
  // The zero in the middle proves that the given length, not a terminator, bounds the value. All
  // three bytes must survive, and the reported length is 4: three bytes plus the closing NUL.
  const uint8_t bytes[] = {'a', 0, 'b'};
  ASSERT_EQ(qvAPIModSetByteArray(conn_, module_, "name", bytes, 3), QV_SUCCESS);
  char text[8];
  uint32_t length = 0;
  ASSERT_EQ(qvAPIModGetString(conn_, module_, "name", text, &length, sizeof text), QV_SUCCESS);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::memcmp(text, "a\0b", 4), 0);
  // Three bytes of room cannot hold the 4 needed. The call fails but still reports 4, so a caller
  // can size its buffer from the failure.
  EXPECT_EQ(qvAPIModGetString(conn_, module_, "name", text, &length, 3), QV_ERROR_LENGTH);
  EXPECT_EQ(length, 4u);
  ASSERT_EQ(qvAPIModSetStringUnicode(conn_, module_, "name", L"\u00e9t\u00e9"), QV_SUCCESS);
  wchar_t wide[8];
  // Capacity and length count wide characters here, not bytes: three characters plus the NUL give
  // 4, where the same text in UTF-8 would take 6 bytes.
  ASSERT_EQ(qvAPIModGetStringUnicode(conn_, module_, "name", wide, &length, 8), QV_SUCCESS);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::wstring(wide), L"\u00e9t\u00e9");
  EXPECT_EQ(qvAPIModSetIntegerData(conn_, module_, "status", 1), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(conn_), "Path status is read-only.");
  EXPECT_EQ(qvAPIModSetDoubleData(conn_, module_, nullptr, 1.0), QV_ERROR_INVALID_ARGUMENT);
}

/// A field of /proc/self/status in KiB, or -1.
long statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The name is compared together with its colon, so a field that is only the beginning of a
  // longer name does not match. stol skips the blanks before the number and stops at the unit.
  while (std::getline(status, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// A program text is tens of megabytes: set, it is taken over by the parameter (and copied once more by the
// member the test module binds to it); read back, it goes straight into the caller's buffer.
TEST_F(ModuleFunctionsTest, ALongTextSetAndReadBackIsHeldByNothingButItsParameterAndItsMember) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is given back";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is given back";
#endif
#endif
  const std::string text(32 << 20, 'p');
  std::vector<char> back(text.size() + 1, 'x');  // written already: the caller's own memory
  {
    // On Linux, writing 5 to clear_refs resets the peak resident size to the current one. It must
    // happen before the measured calls, or an earlier peak would hide theirs.
    std::ofstream peak("/proc/self/clear_refs");
    if (!(peak << "5" << std::flush)) GTEST_SKIP() << "the peak memory of a process cannot be reset here";
  }
  // The source text and the destination buffer are already written at this point, so neither
  // counts towards the growth measured below.
  const long before = statusKib("VmRSS");
  ASSERT_EQ(qvAPIModSetByteArray(conn_, module_, "name", reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size())),
            QV_SUCCESS);
  uint32_t length = 0;
  ASSERT_EQ(qvAPIModGetString(conn_, module_, "name", back.data(), &length, static_cast<uint32_t>(back.size())),
            QV_SUCCESS);
  // The peak (VmHWM) is used because it also catches a temporary copy that was freed before the
  // call returned. Growth of 65536 KiB over a text of 33554432 bytes gives 2.0 copies; a third
  // copy would give about 3 and break the 2.5 limit.
  const double copies = static_cast<double>(statusKib("VmHWM") - before) * 1024 / static_cast<double>(text.size());
  EXPECT_EQ(length, text.size() + 1);
  EXPECT_EQ(std::memcmp(back.data(), text.data(), text.size()), 0);
  EXPECT_LT(copies, 2.5) << "the parameter's and its member's, and no more";
}

TEST_F(ModuleFunctionsTest, VectorsKeepTheBufferRules) {
  const float elements[] = {1.5f, 2.5f, 3.5f, 4.5f};
  ASSERT_EQ(qvAPIModSetVector(conn_, module_, "samples", elements, QV_VECTOR_ELEMENT_TYPE_FLOAT, 4), QV_SUCCESS);
  double buffer[4] = {};
  // Sizes are in bytes: 24 holds three doubles, while four elements need 4 * 8 = 32. The first
  // call fails, stores 32 here and sets count from 99 to 0; the second call passes the same
  // variable and therefore succeeds.
  uint32_t size = 24;
  QVVectorElementType_enum type{};
  uint32_t count = 99;
  EXPECT_EQ(qvAPIModGetVector(conn_, module_, "samples", buffer, &size, &type, &count), QV_ERROR_LENGTH);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(qvAPIModGetVector(conn_, module_, "samples", buffer, &size, &type, &count), QV_SUCCESS);
  EXPECT_EQ(count, 4u);
  // The elements went in as floats and come back as doubles. The chosen values are exact in both
  // types, so comparing with == is sound.
  EXPECT_EQ(type, QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(buffer[3], 4.5);
}

TEST_F(ModuleFunctionsTest, RunsAndReadsResultsNodeByNodeAndChunkByChunk) {
  ASSERT_EQ(qvAPIModSetIntegerData(conn_, module_, "samplecount", 10), QV_SUCCESS);
  ASSERT_EQ(qvAPIModExecute(conn_, module_), QV_SUCCESS);
  int64_t finished = 0;
  // The module runs on after qvAPIModExecute returns, so the flag is polled; the results are read
  // only once it is 1.
  ASSERT_TRUE(eventually([&] { return qvAPIModFinished(conn_, module_, &finished) == QV_SUCCESS && finished == 1; }));
  double progress = 0;
  ASSERT_EQ(qvAPIModProgress(conn_, module_, &progress), QV_SUCCESS);
  EXPECT_EQ(progress, 1.0);

  ASSERT_EQ(qvAPIModRead(conn_, module_, ""), QV_SUCCESS);
  char path[256];
  QVValueType_enum type{};
  uint64_t chunks = 0;
  QVModuleEvent* event = nullptr;
  bool sawData = false;
  std::vector<std::string> paths;
  for (;;) {
    const QVResult_enum code = qvAPIModNextNode(conn_, module_, path, sizeof path, &type, &chunks);
    // Running out of nodes is the normal end of the loop; any other code but success fails the
    // test.
    if (code == QV_WARNING_NOTFOUND) break;
    ASSERT_EQ(code, QV_SUCCESS);
    paths.push_back(path);
    if (std::string(path) != vexal::test::TestModuleImpl::kDataPath) continue;
    sawData = true;
    EXPECT_EQ(type, QV_VALUE_TYPE_DOUBLE_DATA_TS);
    // This and the count check below are assertions because the following lines index chunk 0 and
    // element 9, which must exist.
    ASSERT_EQ(chunks, 1u);
    ASSERT_EQ(qvAPIModGetChunk(conn_, module_, 0, &event), QV_SUCCESS) << lastError(conn_);
    EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_DOUBLE_DATA_TS));
    ASSERT_EQ(event->count, 10u);
    EXPECT_EQ(static_cast<const QVDoubleDataTS*>(event->value)[9].value, 9.0);
    // With one chunk the only valid index is 0, so index 1 is refused. The event from the call
    // before is still released successfully after the loop.
    EXPECT_EQ(qvAPIModGetChunk(conn_, module_, 1, &event), QV_ERROR_COMMAND);
  }
  EXPECT_TRUE(sawData);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // Asking again after the end gives the same answer; the cursor does not wrap round to the first
  // node.
  EXPECT_EQ(qvAPIModNextNode(conn_, module_, path, sizeof path, &type, &chunks), QV_WARNING_NOTFOUND);
  EXPECT_EQ(qvAPIModEventDeallocate(conn_, module_, event), QV_SUCCESS);
  // This event lives on the stack and did not come from qvAPIModGetChunk, so the deallocation must
  // refuse it instead of freeing it.
  QVModuleEvent foreign{};
  EXPECT_EQ(qvAPIModEventDeallocate(conn_, module_, &foreign), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(conn_), "Attempt to free untracked memory.");
}

/// The paths of the nodes that a read with an empty path brings.
std::vector<std::string> readPaths(QVConnection conn, uint64_t module) {
  // EXPECT is needed here: a failing ASSERT returns without a value, which does not compile in a
  // function that returns a vector.
  EXPECT_EQ(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  std::vector<std::string> paths;
  char path[256];
  QVValueType_enum type{};
  uint64_t chunks = 0;
  while (qvAPIModNextNode(conn, module, path, sizeof path, &type, &chunks) == QV_SUCCESS) paths.push_back(path);
  return paths;
}

bool contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST_F(ModuleFunctionsTest, AReadWithoutAPathBringsTheChangedParametersToo) {
  ASSERT_EQ(qvAPIModSetDoubleData(conn_, module_, "start", 42.5), QV_SUCCESS);
  // Only a parameter was set and nothing was executed, so the path found here comes from the
  // change alone.
  EXPECT_TRUE(contains(readPaths(conn_, module_), "/start"));
}

TEST_F(ModuleFunctionsTest, NodePathsAreCutToTheCallersBuffer) {
  ASSERT_EQ(qvAPIModRead(conn_, module_, "averaging/*"), QV_SUCCESS);
  char path[8];
  std::memset(path, 'x', sizeof path);
  QVValueType_enum type{};
  uint64_t chunks = 0;
  EXPECT_EQ(qvAPIModNextNode(conn_, module_, path, 0, &type, &chunks), QV_ERROR_LENGTH);
  EXPECT_EQ(path[0], 'x');  // no room even for the NUL: nothing written
  // Eight bytes hold seven characters and the NUL, so the path is cut to "/averag". The type is
  // filled in even though the call reports the length error.
  EXPECT_EQ(qvAPIModNextNode(conn_, module_, path, sizeof path, &type, &chunks), QV_ERROR_LENGTH);
  EXPECT_STREQ(path, "/averag");
  EXPECT_EQ(type, QV_VALUE_TYPE_DOUBLE_DATA);
}

TEST_F(ModuleFunctionsTest, ListingsSubscriptionsAndClearing) {
  char text[4096];
  ASSERT_EQ(qvAPIModListNodes(conn_, module_, "averaging/*", text, sizeof text, 0), QV_SUCCESS);
  EXPECT_STREQ(text, "/averaging/sample\n/averaging/tc");
  // The listing above is 17 + 1 + 13 = 31 characters plus the NUL, so 10 bytes are too few.
  EXPECT_EQ(qvAPIModListNodes(conn_, module_, "averaging/*", text, 10, 0), QV_ERROR_LENGTH);
  ASSERT_EQ(qvAPIModListNodesJSON(conn_, module_, "start", text, sizeof text, 0), QV_SUCCESS);
  EXPECT_NE(std::string(text).find("\"Type\": \"Double\""), std::string::npos);
  ASSERT_EQ(qvAPIModSubscribe(conn_, module_, "/dev1234/demods/0/sample"), QV_SUCCESS);
  ASSERT_EQ(qvAPIModUnSubscribe(conn_, module_, "/dev1234/demods/0/sample"), QV_SUCCESS);
  EXPECT_EQ(qvAPIModTrigger(conn_, module_), QV_SUCCESS);
  EXPECT_EQ(qvAPIModFinish(conn_, module_), QV_SUCCESS);
  // The test module has no save parameters.
  EXPECT_EQ(qvAPIModSave(conn_, module_, "file"), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(conn_), "The testModule module does not save: it has no save parameters. Nothing was saved.");
  // From here on the handle is dead: each later call with it must fail with an error text, and the
  // wording differs between executing and setting a parameter.
  ASSERT_EQ(qvAPIModClear(conn_, module_), QV_SUCCESS);
  EXPECT_EQ(qvAPIModExecute(conn_, module_), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(conn_), "No module found for the handle specified.");
  EXPECT_EQ(qvAPIModSetDoubleData(conn_, module_, "start", 1.0), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(conn_), "Illegal module handle encountered in attempt to set parameter 'start'.");
}

TEST_F(ModuleFunctionsTest, AClearedHandleNeverReachesALaterModule) {
  // Handles were module addresses: one kept after clearing reached a newer module at the same
  // address (5 times in 40 rounds).
  std::vector<uint64_t> cleared;
  uint64_t handle = module_;
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(qvAPIModClear(conn_, handle), QV_SUCCESS) << lastError(conn_);
    cleared.push_back(handle);
    ASSERT_EQ(qvAPIModCreate(conn_, &handle, "testModule"), QV_SUCCESS) << lastError(conn_);
    // Each round tries all handles cleared so far, not just the latest, so a reuse after several
    // rounds is caught too: 1 + 2 + ... + 40 = 820 checks.
    for (const uint64_t old : cleared) {
      ASSERT_NE(old, handle) << "round " << round;
      double value = 0;
      EXPECT_EQ(qvAPIModGetDouble(conn_, old, "start", &value), QV_ERROR_GENERAL) << "round " << round;
    }
  }
  // The fixture's original module was cleared in round 0, so the member takes over the one that is
  // still alive.
  module_ = handle;
}

}  // namespace
