/*
 * A constant table pairs each listed command code with the name of its method in the script
 * styles, and one lookup walks the table from the top. The lookup hands out a pointer into the
 * table itself, so nothing is allocated and the entry stays valid for as long as the program runs.
 */
#include "session/ScriptCommandNames.h"

#include <iterator>

#include "session/CommandCodes.h"

namespace vexal {

namespace {

constexpr ScriptCommandName kNames[] = {
    {LOG_SET_DOUBLE, "setDouble", "setDouble", "setDouble"},
    {LOG_SET_INT, "setInt", "setInt", "setInt"},
    {LOG_SET_BYTE, "setByte", "setByte", "setByte"},
    {LOG_SET_STRING, "setString", "setString", "setString"},
    {LOG_SYNC_SET_DOUBLE, "syncSetDouble", "syncSetDouble", "syncSetDouble"},
    {LOG_SYNC_SET_INT, "syncSetInt", "syncSetInt", "syncSetInt"},
    {LOG_SYNC_SET_BYTE, "syncSetByte", "syncSetByte", "syncSetByte"},
    {LOG_SYNC_SET_STRING, "syncSetString", "syncSetString", "syncSetString"},
    {LOG_GET_DOUBLE, "getDouble", "getDouble", "getDouble"},
    {LOG_GET_INT, "getInt", "getInt", "getInt"},
    {LOG_GET_BYTE, "getByte", "getByte", "getByte"},
    {LOG_GET_STRING, "getString", "getString", "getString"},
    {LOG_GET_DEMOD, "getSample", "getSample", "getDemodSample"},
    {LOG_GET_DIO, "getDIO", "getDIO", "getDIOSample"},
    {LOG_GET_AUXIN, "getAuxInSample", "getAuxInSample", "getAuxInSample"},
    {LOG_GET_COMPLEX, "getComplex", "getComplex", "getComplex"},
    {LOG_LISTNODES, "listNodes", "listNodes", "listNodes"},
    {LOG_SUBSCRIBE, "subscribe", "subscribe", "subscribe"},
    {LOG_UNSUBSCRIBE, "unsubscribe", "unsubscribe", "unsubscribe"},
    {LOG_GET_AS_EVENT, "getAsEvent", "getAsEvent", "getAsEvent"},
    {LOG_UPDATE, "update", "update", "update"},
    {LOG_POLL_EVENT, "pollEvent", "pollEvent", "pollEvent"},
    {LOG_POLL, "poll", "poll", "poll"},
    {LOG_CONNECT_DEVICE, "connectDevice", "connectDevice", "connectDevice"},
    {LOG_DISCONNECT_DEVICE, "disconnectDevice", "disconnectDevice", "disconnectDevice"},
    {LOG_SYNC, "sync", "sync", "sync"},
    {LOG_ECHO_DEVICE, "echoDevice", "echoDevice", "echoDevice"},
    {LOG_GET, "get", "get", "get"},
    {LOG_SET_COMPLEX, "setComplex", "setComplex", "setComplex"},
    {LOG_SET_VECTOR, "setVector", "setVector", "setVector"},
};

}  // namespace

// The order of the rows does not matter as long as no code occurs twice, since the first match
// wins.
const ScriptCommandName* findScriptCommandName(uint32_t code) {
  for (const auto& name : kNames) {
    if (name.code == code) return &name;
  }
  // A caller must test for this before it reads a name.
  return nullptr;
}

}  // namespace vexal
