// Device node templates and start codes of the multi-device synchronisation ("$device$" is the device id).
#pragma once

#include <cstdint>

namespace vexal::detail {

namespace nodes {

// Clock and time of every family
inline constexpr const char* kExtClk = "/$device$/system/extclk";
inline constexpr const char* kStatusTime = "/$device$/status/time";
inline constexpr const char* kTimebase = "/$device$/system/properties/timebase";
// ARVEL
inline constexpr const char* kSyncEnable = "/$device$/system/syncenable";
inline constexpr const char* kSyncTime = "/$device$/system/synctime";
inline constexpr const char* kSyncReset = "/$device$/system/syncreset";
// CIMRA
inline constexpr const char* kMdsEnable = "/$device$/raw/mds/enable";
inline constexpr const char* kMdsSource = "/$device$/raw/mds/source";
inline constexpr const char* kMdsDrive = "/$device$/raw/mds/drive";
inline constexpr const char* kEpsilonLow = "/$device$/raw/mds/epsilonlow";
inline constexpr const char* kEpsilonHigh = "/$device$/raw/mds/epsilonhigh";
inline constexpr const char* kSyncValid = "/$device$/raw/mds/syncvalid";
inline constexpr const char* kMdsTimestamp = "/$device$/raw/mds/timestamp";
inline constexpr const char* kDspReset = "/$device$/raw/mds/dspreset";
inline constexpr const char* kArmed = "/$device$/raw/mds/armed";
// The trailing 0 is a fixed part of the path; only the device id is filled in. For a revision text
// such as "1.3", parseBoardRevision gives major 1 and minor 3, which is older than the 1.4 that
// oldBoardWarning tests for.
inline constexpr const char* kBoardRevision = "/$device$/system/boardrevisions/0";
inline constexpr const char* kOscResetMask = "/$device$/raw/mds/oscresetmask";
inline constexpr const char* kOscReset = "/$device$/raw/mds/oscreset";
// The stepped protocol (BRALO and DORVIK)
inline constexpr const char* kStart = "/$device$/raw/mds/start";
// The value is a set of bits, not a code. readReadyFlags looks at the low 8 bits for the asked-for
// ones, so 260 (256 + 4) still counts as kReadyDone.
inline constexpr const char* kReady = "/$device$/raw/mds/ready";
inline constexpr const char* kIndex = "/$device$/raw/mds/index";
inline constexpr const char* kMeasure = "/$device$/raw/mds/measure";
inline constexpr const char* kTrigDelay = "/$device$/raw/mds/trigdelay";
// DORVIK
inline constexpr const char* kReferenceClockStatus = "/$device$/system/clocks/referenceclock/status";
inline constexpr const char* kReferenceClockSource = "/$device$/system/clocks/referenceclock/source";
// Lies below raw/system/mds, not raw/mds like the stepped protocol's nodes, so the two cannot be
// built from one common prefix.
inline constexpr const char* kMdsMode = "/$device$/raw/system/mds/mode";
inline constexpr const char* kTrigger = "/$device$/raw/mds/trigger";
// Same branch as kMdsMode but spelled in upper case, so a case-sensitive comparison with a
// lower-case path fails.
inline constexpr const char* kSystemTimestamp = "/$device$/RAW/SYSTEM/MDS/TIMESTAMP";

}  // namespace nodes

// Start codes written to "/$device$/raw/mds/start"
inline constexpr int64_t kCodeStop = 0;
// Codes are plain numbers and must not be combined as bits: 3 is a code of its own, not 2 with an
// extra flag. The values 1, 4 and 16 have no constant here.
inline constexpr int64_t kCodeDelayCalibration = 2;
inline constexpr int64_t kCodeDelayMeasurement = 3;
// Where a phase has separate codes for the master and the other devices, the master's is the lower
// of two neighbours: 5 and 6 here, 11 and 12, 13 and 14.
inline constexpr int64_t kCodeClockPhaseMaster = 5;
inline constexpr int64_t kCodeClockPhaseOthers = 6;
inline constexpr int64_t kCodeTimestampsDone = 7;
inline constexpr int64_t kCodeTimestampSeeded = 8;
inline constexpr int64_t kCodeMonitoring = 9;
inline constexpr int64_t kCodePrepareTimestamps = 10;
inline constexpr int64_t kCodeArmMaster = 11;
inline constexpr int64_t kCodeArmOthers = 12;
inline constexpr int64_t kCodeLinkMaster = 13;
inline constexpr int64_t kCodeLinkOthers = 14;
inline constexpr int64_t kCodeLinkPulse = 15;
inline constexpr int64_t kCodeDiscovery = 17;
inline constexpr int64_t kCodeLinkFailed = 18;

/// Ready flag bits: the phase is done, the device reports an error.
inline constexpr uint32_t kReadyDone = 4;
// Independent of kReadyDone: a value of 12 (4 + 8) carries both bits, so finding the done bit does
// not rule out an error.
inline constexpr uint32_t kReadyError = 8;

}  // namespace vexal::detail
