// Telling the loss of a module's connection to the data server from the other failures of its work.
#pragma once

#include <exception>
#include <string>

namespace vexal::detail {

/// Whether a failure means that the module's session can no longer talk to the data server: the
/// connection was closed or reset by the server or broken in transport, or what arrived on it was
/// corrupted. Nothing the module does afterwards can succeed, so the failure must end the module.
bool isConnectionLoss(const std::exception_ptr& failure);

/// For module code that catches the failures of its work (and logs them, and goes on): called first
/// in such a catch block, it lets a connection loss leave instead, so that it leaves the step and the
/// framework ends the module and names the loss at the caller's next call, as for every module.
void rethrowConnectionLoss();

/// Called inside a catch block: adds `text`, which says whose it is, to the failure being handled when it
/// is the time-out of a request to the data server. Raised by a later call, a bare time-out would pass for
/// that call's own.
void nameTimeOut(const std::string& text);

}  // namespace vexal::detail
