// Test support: a binary connection to a peer that only streams, and its factory.
#pragma once

#include <memory>
#include <string>

#include "connection/binmsg/BinmsgConnection.h"

namespace vexal::test {

/// A binary connection whose time bases are known without asking: the peer streams only.
class StreamOnlyConnection : public BinmsgConnection {
 public:
  double getDoubleData(const std::string&) override { return 1 / 60e6; }
  std::optional<double> lookUpDouble(const std::string&, uint32_t) override { return 1 / 60e6; }
};

class StreamOnlyFactory : public ClientConnectionFactory {
 public:
  std::unique_ptr<ClientConnection> create() const override { return std::make_unique<StreamOnlyConnection>(); }
};

}  // namespace vexal::test
