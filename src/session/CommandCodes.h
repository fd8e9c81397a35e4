// Command codes of the command log (also its mask bits) and the numbers of its script styles.
#pragma once

#include <cstdint>

namespace vexal {

/// One code per kind of session command; a code is also the mask bit that enables it. The three
/// transaction codes share the mask bit of `LOG_TRANSACTION` (a code is gated by its highest bit).
enum CommandCode : uint32_t {
  LOG_NONE = 0x00000000,
  LOG_SET_DOUBLE = 0x00000001,
  LOG_SET_INT = 0x00000002,
  LOG_SET_BYTE = 0x00000004,
  LOG_SET_STRING = 0x00000008,
  LOG_SYNC_SET_DOUBLE = 0x00000010,
  LOG_SYNC_SET_INT = 0x00000020,
  LOG_SYNC_SET_BYTE = 0x00000040,
  LOG_SYNC_SET_STRING = 0x00000080,
  LOG_GET_DOUBLE = 0x00000100,
  LOG_GET_INT = 0x00000200,
  LOG_GET_BYTE = 0x00000400,
  LOG_GET_STRING = 0x00000800,
  LOG_GET_DEMOD = 0x00001000,
  LOG_GET_DIO = 0x00002000,
  LOG_GET_AUXIN = 0x00004000,
  LOG_GET_COMPLEX = 0x00008000,
  LOG_LISTNODES = 0x00010000,
  LOG_SUBSCRIBE = 0x00020000,
  LOG_UNSUBSCRIBE = 0x00040000,
  LOG_GET_AS_EVENT = 0x00080000,
  LOG_UPDATE = 0x00100000,
  LOG_POLL_EVENT = 0x00200000,
  LOG_POLL = 0x00400000,
  LOG_CONNECT_DEVICE = 0x00800000,
  LOG_DISCONNECT_DEVICE = 0x01000000,
  LOG_SYNC = 0x02000000,
  LOG_ECHO_DEVICE = 0x04000000,
  LOG_GET = 0x08000000,
  LOG_SET_COMPLEX = 0x10000000,
  LOG_SET_VECTOR = 0x20000000,
  LOG_TRANSACTION = 0x40000000,
  LOG_TRANSACTION_END = 0x40000001,
  LOG_TRANSACTION_SET = 0x40000002,
  LOG_ALL = 0xffffffff,
};

/// Script styles of the command log, as `setFormat` numbers them.
enum LogStyle : int32_t {
  LOG_STYLE_TELNET = 0,
  LOG_STYLE_MATLAB = 1,
  LOG_STYLE_PYTHON = 2,
  LOG_STYLE_NET = 3,
};

}  // namespace vexal
