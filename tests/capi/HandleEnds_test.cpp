// Calls that meet the end of what they use on a C handle: a call that waits for its turn on a handle that
// another thread destroys, the end of a transaction that is not open, and module creation on a session
// whose connection the opening refused.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "qvAPI.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/ThreadWaits.h"

// A namespace of its own: the test files of this folder are compiled as one unit.
namespace handle_ends_test {

using vexal::testing::eventually;

constexpr const char* kRate = "/dev1234/demods/0/rate";
constexpr const char* kFreq = "/dev1234/oscs/0/freq";

std::string lastError(QVConnection conn) {
  char text[1024] = {};
  qvAPIGetLastError(conn, text, sizeof text);
  return text;
}

class HandleEndsTest : public vexal::test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_capi_ends_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<vexal::test::ScopedEnv>("HOME", home.c_str());
    start({"--devices", "dev1234", "--knob", "stream_interval_ms=0"});
  }
  void TearDown() override {
    SimServerFixture::TearDown();
    home_.reset();
  }

  QVConnection connected() {
    QVConnection conn = nullptr;
    EXPECT_EQ(qvAPIInit(&conn), QV_SUCCESS);
    EXPECT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn);
    return conn;
  }

  int64_t logLength() { return control({{"cmd", "requests"}})["next"].to_number<int64_t>(); }

 private:
  std::unique_ptr<vexal::test::ScopedEnv> home_;
};

/// A call on the handle by a thread of its own, with the thread's id and the call's result once it returned.
class CallThread {
 public:
  explicit CallThread(std::function<QVResult_enum()> call)
      : thread_([this, call = std::move(call)] {
          tid_.store(std::to_string(::gettid()));
          code_.store(call());
          done_.store(true);
        }) {}
  ~CallThread() {
    if (thread_.joinable()) thread_.join();
  }
  /// Whether the call waits for its turn (a lock), or has returned.
  bool waitsOrReturned() const { return done_.load() || waitsForTurn(); }
  bool waitsForTurn() const {
    const std::string* tid = tid_.load();
    return tid != nullptr && vexal::test::waitsOnLock(*tid);
  }
  QVResult_enum join() {
    thread_.join();
    return code_.load();
  }

 private:
  struct Tid {
    std::atomic<std::string*> value{nullptr};
    ~Tid() { delete value.load(); }
    void store(std::string id) { value.store(new std::string(std::move(id))); }
    const std::string* load() const { return value.load(); }
  };
  Tid tid_;
  std::atomic<QVResult_enum> code_{QV_SUCCESS};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

/// A call of the handle that another thread's destroy meets while it waits for its turn, and what it gives then.
struct WaitingCall {
  const char* name;
  std::function<QVResult_enum(QVConnection)> call;
  QVResult_enum destroyed;
  bool destroys = false;  // a destroy itself: the first of two destroys is the one that ends the handle
};

const WaitingCall kWaitingCalls[] = {
    {"read",
     [](QVConnection c) {
       double v = 0;
       return qvAPIGetValueD(c, kRate, &v);
     },
     QV_ERROR_CONNECTION},
    {"write", [](QVConnection c) { return qvAPISetValueD(c, kFreq, 1234.0); }, QV_ERROR_CONNECTION},
    {"module creation",
     [](QVConnection c) {
       uint64_t h = 0;
       return qvAPIModCreate(c, &h, "sweep");
     },
     QV_ERROR_CONNECTION},
    {"connect", [](QVConnection c) { return qvAPIConnect(c, "127.0.0.1", 1); }, QV_ERROR_CONNECTION},
    {"discovery",
     [](QVConnection c) {
       const char* id = nullptr;
       return qvAPIDiscoveryFind(c, "127.0.0.1:1", &id);
     },
     QV_ERROR_INVALID_ARGUMENT},
    {"last error",
     [](QVConnection c) {
       char t[64];
       return qvAPIGetLastError(c, t, sizeof t);
     },
     QV_ERROR_INVALID_ARGUMENT},
    {"second destroy", [](QVConnection c) { return qvAPIDestroy(c); }, QV_ERROR_INVALID_ARGUMENT, true},
};

TEST_F(HandleEndsTest, CallsThatWaitForTheTurnOfADestroyedHandleAreRefusedInEveryOrder) {
  // A read whose answer the server holds keeps the handle's turn; a destroy and another call wait for it,
  // in either order. The waiting call read the freed handle and never returned.
  for (const bool callFirst : {true, false}) {
    for (const WaitingCall& waiting : kWaitingCalls) {
      if (callFirst && waiting.destroys) continue;
      SCOPED_TRACE(std::string(waiting.name) + (callFirst ? ", called before the destroy" : ", called after it"));
      QVConnection conn = connected();
      control({{"cmd", "fault"}, {"on", "request"}, {"type", 4}, {"path", kRate}, {"action", "delay"}, {"ms", 60000}});
      const int64_t since = logLength();
      double rate = 0;
      CallThread holder([&] { return qvAPIGetValueD(conn, kRate, &rate); });
      ASSERT_TRUE(control({{"cmd", "wait_requests"},
                           {"since", since},
                           {"name", "get"},
                           {"count", 1},
                           {"timeout_ms", 20000}})["matched"]
                      .as_bool());
      std::unique_ptr<CallThread> other;
      std::unique_ptr<CallThread> destroy;
      if (callFirst) {
        other = std::make_unique<CallThread>([&] { return waiting.call(conn); });
        ASSERT_TRUE(eventually([&] { return other->waitsForTurn(); }));
      }
      destroy = std::make_unique<CallThread>([&] { return qvAPIDestroy(conn); });
      ASSERT_TRUE(eventually([&] { return destroy->waitsForTurn(); }));
      if (!callFirst) {
        other = std::make_unique<CallThread>([&] { return waiting.call(conn); });
        ASSERT_TRUE(eventually([&] { return other->waitsOrReturned(); }));
      }
      control({{"cmd", "inject"}, {"action", "release"}});
      EXPECT_EQ(holder.join(), QV_SUCCESS);
      EXPECT_EQ(rate, 1000.0);
      EXPECT_EQ(destroy->join(), QV_SUCCESS);
      EXPECT_EQ(other->join(), waiting.destroyed);
      // The destroy ended the session: its connection is gone.
      double after = 0;
      EXPECT_EQ(qvAPIGetValueD(conn, kRate, &after), QV_ERROR_CONNECTION);
    }
  }
}

/// How a program comes to end a transaction that is not open.
struct NoTransaction {
  const char* name;
  std::function<void(QVConnection)> before;
};

const NoTransaction kNoTransactions[] = {
    {"never begun", [](QVConnection) {}},
    {"ended already",
     [](QVConnection c) {
       EXPECT_EQ(qvAPIBeginTransaction(c), QV_SUCCESS);
       EXPECT_EQ(qvAPITransactionalSetDouble(c, kFreq, 2000.0), QV_SUCCESS);
       EXPECT_EQ(qvAPIEndTransaction(c), QV_SUCCESS);
     }},
    {"dropped by a disconnect",
     [](QVConnection c) {
       EXPECT_EQ(qvAPIBeginTransaction(c), QV_SUCCESS);
       EXPECT_EQ(qvAPITransactionalSetDouble(c, kFreq, 3000.0), QV_SUCCESS);
       EXPECT_EQ(qvAPIDisconnect(c), QV_SUCCESS);
     }},
};

TEST_F(HandleEndsTest, EndingATransactionThatIsNotOpenIsRefused) {
  for (const NoTransaction& c : kNoTransactions) {
    SCOPED_TRACE(c.name);
    QVConnection conn = connected();
    double freq = 0;
    ASSERT_EQ(qvAPIGetValueD(conn, kFreq, &freq), QV_SUCCESS);
    c.before(conn);
    // A disconnect left no connection: the connect opens one, which has no transaction.
    EXPECT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn);
    EXPECT_EQ(qvAPIEndTransaction(conn), QV_ERROR_GENERAL);
    EXPECT_EQ(lastError(conn),
              "Cannot end a transaction: no transaction was open. A transaction is open from its begin until its first "
              "end, and a disconnect drops it with the writes queued in it.");
    if (std::string(c.name) == "dropped by a disconnect") {
      double now = 0;
      EXPECT_EQ(qvAPIGetValueD(conn, kFreq, &now), QV_SUCCESS);
      EXPECT_EQ(now, freq);  // the dropped write was never applied
    }
    // A transaction that is open ends as before.
    EXPECT_EQ(qvAPIBeginTransaction(conn), QV_SUCCESS);
    EXPECT_EQ(qvAPITransactionalSetDouble(conn, kFreq, 4000.0), QV_SUCCESS);
    EXPECT_EQ(qvAPIEndTransaction(conn), QV_SUCCESS) << lastError(conn);
    double applied = 0;
    EXPECT_EQ(qvAPIGetValueD(conn, kFreq, &applied), QV_SUCCESS);
    EXPECT_EQ(applied, 4000.0);
    EXPECT_EQ(qvAPIDestroy(conn), QV_SUCCESS);
  }
}

TEST_F(HandleEndsTest, ASessionWhoseConnectTheRevisionCheckRefusedMakesNoModule) {
  QVConnection conn = connected();
  uint64_t kept = 0;
  ASSERT_EQ(qvAPIModCreate(conn, &kept, "sweep"), QV_SUCCESS) << lastError(conn);
  // The data server comes back older than the library accepts; the connect to it is refused.
  control({{"cmd", "set"}, {"path", "/qv/about/revision"}, {"value", 15000}});
  control({{"cmd", "inject"}, {"action", "close"}});
  double lost = 0;
  EXPECT_NE(qvAPIGetValueD(conn, kRate, &lost), QV_SUCCESS);  // the handle has seen the close
  EXPECT_NE(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS);
  EXPECT_NE(lastError(conn).find("The Data Server version is below 0.0.15729."), std::string::npos) << lastError(conn);
  double value = 0;
  const QVResult_enum nodeCode = qvAPIGetValueD(conn, kRate, &value);
  const std::string nodeText = lastError(conn);
  EXPECT_EQ(nodeCode, QV_ERROR_CONNECTION);
  uint64_t handle = 12345;
  EXPECT_EQ(qvAPIModCreate(conn, &handle, "sweep"), nodeCode);
  EXPECT_EQ(lastError(conn), nodeText);
  EXPECT_EQ(handle, 12345u);
  // Once a data server that it accepts is back, the handle makes modules again.
  control({{"cmd", "set"}, {"path", "/qv/about/revision"}, {"value", 220226577}});
  EXPECT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn);
  EXPECT_EQ(qvAPIModCreate(conn, &handle, "sweep"), QV_SUCCESS) << lastError(conn);
  EXPECT_EQ(qvAPIDestroy(conn), QV_SUCCESS);
}

}  // namespace handle_ends_test
