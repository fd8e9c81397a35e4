// Test support: NodeProps over a document given as text, with the console log captured.
#pragma once

#include "nodeprops/NodeProps.h"
#include "support/LoggingFixture.h"

#include <memory>
#include <string>

namespace vexal::testing {

/// Logging to the captured console at trace level, and NodeProps made from inline documents.
class NodePropsFixture : public logging::testing::LoggingFixture {
 protected:
  void SetUp() override {
    LoggingFixture::SetUp();
    ASSERT_TRUE(logging::startLogging("nodeprops", "", false));
    logging::setConsoleLogLevel(logging::Severity::trace);
  }

  /// A NodeProps reading `document` (no file of the context's name exists in the test's folder).
  std::unique_ptr<NodeProps> load(const std::string& document, SimplePropertyPredicate predicate = {}) {
    documents_.push_back(std::make_unique<std::string>(document));
    const std::string& text = *documents_.back();
    auto context = std::make_shared<GenericNodePropsContext>(
        "no-such-NodeProps.xml", text.data(), text.size(), GenericNodePropsContext::PathMapper{}, std::move(predicate));
    return std::make_unique<NodeProps>(context);
  }

  /// A whole document around the given rules, with the default rule of the built-in documents.
  static std::string document(const std::string& rules) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<nodeProps xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="node_props.xsd">
<defaultNodeRule match=".*"><desc lang="en">[empty]</desc><unit lang="en" unit="false"></unit></defaultNodeRule>
)" + rules +
           "</nodeProps>";
  }

  /// Number of console lines that contain the text.
  int countLogLines(const std::string& text) const {
    int count = 0;
    for (const std::string& line : lines(console_->text())) {
      count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

 private:
  std::vector<std::unique_ptr<std::string>> documents_;
};

}  // namespace vexal::testing
