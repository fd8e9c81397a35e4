// What a caller's setting that is not a finite number does to the double and double-vector parameters
// of every module kind: a NaN is refused and the value stays, an infinity ends inside a double
// parameter's limits; a vector, which has no limits, takes neither.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/saving/support/SavingTestModule.h"
#include "nodes/qvData.h"
#include "nodes/records/CoreVectorData.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

class DoubleSettingsTest : public test::ModuleSessionFixture {
 protected:
  /// The library's module kinds; the kinds tests add have parameters that sleep or fail on purpose.
  static std::vector<std::string> libraryKinds() {
    std::vector<std::string> names;
    for (const ModuleKind& kind : moduleKinds()) {
      const std::string name = kind.name();
      if (name != test::TestModule::moduleName() && name != test::SavingTestModule::moduleName()) names.push_back(name);
    }
    return names;
  }

  /// The settable parameters of a module whose listing gives them the type (module name first).
  std::vector<std::string> settable(uint64_t handle, const std::string& module, const std::string& type) {
    std::vector<std::string> paths;
    const boost::json::value listing =
        boost::json::parse(session_->listModuleNodesJSON(handle, module, QV_LIST_NODES_RECURSIVE));
    for (const auto& [path, node] : listing.as_object()) {
      const boost::json::object& properties = node.as_object();
      if (properties.at("Type").as_string() == type && properties.at("Properties").as_string() == "Read, Write")
        paths.emplace_back(path);
    }
    return paths;
  }
  std::vector<std::string> settableDoubles(uint64_t handle, const std::string& module) {
    return settable(handle, module, "Double");
  }

  /// The bytes of a vector parameter's value.
  std::vector<uint8_t> vectorBytes(uint64_t handle, const std::string& path) {
    const CoreNodeTree tree = session_->getModuleTree(handle, path);
    const auto* node = tree.empty() ? nullptr : dynamic_cast<const qvData<CoreVectorData>*>(tree.begin()->second.get());
    if (node == nullptr) ADD_FAILURE() << path << " holds no vector";
    return node == nullptr ? std::vector<uint8_t>{} : *node->lastValue().data();
  }

  /// Whether two values are the same, NaN included.
  static bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
};

TEST_F(DoubleSettingsTest, ANaNIsRefusedAtTheNextCallAndTheValueStays) {
  size_t checked = 0;
  for (const std::string& module : libraryKinds()) {
    const uint64_t handle = makeModuleByName(*session_, module);
    for (const std::string& path : settableDoubles(handle, module)) {
      SCOPED_TRACE(path);
      const double before = session_->getModuleDouble(handle, path);
      session_->setModuleDouble(handle, path, std::numeric_limits<double>::quiet_NaN());
      EXPECT_EQ(test::thrownText<QVAPIException>([&] { session_->getModuleDouble(handle, path); }),
                "Module parameter " + path + " must be a number.");
      EXPECT_TRUE(same(session_->getModuleDouble(handle, path), before)) << before;
      ++checked;
    }
    session_->clearModule(handle);
  }
  // Nearly a hundred; a listing that lost the parameters' types would check none.
  EXPECT_GT(checked, 50u);
}

TEST_F(DoubleSettingsTest, AnInfinityEndsAsAFiniteValueInsideTheLimits) {
  for (const std::string& module : libraryKinds()) {
    const uint64_t handle = makeModuleByName(*session_, module);
    for (const std::string& path : settableDoubles(handle, module)) {
      for (const double infinity :
           {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(path + " " + std::to_string(infinity));
        session_->setModuleDouble(handle, path, infinity);
        // A reaction may refuse what the clamped value makes of the other settings; that is no infinity.
        double stored = 0.0;
        try {
          stored = session_->getModuleDouble(handle, path);
        } catch (const QVException&) {
          stored = session_->getModuleDouble(handle, path);
        }
        EXPECT_TRUE(std::isfinite(stored)) << stored;
      }
    }
    session_->clearModule(handle);
  }
}

TEST_F(DoubleSettingsTest, AVectorHoldingANaNOrAnInfinityIsRefusedAtTheNextCallAndTheValueStays) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> nanFirst{nan, 1.0, 2.0};
  const std::vector<double> infinityBetween{0.5, inf, 0.25};
  const std::vector<double> lowestLast{1.0, 2.0, 3.0, -inf};
  const std::vector<float> floatNaN{1.0f, std::numeric_limits<float>::quiet_NaN()};
  using Setting = std::function<void(uint64_t, const std::string&)>;
  const struct {
    const char* name;
    Setting set;
    const char* refusal;  // after "Module parameter <path>"
  } settings[] = {
      {"NaN first",
       [&](uint64_t h, const std::string& p) {
         session_->setModuleVector(h, p, nanFirst.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, nanFirst.size());
       },
       " must hold finite numbers only; element 0 is NaN or infinite."},
      {"an infinity between numbers",
       [&](uint64_t h, const std::string& p) {
         session_->setModuleVector(h, p, infinityBetween.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, infinityBetween.size());
       },
       " must hold finite numbers only; element 1 is NaN or infinite."},
      {"minus infinity last",
       [&](uint64_t h, const std::string& p) {
         session_->setModuleVector(h, p, lowestLast.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, lowestLast.size());
       },
       " must hold finite numbers only; element 3 is NaN or infinite."},
      {"a float NaN",
       [&](uint64_t h, const std::string& p) {
         session_->setModuleVector(h, p, floatNaN.data(), QV_VECTOR_ELEMENT_TYPE_FLOAT, floatNaN.size());
       },
       " must hold finite numbers only; element 1 is NaN or infinite."},
      // A number fills every element.
      {"a NaN to fill it", [&](uint64_t h, const std::string& p) { session_->setModuleDouble(h, p, nan); },
       " must hold finite numbers only."},
      {"an infinity to fill it", [&](uint64_t h, const std::string& p) { session_->setModuleDouble(h, p, inf); },
       " must hold finite numbers only."},
  };
  size_t checked = 0;
  for (const std::string& module : libraryKinds()) {
    const uint64_t handle = makeModuleByName(*session_, module);
    for (const std::string& path : settable(handle, module, "QVVectorData")) {
      const std::vector<uint8_t> before = vectorBytes(handle, path);
      for (const auto& setting : settings) {
        SCOPED_TRACE(path + ", " + setting.name);
        setting.set(handle, path);
        EXPECT_EQ(test::thrownText<QVAPIException>([&] { vectorBytes(handle, path); }),
                  "Module parameter " + path + setting.refusal);
        EXPECT_EQ(vectorBytes(handle, path), before);
      }
      ++checked;
    }
    session_->clearModule(handle);
  }
  // The precompensation advisor's coefficients and input wave; a listing without types would check none.
  EXPECT_GE(checked, 2u);
}

}  // namespace
}  // namespace vexal
