// Every call of the header that takes a handle, through the value of a handle destroyed before a new
// qvAPIInit: it gives the header's code and reaches nothing of the new handle. The list of calls is made
// from the header by the build (HandleCalls.inc); each call's arguments come from their types, so a call
// added to the header joins the table, or fails to compile until its argument types are known here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "qvAPI.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

// A namespace of its own: the test files of this folder are compiled as one unit.
namespace destroyed_handles_test {

constexpr const char* kRate = "/dev1234/demods/0/rate";

std::string lastError(QVConnection conn) {
  char text[1024] = {};
  qvAPIGetLastError(conn, text, sizeof text);
  return text;
}

/// Arguments of every type the handle-taking calls have after the handle: no null pointer (that would be
/// refused before the handle is looked at), buffers larger than any count given with them, the data
/// server's port, and a module handle that was made and cleared on another handle.
struct Arguments {
  uint16_t port = 0;
  uint64_t module = 0;
  char text[4096] = {};
  wchar_t wide[256] = {};
  uint8_t bytes[65536] = {};
  double number = 0;
  int64_t integer = 0;
  uint32_t count = 64;
  uint64_t wide64 = 0;
  const char* handedOut = nullptr;
  QVAPIVersion_enum level = QV_API_VERSION_6;
  QVVectorElementType_enum elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  QVValueType_enum valueType = QV_VALUE_TYPE_NONE;
  QVDemodSample demod = {};
  QVDIOSample dio = {};
  QVAuxInSample aux = {};
  QVModuleEvent moduleEvent = {};
  QVModuleEvent* moduleEventPointer = nullptr;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();

  template <class T>
  T as() {
    if constexpr (std::is_same_v<T, const char*>)
      return kRate;
    else if constexpr (std::is_same_v<T, const wchar_t*>)
      return L"/dev1234/demods/0/rate";
    else if constexpr (std::is_same_v<T, char*>)
      return text;
    else if constexpr (std::is_same_v<T, wchar_t*>)
      return wide;
    else if constexpr (std::is_same_v<T, const uint8_t*> || std::is_same_v<T, uint8_t*>)
      return bytes;
    else if constexpr (std::is_same_v<T, const void*> || std::is_same_v<T, void*>)
      return bytes;
    else if constexpr (std::is_same_v<T, double>)
      return 1.0;
    else if constexpr (std::is_same_v<T, double*>)
      return &number;
    else if constexpr (std::is_same_v<T, int64_t>)
      return 1;
    else if constexpr (std::is_same_v<T, int64_t*>)
      return &integer;
    else if constexpr (std::is_same_v<T, uint8_t>)
      return static_cast<uint8_t>(QV_VECTOR_ELEMENT_TYPE_UINT8);
    else if constexpr (std::is_same_v<T, uint16_t>)
      return port;
    else if constexpr (std::is_same_v<T, uint32_t>)
      return count;
    else if constexpr (std::is_same_v<T, uint32_t*>)
      return &count;
    // A module handle, and the element count and chunk index that share its type: small either way.
    else if constexpr (std::is_same_v<T, uint64_t>)
      return module;
    else if constexpr (std::is_same_v<T, uint64_t*>)
      return &wide64;
    else if constexpr (std::is_same_v<T, const char**>)
      return &handedOut;
    else if constexpr (std::is_same_v<T, QVAPIVersion_enum>)
      return level;
    else if constexpr (std::is_same_v<T, QVAPIVersion_enum*>)
      return &level;
    else if constexpr (std::is_same_v<T, QVVectorElementType_enum>)
      return elementType;
    else if constexpr (std::is_same_v<T, QVVectorElementType_enum*>)
      return &elementType;
    else if constexpr (std::is_same_v<T, QVValueType_enum*>)
      return &valueType;
    else if constexpr (std::is_same_v<T, QVDemodSample*>)
      return &demod;
    else if constexpr (std::is_same_v<T, QVDIOSample*>)
      return &dio;
    else if constexpr (std::is_same_v<T, QVAuxInSample*>)
      return &aux;
    else if constexpr (std::is_same_v<T, QVModuleEvent*>)
      return &moduleEvent;
    else if constexpr (std::is_same_v<T, QVModuleEvent**>)
      return &moduleEventPointer;
    else if constexpr (std::is_same_v<T, QVEvent*>)
      return event.get();
    else
      static_assert(!sizeof(T), "a handle-taking call has an argument type without a value here");
  }
};

template <class... Rest>
QVResult_enum callThrough(QVResult_enum (*call)(QVConnection, Rest...) noexcept, QVConnection conn,
                          Arguments& arguments) {
  return call(conn, arguments.template as<Rest>()...);
}

struct HandleCall {
  std::string name;
  QVResult_enum (*call)(QVConnection, Arguments&);
};

#define VEXAL_HANDLE_CALL(name)                                                                                        \
  {#name, [](QVConnection conn, Arguments& arguments) { return callThrough(&name, conn, arguments); }},
const HandleCall kHandleCalls[] = {
#include "HandleCalls.inc"
};
#undef VEXAL_HANDLE_CALL

/// What the header says a destroyed handle gives: QV_ERROR_CONNECTION, but QV_ERROR_INVALID_ARGUMENT to
/// the destroy, the last error and every discovery function.
QVResult_enum destroyedCode(const std::string& name) {
  if (name == "qvAPIDestroy" || name == "qvAPIGetLastError" || name.rfind("qvAPIDiscovery", 0) == 0)
    return QV_ERROR_INVALID_ARGUMENT;
  return QV_ERROR_CONNECTION;
}

class DestroyedHandleTest : public vexal::test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_capi_destroyed_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<vexal::test::ScopedEnv>("HOME", home.c_str());
    start({"--devices", "dev1234"});
  }
  void TearDown() override {
    // Each destroy waits for its session's end: together, not one after the other.
    std::vector<std::thread> destroys;
    for (const QVConnection conn : current_)
      destroys.emplace_back([conn] { EXPECT_EQ(qvAPIDestroy(conn), QV_SUCCESS); });
    for (std::thread& destroy : destroys) destroy.join();
    SimServerFixture::TearDown();
    home_.reset();
  }

  /// Handles the test made, destroyed as it ends.
  std::vector<QVConnection> current_;

  QVConnection connected() {
    QVConnection conn = nullptr;
    EXPECT_EQ(qvAPIInit(&conn), QV_SUCCESS);
    EXPECT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn);
    return conn;
  }

 private:
  std::unique_ptr<vexal::test::ScopedEnv> home_;
};

TEST_F(DestroyedHandleTest, EveryCallThroughADestroyedHandleGivesTheHeadersCodeAndLeavesTheNewHandleAlone) {
  ASSERT_GE(std::size(kHandleCalls), 80u) << "the list made from the header lost its calls";
  Arguments arguments;
  arguments.port = port_;
  {
    // A module handle that was valid once: on a handle of its own, cleared.
    const QVConnection other = connected();
    ASSERT_EQ(qvAPIModCreate(other, &arguments.module, "sweep"), QV_SUCCESS) << lastError(other);
    ASSERT_EQ(qvAPIModClear(other, arguments.module), QV_SUCCESS);
    ASSERT_EQ(qvAPIDestroy(other), QV_SUCCESS);
    // It also serves as an element count, of bytes at most.
    ASSERT_LT(arguments.module, sizeof arguments.bytes);
  }
  for (const HandleCall& c : kHandleCalls) {
    SCOPED_TRACE(c.name);
    QVConnection destroyed = nullptr;
    ASSERT_EQ(qvAPIInit(&destroyed), QV_SUCCESS);
    ASSERT_EQ(qvAPIDestroy(destroyed), QV_SUCCESS);
    // Made at once after the destroy: the handle most likely to be given the destroyed one's memory.
    const QVConnection current = connected();
    EXPECT_NE(current, destroyed);
    // A failure of the current handle's own, which any call that reached the handle would replace.
    double value = 0;
    ASSERT_NE(qvAPIGetValueD(current, "/dev1234/no/such/node", &value), QV_SUCCESS);
    const std::string ownFailure = lastError(current);
    ASSERT_FALSE(ownFailure.empty());
    EXPECT_EQ(c.call(destroyed, arguments), destroyedCode(c.name));
    EXPECT_EQ(lastError(current), ownFailure);
    // The current handle and its session live on.
    EXPECT_EQ(qvAPIGetValueD(current, kRate, &value), QV_SUCCESS) << lastError(current);
    current_.push_back(current);
  }
}

TEST_F(DestroyedHandleTest, AModuleHandleOfADestroyedHandleReachesNoModuleOfANewOne) {
  const QVConnection first = connected();
  uint64_t kept = 0;
  ASSERT_EQ(qvAPIModCreate(first, &kept, "sweep"), QV_SUCCESS) << lastError(first);
  ASSERT_EQ(qvAPIDestroy(first), QV_SUCCESS);
  const QVConnection second = connected();
  uint64_t made = 0;
  ASSERT_EQ(qvAPIModCreate(second, &made, "sweep"), QV_SUCCESS) << lastError(second);
  EXPECT_NE(made, kept);
  double progress = 0;
  EXPECT_NE(qvAPIModProgress(second, kept, &progress), QV_SUCCESS);
  EXPECT_EQ(lastError(second), "No module found for the handle specified.");
  EXPECT_NE(qvAPIModClear(second, kept), QV_SUCCESS);
  EXPECT_EQ(qvAPIModProgress(second, made, &progress), QV_SUCCESS) << lastError(second);
  EXPECT_EQ(qvAPIDestroy(second), QV_SUCCESS);
}

}  // namespace destroyed_handles_test
