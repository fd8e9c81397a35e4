// The import-time interpreter check, the module's attributes and the translation of library exceptions.
#include <gtest/gtest.h>

#include <pybind11/eval.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/utilities/VersionInfo.h"
#include "modules/framework/support/TestModule.h"
#include "modules/kinds/ModuleKinds.h"
#include "python/InterpreterVersion.h"
#include "python/PyModuleFactories.h"
#include "python/support/PythonFixture.h"
#include "session/ClientName.h"
#include "support/ThrownText.h"

namespace vexal::testing {
namespace {

using python::interpreterVersionMismatch;

TEST(InterpreterVersion, MajorMinorMustMatchAndEndThere) {
  EXPECT_FALSE(interpreterVersionMismatch("3.7", "3.7.4 (default, Jul  9 2019, 16:32:37)"));
  EXPECT_FALSE(interpreterVersionMismatch("3.7", "3.7.12"));
  EXPECT_FALSE(interpreterVersionMismatch("3.11", "3.11.2 (main, Mar 13 2023) [GCC 12.2.0]"));
  EXPECT_EQ(interpreterVersionMismatch("3.7", "3.70.0"),
            "Python version mismatch: module was compiled for Python 3.7, but the interpreter version is "
            "incompatible: 3.70.0.");
  EXPECT_EQ(interpreterVersionMismatch("3.7", "3.6.8 (default)"),
            "Python version mismatch: module was compiled for Python 3.7, but the interpreter version is "
            "incompatible: 3.6.8 (default).");
  EXPECT_TRUE(interpreterVersionMismatch("3.11", "3.1"));
  EXPECT_TRUE(interpreterVersionMismatch("3.11", "3.110"));
}

class ModuleEntry : public PythonTest {
 protected:
  // Calls `thrower` from Python and answers "<exception type>: <message>" as Python saw it.
  static std::string raisedInPython(std::function<void()> thrower) {
    py::dict scope;
    scope["f"] = py::cpp_function(std::move(thrower));
    py::exec(R"(
try:
    f()
    seen = 'nothing'
except Exception as e:
    seen = type(e).__name__ + ': ' + str(e)
)",
             scope);
    return scope["seen"].cast<std::string>();
  }
};

TEST_F(ModuleEntry, AttributesOfTheModule) {
  py::module_ m = py::module_::import("qvPython");
  EXPECT_EQ(m.attr("__doc__").cast<std::string>(), "Tessaline Quorvel Python API Driver.");
  // Two-digit year and month, then the revision number.
  const auto version = m.attr("__version__").cast<std::string>();
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_EQ(version.find('.'), 2u) << version;
  EXPECT_EQ(version.find('.', 3), 5u) << version;
  EXPECT_EQ(version.rfind(std::to_string(currentVersionInfo().revision)), 6u) << version;
  const auto hash = m.attr("__commit_hash__").cast<std::string>();
  EXPECT_EQ(hash.size(), 40u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
}

TEST_F(ModuleEntry, ImportNamesThePythonClientFirst) {
  // The import ran first in this process, so a later C connect cannot change the name.
  setClientName("C");
  EXPECT_EQ(getClientName(), "Python");
}

TEST_F(ModuleEntry, LibraryExceptionsReachPythonWithTheirMessage) {
  EXPECT_EQ(raisedInPython([] { VEXAL_THROW(QVAPISampleLoss("/dev1/demods/0/sample")); }),
            "EOFError: " + std::string(QVAPISampleLoss("/dev1/demods/0/sample").what()));
  EXPECT_EQ(raisedInPython([] { VEXAL_THROW(ApiTimeoutException()); }),
            "RuntimeError: " + std::string(ApiTimeoutException().what()));
  EXPECT_EQ(raisedInPython([] { VEXAL_THROW(QVTypeMismatchException("Unknown vector element type 9")); }),
            "RuntimeError: Unknown vector element type 9");
  // Anything else keeps pybind11's own translation.
  EXPECT_EQ(raisedInPython([] { throw std::out_of_range("stoul argument out of range"); }),
            "IndexError: stoul argument out of range");
}

TEST_F(ModuleEntry, AModuleKindWhosePythonClassIsNotDefinedFailsTheImport) {
  py::module_::import("qvPython");  // defines the module classes
  const py::object server = py::eval("type('Server', (), {})");
  // The import defines the factories of every kind; a fault there leaves as ImportError.
  EXPECT_EQ(test::thrownText<std::logic_error>(
                [&] { python::defineModuleFactories(server, {moduleKindOf<test::TestModule>("TestModuleClass")}); }),
            "The module kind testModule names the Python class TestModuleClass, which qvPython does not define.");
  EXPECT_FALSE(py::hasattr(server, "testModule"));
  // A kind without a class has no factory; one that names a class of qvPython gets one.
  python::defineModuleFactories(server, {moduleKindOf<test::TestModule>(nullptr)});
  EXPECT_FALSE(py::hasattr(server, "testModule"));
  python::defineModuleFactories(server, {moduleKindOf<test::TestModule>("ScopeModule")});
  EXPECT_TRUE(py::hasattr(server, "testModule"));
}

}  // namespace
}  // namespace vexal::testing
