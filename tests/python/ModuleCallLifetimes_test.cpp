// A module object's call that runs without the interpreter lock keeps its session until it ends, even when the
// session's Python object goes meanwhile. Also built with AddressSanitizer (python_modules_sanitized), which
// reports a call that enters a freed session.
#include <gtest/gtest.h>

#include <pybind11/eval.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "modules/framework/support/TestModule.h"
#include "python/PyDaqServer.h"
#include "python/PyModule.h"
#include "python/PyModuleFactories.h"
#include "python/support/PythonHarness.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

namespace py = pybind11;

/// Callers that found the session busy and began to wait for their turn.
std::atomic<int> turnWaiters{0};

void countedTurnWait(const std::function<void()>& wait) {
  ++turnWaiters;
  if (PyGILState_Check() == 0) return wait();
  const py::gil_scoped_release released;
  wait();
}

/// A qvDAQServer `d` on the simulated data server with a test module `m` made through it.
class ModuleCallLifetimeTest : public test::SimServerFixture {
 protected:
  static void SetUpTestSuite() { testing::ensureInterpreter(); }
  void SetUp() override {
    std::string home = "/tmp/vexal_pylifetimes_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    SimServerFixture::SetUp();
    test::registerTestModuleKind();
    py::module_ qvPython = py::module_::import("qvPython");
    // The test module's Python class and factory, unless another test of the program made them.
    if (!py::hasattr(qvPython, "TestModule"))
      py::class_<python::PyModule<test::TestModule>, python::PyModuleBase>(qvPython, "TestModule");
    if (!py::hasattr(qvPython.attr("qvDAQServer"), "testModule"))
      python::defineModuleFactory<test::TestModule>(qvPython.attr("qvDAQServer"), "testModule");
    // One namespace for the test's statements, so that the functions they define see the names they set.
    scope_["__builtins__"] = py::module_::import("builtins");
    exec("import gc, threading, numpy\nfrom qvPython import qvDAQServer\n");
  }
  void TearDown() override {
    scope_ = py::dict();
    py::module_::import("gc").attr("collect")();
    SimServerFixture::TearDown();
    home_.reset();
  }

  void exec(const std::string& code) { py::exec(code, scope_); }
  py::object eval(const std::string& expression) { return py::eval(expression, scope_); }
  int sessionsOnServer() { return static_cast<int>(control({{"cmd", "sessions"}})["sessions"].as_array().size()); }

  py::dict scope_;

 private:
  std::unique_ptr<test::ScopedEnv> home_;
};

/// A module method, called by a Python thread, and what it must give when its session's Python object went
/// while it waited for the session.
struct ModuleCall {
  const char* code;
  const char* result;  // repr() of the outcome
};

const ModuleCall kCalls[] = {
    {"m.execute()", "None"},
    {"m.trigger()", "None"},
    {"m.finished()", "True"},
    {"m.finish()", "None"},
    {"float(m.progress()[0])", "0.0"},
    {"sorted(m.read(flat=True))[0]", "'/averaging/sample'"},
    {"list(m.get('start', flat=True))", "['/start']"},
    {"m.getInt('count')", "0"},
    {"m.getDouble('start')", "10.0"},
    {"m.getString('name')", "'test'"},
    {"m.subscribe('/dev1234/demods/0/sample')", "None"},
    {"m.unsubscribe('/dev1234/demods/0/sample')", "None"},
    // The test module has no save parameters: the module itself says so.
    {"m.save('lifetimes')",
     "raised RuntimeError('The testModule module does not save: it has no save parameters. Nothing was saved.')"},
    {"m.help('name')", "None"},
    {"m.set('start', 2.5)", "None"},
    {"m.set('samples', numpy.arange(2_000_000, dtype=numpy.uint16))", "None"},
    {"m.set([['start', 3.5], ['count', 2]])", "None"},
    {"m.listNodes('start')", "['start']"},
    {"len(m.listNodesJSON('start')) > 0", "True"},
    {"m.clear()", "None"},
};

TEST_F(ModuleCallLifetimeTest, ACallWaitingInTheSessionKeepsItWhenItsPythonObjectGoes) {
  for (const ModuleCall& call : kCalls) {
    SCOPED_TRACE(call.code);
    exec("d = qvDAQServer('127.0.0.1', " + std::to_string(port_) + ", 6)\nm = d.testModule()\nout = []\n");
    auto& session = scope_["d"].cast<python::PyDaqServer&>();
    session.setTurnWait(countedTurnWait);
    const int waitersBefore = turnWaiters.load();
    {
      // The session is this thread's until the Python object has gone: the call waits inside it.
      const std::unique_lock<std::recursive_mutex> turn = session.holdTurn();
      exec(std::string("def call():\n"
                       "    try:\n"
                       "        out.append(repr(") +
           call.code +
           "))\n"
           "    except Exception as e:\n"
           "        out.append('raised ' + repr(e))\n"
           "t = threading.Thread(target=call)\nt.start()\n");
      {
        const py::gil_scoped_release released;
        ASSERT_TRUE(testing::eventually([&] { return turnWaiters.load() > waitersBefore; }));
      }
      exec("del d\ngc.collect()\n");
    }
    exec("t.join()\n");
    EXPECT_EQ(eval("out").cast<std::vector<std::string>>(), std::vector<std::string>{call.result});
    // The call was the session's last user: the session ended with it, and its connections with it.
    exec("del m\ngc.collect()\n");
    {
      const py::gil_scoped_release released;
      EXPECT_TRUE(testing::eventually([&] { return sessionsOnServer() == 0; }));
    }
  }
}

}  // namespace
}  // namespace vexal
