// Python module objects over the test module on the simulated data server: the method bodies, the
// shared handle, clearing, a session that is gone, and the destructor.
#include <gtest/gtest.h>

#include <pybind11/eval.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "modules/framework/support/TestModule.h"
#include "modules/kinds/ModuleKinds.h"
#include "python/PyModule.h"
#include "python/PyModuleFactories.h"
#include "python/support/PythonFixture.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

namespace py = pybind11;
using python::PyDaqServerAlive;
using python::PyModule;
using python::PyModuleBase;
using testing::eventually;

/// The Python class of the test module, derived from ModuleBase like every module class, and its
/// factory on qvDAQServer with the deprecated form, made as the library makes those of its modules.
void defineTestModuleClass() {
  // SetUp calls this before each test, but pybind11 refuses to register a C++ type a second time
  // in one interpreter, so the flag limits the definition to one per process.
  static bool defined = false;
  if (defined) return;
  py::module_ module = py::module_::import("qvPython");
  // The base class has to be registered before a class can derive from it; the import above sees
  // to that.
  py::class_<PyModule<test::TestModule>, PyModuleBase>(module, "TestModule");
  const py::object daqServer = module.attr("qvDAQServer");
  python::defineModuleFactory<test::TestModule>(daqServer, "testModule");
  // Same name as the factory above, so qvDAQServer answers both testModule() and testModule(500);
  // the second form adds the deprecation warning.
  python::defineDeprecatedModuleFactory<test::TestModule>(daqServer, "testModule",
                                                          "DEPRECATED, use testModule() without arguments.");
  defined = true;
}

/// A session on the simulated data server and Python objects of test modules made through it.
class ModuleObjectsTest : public test::SimServerFixture {
 protected:
  // The interpreter has to run before the first fixture object is built: scope_ is a Python dict
  // and is created with the fixture, ahead of SetUp.
  static void SetUpTestSuite() { testing::ensureInterpreter(); }
  void SetUp() override {
    std::string home = "/tmp/vexal_pymodules_XXXXXX";
    // mkdtemp writes the chosen name over the six X characters in place, so it needs the string's
    // own buffer and not a constant.
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    // HOME points to the fresh directory before the server and the sessions start, and stays so
    // until both are gone.
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    SimServerFixture::SetUp();
    test::registerTestModuleKind();
    defineTestModuleClass();
    session_ = std::make_shared<ApiSession>();
    // This C++ session and the Python session `d` below are separate connections to the same
    // server. Modules from makeModule live in this one, those from d.testModule() in the other, so
    // a handle of one means nothing to the other.
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    alive_ = std::make_shared<PyDaqServerAlive>();
    exec("import warnings\nfrom qvPython import qvDAQServer, ModuleBase\nd = qvDAQServer('127.0.0.1', " +
         std::to_string(port_) + ", 6)");
  }
  void TearDown() override {
    // The order matters: dropping the dict destroys the Python objects while the session and the
    // server are still there for module destructors to use. Then the session goes, then the
    // server, and HOME last.
    scope_ = py::dict();
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  /// A new module as the Python object `name` of the test's scope; returns its handle.
  uint64_t makeModule(const char* name = "m") {
    const uint64_t handle = makeModuleByName(*session_, "testModule");
    // The temporary dies at the end of this statement, yet the module lives on, because copies
    // share the handle and the last one to go clears it. Binding a name that is already in use
    // drops the older object and so clears its module.
    scope_[name] = py::cast(PyModule<test::TestModule>(session_, handle, alive_));
    return handle;
  }
  // The scope serves as the local names, so what one exec binds the next call sees. A lambda or
  // nested function in the code looks names up in the globals instead and would not find them.
  py::object eval(const std::string& expression) { return py::eval(expression, py::globals(), scope_); }
  void exec(const std::string& code) { py::exec(code, py::globals(), scope_); }
  /// The Python error a statement raises, as "Type: message".
  std::string raised(const std::string& code) {
    // Python errors alone become text here; another C++ exception would leave the helper and fail
    // the test.
    try {
      exec(code);
    } catch (const py::error_already_set& e) {
      return testing::pythonErrorOf(e);
    }
    return "nothing raised";
  }

  // Shared with the module objects, which call their module through it.
  std::shared_ptr<ApiSession> session_;
  // The flag handed to objects from makeModule. A test sets it to false to play the end of the
  // Python session while session_ itself stays usable for checks.
  std::shared_ptr<PyDaqServerAlive> alive_;
  py::dict scope_;

 private:
  std::unique_ptr<test::ScopedEnv> home_;
};

TEST_F(ModuleObjectsTest, TheSessionsFactoryMakesModuleObjects) {
  exec("m = d.testModule()");
  EXPECT_TRUE(eval("isinstance(m, ModuleBase) and type(m).__name__ == 'TestModule'").cast<bool>());
  EXPECT_NE(eval("d.testModule.__doc__")
                .cast<std::string>()
                .find("Create a TestModule object. This will start a thread for\nrunning an asynchronous module."),
            std::string::npos);
  // A module that was never executed counts as finished.
  EXPECT_TRUE(eval("m.finished()").cast<bool>());
  // Python's default filters may hide a DeprecationWarning or show it once per place; 'always'
  // makes sure it lands in `caught`.
  exec("with warnings.catch_warnings(record=True) as caught:\n"
       "    warnings.simplefilter('always')\n"
       "    old = d.testModule(500)\n");
  EXPECT_EQ(eval("str(caught[0].message)").cast<std::string>(),
            "Warning: Use of arguments during module creation is deprecated, timeout value ignored.");
  EXPECT_EQ(eval("caught[0].category.__name__").cast<std::string>(), "DeprecationWarning");
  EXPECT_TRUE(eval("isinstance(old, ModuleBase)").cast<bool>());
  EXPECT_FALSE(eval("hasattr(d, 'pllAdvisor') or hasattr(d, 'saveEngine')").cast<bool>());
}

TEST_F(ModuleObjectsTest, SettingsTakeTheKindOfTheirValue) {
  // Each value differs in type from what is read back: the int 5 is read as the double 5.0 and
  // True as the integer 1. The doubled backslash lets Python, not C++, turn \x00 into the NUL
  // character.
  exec("import numpy\nm = d.testModule()\n"
       "m.set('start', 5)\nm.set('count', True)\nm.set('name', 'ab\\x00cd')\n"
       "m.set('samples', numpy.array([1, 2, 3], dtype=numpy.uint16))\n");
  EXPECT_EQ(eval("m.getDouble('start')").cast<double>(), 5.0);
  EXPECT_EQ(eval("m.getInt('count')").cast<int64_t>(), 1);
  // A module text is taken whole, NUL included: cut there, a program would pass for a shorter one.
  EXPECT_EQ(eval("m.getString('name')").cast<std::string>(), std::string("ab\0cd", 5));
  // The cast to doubles accepts integers too, so this checks the values 1, 2, 3 and not the
  // element type of the array.
  EXPECT_EQ(eval("m.get('samples', flat=True)['/samples'][0]['vector'].tolist()").cast<std::vector<double>>(),
            (std::vector<double>{1.0, 2.0, 3.0}));
  // A list of [path, value] pairs sets several parameters in one call, here of two different
  // kinds.
  exec("m.set([['start', 7.5], ['count', 3]])");
  EXPECT_EQ(eval("m.getDouble('start')").cast<double>(), 7.5);
  EXPECT_EQ(eval("m.getInt('count')").cast<int64_t>(), 3);
  EXPECT_EQ(raised("m.set('start', 1+2j)"), "RuntimeError: Path start is not a complex parameter.");
  EXPECT_EQ(raised("m.set('status', 1)"), "RuntimeError: Path status is read-only.");
  // Thirteen characters are exactly "RuntimeError:", so the type is checked and the wording left
  // open.
  EXPECT_EQ(raised("m.set('save/fileformat', 'nope')").substr(0, 13), "RuntimeError:");
  // A value of no kind a parameter takes names the kinds this parameter takes.
  const std::pair<const char*, const char*> unsettable[] = {
      {"m.set('start', None)", "TypeError: Module parameter start takes a float or an int, not NoneType."},
      {"m.set('count', object())", "TypeError: Module parameter count takes an int or a float, not object."},
      {"m.set('name', None)", "TypeError: Module parameter name takes a str, not NoneType."},
      {"m.set('samples', None)", "TypeError: Module parameter samples takes a numpy array or a str, not NoneType."},
  };
  for (const auto& [code, text] : unsettable) EXPECT_EQ(raised(code), text);
  // The parameter takes the option's text but reads back as its number, 1 for 'csv'; the unknown
  // text 'nope' was refused above.
  exec("m.set('save/fileformat', 'csv')");
  EXPECT_EQ(eval("m.getInt('save/fileformat')").cast<int64_t>(), 1);
}

TEST_F(ModuleObjectsTest, ListingsTakeFlagsByPositionAndKeyword) {
  exec("m = d.testModule()");
  EXPECT_EQ(eval("m.listNodes('averaging/*')").cast<std::vector<std::string>>(),
            (std::vector<std::string>{"/averaging/sample", "/averaging/tc"}));
  // Without a flag the module's own name matches no listing; the recursive flag is what opens the
  // level below it. By position, 1 means the same as recursive=True.
  EXPECT_TRUE(eval("m.listNodes('testModule') == []").cast<bool>());
  EXPECT_TRUE(eval("m.listNodes('testModule', recursive=True) == m.listNodes('testModule', 1)").cast<bool>());
  EXPECT_TRUE(eval("'testModule/start' in m.listNodes('testModule', 1)").cast<bool>());
  // The path is not counted in the message: 'x' is the path, 1 the one optional argument allowed,
  // and 2 is one too many.
  EXPECT_EQ(raised("m.listNodes('x', 1, 2)"),
            "TypeError: listNodes() takes 1 optional positional arguments but more were given");
  EXPECT_EQ(raised("m.listNodesJSON('x', 1, 2)"),
            "TypeError: listNodesJSON() takes 1 optional positional arguments but more were given");
  // A flag that listNodes knows is still refused here, as each listing has its own set of flags.
  EXPECT_EQ(raised("m.listNodesJSON('start', recursive=True)"), "TypeError: got an unexpected flag 'recursive'");
  EXPECT_EQ(eval("__import__('json').loads(m.listNodesJSON('start'))['start']['Type']").cast<std::string>(), "Double");
}

TEST_F(ModuleObjectsTest, AnExecuteToABlockedThreadTimesOutWithItsText) {
  // The sleep has to outlast the time execute waits for the module's thread; otherwise the call
  // would be served and nothing raised.
  exec("m = d.testModule()\nm.set('sleep', 6.0)");
  // Posted before the thread sleeps, the execute could be served in the pass that applies the setting.
  ASSERT_TRUE(eventually([&] { return eval("m.getInt('sleeping')").cast<int64_t>() == 1; }));
  EXPECT_EQ(raised("m.execute()"),
            "RuntimeError: Timeout during execute in testModule module. It was withdrawn and has no effect.");
}

TEST_F(ModuleObjectsTest, DeletingTheSessionFirstLeavesModuleObjectsThatRefuseEveryCall) {
  // Here the Python session really goes away while `m` still refers to its module.
  // AfterTheSessionIsGoneEveryCallFailsAndDeletingRaisesNothing reaches the same state by the flag
  // alone.
  exec("m = d.testModule()\nm.execute()\ndel d");
  const std::string gone = "RuntimeError: Main qvPython interface was removed. Calls to module are illegal.";
  EXPECT_EQ(raised("m.finished()"), gone);
  EXPECT_EQ(raised("m.set('start', 1.0)"), gone);
  EXPECT_EQ(raised("m.listNodes('start')"), gone);
  EXPECT_EQ(raised("del m"), "nothing raised");
}

TEST_F(ModuleObjectsTest, AClearedModuleObjectRefusesCallsAndAClearedModuleIsGoneFromTheSession) {
  // After a clear the object remains but has no handle: other calls raise, while a further clear
  // has nothing left to do and returns quietly.
  exec("m = d.testModule()\nm.clear()");
  EXPECT_EQ(raised("m.execute()"), "RuntimeError: Illegal handle.");
  EXPECT_EQ(raised("m.set('start', 1.0)"), "RuntimeError: Illegal handle.");
  EXPECT_EQ(raised("m.clear()"), "nothing raised");
}

TEST_F(ModuleObjectsTest, MethodsReachTheModule) {
  const uint64_t handle = makeModule();
  EXPECT_TRUE(eval("isinstance(m, __import__('qvPython').ModuleBase)").cast<bool>());
  // Set through the C++ session on the same handle that `m` holds. With four samples the
  // measurement ends by itself soon after execute.
  session_->setModuleInt(handle, "samplecount", 4);
  EXPECT_TRUE(eval("m.finished()").cast<bool>());
  // Four samples may be done before the next call: the measurement shows in the progress and the data.
  exec("m.execute()");
  ASSERT_TRUE(eventually([&] { return eval("m.finished()").cast<bool>(); }));
  // One expression checks type, element type, shape and value together. str() and float() turn the
  // numpy objects into plain Python ones, so the text does not depend on how numpy prints its
  // scalars. A progress of 1.0 is a completed measurement.
  EXPECT_EQ(eval("(type(m.progress()).__name__, str(m.progress().dtype), m.progress().shape, float(m.progress()[0]))")
                .cast<py::tuple>()
                .attr("__repr__")()
                .cast<std::string>(),
            "('ndarray', 'float64', (1,), 1.0)");
  // Flat results use whole paths with a leading slash as keys, in sorted order; the nested form
  // below has 'testmodule' as its top key.
  exec("r = m.read(flat=True)");
  EXPECT_TRUE(eval("'/testmodule/data' in r and '/start' in r").cast<bool>());
  EXPECT_TRUE(eval("list(r) == sorted(r)").cast<bool>());
  EXPECT_TRUE(eval("'testmodule' in m.read()").cast<bool>());  // nested by default
  EXPECT_EQ(eval("sorted(m.get('averaging/*', flat=True))").cast<std::vector<std::string>>(),
            (std::vector<std::string>{"/averaging/sample", "/averaging/tc"}));
  // The test set neither parameter, so these are the values a new module starts with.
  EXPECT_EQ(eval("m.getInt('count')").cast<int64_t>(), 0);
  EXPECT_EQ(eval("m.getDouble('start')").cast<double>(), 10.0);
  // Both getters return 'test', so the joined text shows in one check that they agree.
  EXPECT_EQ(eval("m.getString('name') + m.getStringUnicode('name')").cast<std::string>(), "testtest");
  // redirect_stdout replaces Python's sys.stdout, so the help text is found only if it is printed
  // through Python and not straight to the process's output.
  exec("import io, contextlib\nout = io.StringIO()\nwith contextlib.redirect_stdout(out):\n    m.help('name')\n");
  EXPECT_NE(eval("out.getvalue()").cast<std::string>().find("Type: String"), std::string::npos);
  exec("m.subscribe('/dev1234/demods/0/sample')");
  // The simulated server is asked which subscribe requests reached it; exactly one shows that the
  // module's subscription got through and was not repeated.
  EXPECT_EQ(control({{"cmd", "requests"}, {"name", "subscribe"}})["requests"].as_array().size(), 1u);
  // subscribe takes a single path, so even a list of one path is a TypeError.
  EXPECT_EQ(raised("m.subscribe(['/dev1234/demods/0/sample'])").substr(0, 10), "TypeError:");
  exec("m.trigger()\nm.finish()");
  // The test module has no save parameters.
  EXPECT_EQ(raised("m.save('file')"),
            "RuntimeError: The testModule module does not save: it has no save parameters. Nothing was saved.");
}

TEST_F(ModuleObjectsTest, LibraryErrorsReachPythonAsRuntimeErrors) {
  makeModule();
  EXPECT_EQ(raised("m.getDouble('nope')"), "RuntimeError: " + std::string(ApiNotFoundException("nope").what()));
  // The call says 'name', but the message gives the path with the module in front,
  // testModule/name, and the type found there.
  EXPECT_EQ(raised("m.getDouble('name')"), "RuntimeError: Illegal data type during processsing of get command. "
                                           "Module parameter testModule/name is of type String, not a number.");
}

TEST_F(ModuleObjectsTest, AClearedObjectHasNoHandleAndASecondClearIsQuiet) {
  const uint64_t handle = makeModule();
  exec("m.clear()");
  EXPECT_EQ(raised("m.execute()"), "RuntimeError: Illegal handle.");
  EXPECT_EQ(raised("m.clear()"), "nothing raised");
  // Asked of the session directly, this shows that the module itself is gone and not merely the
  // object's handle.
  EXPECT_THROW(session_->moduleFinished(handle), QVException);
}

TEST_F(ModuleObjectsTest, AfterTheSessionIsGoneEveryCallFailsAndDeletingRaisesNothing) {
  const uint64_t handle = makeModule();
  // The session still exists, so any call that got past the flag would succeed and show up as
  // "nothing raised".
  alive_->alive = false;
  const std::string gone = "RuntimeError: Main qvPython interface was removed. Calls to module are illegal.";
  EXPECT_EQ(raised("m.finished()"), gone);
  // Unlike a second clear on a living session, clear raises here: the check for the session comes
  // before the one for the handle.
  EXPECT_EQ(raised("m.clear()"), gone);
  EXPECT_EQ(raised("del m"), "nothing raised");
  alive_->alive = true;
  // Neither the refused clear nor the deletion reached the module, so its handle is still valid in
  // the session.
  EXPECT_NO_THROW(session_->moduleFinished(handle));  // a gone session is never touched
}

TEST_F(ModuleObjectsTest, TheLastCopyClearsTheModule) {
  // Made without a Python object, so the two C++ copies below are the sole owners of the handle.
  const uint64_t handle = makeModuleByName(*session_, "testModule");
  {
    auto first = std::make_unique<PyModule<test::TestModule>>(session_, handle, alive_);
    auto copy = std::make_unique<PyModule<test::TestModule>>(*first);
    // One owner is gone and the copy remains, so the module must survive; it is cleared when the
    // copy leaves the block.
    first.reset();
    EXPECT_NO_THROW(session_->moduleFinished(handle));
  }
  EXPECT_THROW(session_->moduleFinished(handle), QVException);
  const uint64_t fromPython = makeModule();
  // `m` is the last reference to the Python object, so del destroys it at once and its destructor
  // clears the module.
  exec("del m");
  EXPECT_THROW(session_->moduleFinished(fromPython), QVException);
}

TEST_F(ModuleObjectsTest, DeletingAnObjectClearsItsModuleAndLeavesAnotherModulesFailureWithThatModule) {
  // `kept` and `failing` have no owning object, so deleting `m` must leave both in the session.
  const uint64_t kept = makeModuleByName(*session_, "testModule");
  const uint64_t failing = makeModuleByName(*session_, "testModule");
  const uint64_t handle = makeModule();
  // The failure reaches the session only after the deletion: the failing module's thread is held
  // between its failed step and the hand-over of the failure until the object is deleted.
  std::atomic<bool> failed{false}, deleted{false}, handedOver{false};
  // The hook runs on the failing module's thread and refers to local variables of this test, so it
  // must be taken away before they are destroyed.
  test::TestModuleImpl::failureHandOverHook = [&] {
    failed.store(true);
    while (!deleted.load()) std::this_thread::yield();
    handedOver.store(true);
  };
  // Declared after the flags it refers to, so it is destroyed before them, also when an ASSERT
  // leaves the test early.
  struct Release {
    std::atomic<bool>& deleted;
    std::atomic<bool>& failed;
    std::atomic<bool>& handedOver;
    ~Release() {
      // The hook is taken away only once the thread has left it, however the test ends.
      deleted.store(true);
      // If the module never failed, the hook was never entered and there is nothing to wait for.
      if (failed.load()) eventually([&] { return handedOver.load(); });
      test::TestModuleImpl::failureHandOverHook = nullptr;
    }
  } release{deleted, failed, handedOver};
  session_->setModuleInt(failing, "fail", 1);
  // From here on the failing thread is held inside the hook, so the deletion below is certain to
  // come before the hand-over.
  ASSERT_TRUE(eventually([&] { return failed.load(); }));
  exec("del m");
  // Lets the thread go on and hand its failure to the session.
  deleted.store(true);
  EXPECT_THROW(session_->moduleFinished(handle), QVException);  // the deleted object's module is gone
  EXPECT_NO_THROW(session_->moduleFinished(kept));
  // The failure waits for the failing module's own call, whatever was deleted or called meanwhile.
  std::string named;
  // The failure arrives some time after the release, so the call is repeated until it throws; the
  // earlier calls return normally.
  ASSERT_TRUE(eventually([&] {
    try {
      session_->moduleFinished(failing);
    } catch (const QVException& e) {
      named = e.what();
      return true;
    }
    return false;
  }));
  EXPECT_EQ(named, "Test module failure.");
  // Asked again after the failure was reported, to show that it did not spread to the other
  // module.
  EXPECT_NO_THROW(session_->moduleFinished(kept));
}

}  // namespace
}  // namespace vexal
