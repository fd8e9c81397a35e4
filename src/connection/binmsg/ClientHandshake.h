// The client side of the text handshake that precedes the binary protocol: banner patterns and request lines.
#pragma once

#include <optional>
#include <string>

#include "foundation/utilities/VersionInfo.h"

namespace vexal::session_protocol {

/// What a server's greeting line says about it.
struct ServerBanner {
  /// The legacy ARVEL-family banner ("qvServer ...") rather than the current one.
  bool legacy = false;
  /// Version from the banner's revision number; 0.0.0 when that number does not convert.
  VersionInfo version;
};

/// Matches the whole greeting line against the legacy, then the current pattern; none when neither matches.
std::optional<ServerBanner> parseServerBanner(const std::string& banner);

/// The line a client sends in answer to a current banner, for its API level ("proto bin v4 r<packed>\n").
const std::string& clientRequestLine(int apiLevel);
/// The line a client sends in answer to a legacy banner at level 0 or 1.
const std::string& legacyClientRequestLine(int apiLevel);

}  // namespace vexal::session_protocol
