// The client side of the text handshake: banner patterns and request lines.
#include "connection/binmsg/ClientHandshake.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

using session_protocol::parseServerBanner;

TEST(ServerBanner, PatternsAndVersions) {
  auto current = parseServerBanner("qvDataServer V22.02 revision 220226577, notice\r");
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->legacy);
  // The revision's decimal digits split as 22 | 02 | 26577, giving major, minor and build; the
  // text after the number does not stop the match.
  EXPECT_EQ(current->version, VersionInfo(22, 2, 26577));
  auto legacy = parseServerBanner("qvServer V14.02 revision 43100");
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->legacy);
  // The result follows the revision, not the V14.02 beside it: 43100 has no digits above the build
  // part, so major and minor are 0.
  EXPECT_EQ(legacy->version, VersionInfo(0, 0, 43100));
  // 2^32 is one past what 32 bits hold: the banner still matches, but its version falls back to
  // the default.
  EXPECT_EQ(parseServerBanner("qvDataServer V22.02 revision 4294967296")->version, VersionInfo());
  EXPECT_EQ(parseServerBanner("qvDataServer V22.02 revision 4294967295")->version,
            VersionInfo::fromRevisionNumber(4294967295u));
  // The pattern must match from the banner's first character.
  EXPECT_FALSE(parseServerBanner("xqvDataServer V22.02 revision 1"));
  EXPECT_FALSE(parseServerBanner("qvDataServer V22 revision 1"));
}

TEST(ClientRequestLine, CarriesThePackedClientVersion) {
  // 369256401 is 0x160267D1: 22 in the top byte, 2 in the next, 26577 in the low 16 bits.
  EXPECT_EQ(session_protocol::clientRequestLine(6), "proto bin v4 r369256401\n");
  EXPECT_EQ(session_protocol::clientRequestLine(4), "proto bin v4 r369256401\n");
  EXPECT_EQ(session_protocol::clientRequestLine(1), "proto bin r369256401\n");
  EXPECT_EQ(session_protocol::clientRequestLine(0), "proto bin r369256401\n");
  EXPECT_EQ(session_protocol::legacyClientRequestLine(0), "proto bin 0\n");
  EXPECT_EQ(session_protocol::legacyClientRequestLine(1), "proto bin\n");
}

}  // namespace
}  // namespace vexal
