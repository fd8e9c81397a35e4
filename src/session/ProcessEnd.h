// The sessions of the process, so that the end of the process ends them before it destroys what they use.
#pragma once

#include <functional>

namespace vexal {

class ApiSession;

/// Every session of the process, for the end of the process: a module's thread that still measures or
/// saves while the exit destroys the objects it uses crashes the process and loses the program's output,
/// and a save asked for would never be finished. The bindings call `endAllSessions` where the process
/// ends but nothing is destroyed yet (the Python interpreter's exit hooks; in C, the return from `main`).
namespace process_end {

/// Called by a session as it is made.
void add(ApiSession& session);
/// Called first by a session's destructor: waits while `endAllSessions` closes this session, then leaves
/// the list; until `left`, the process's end waits for this session's destruction instead.
void leaving(ApiSession& session);
/// Called last by a session's destructor.
void left(ApiSession& session);

/// Runs the end of a session (its destruction) on a thread of its own, or on the calling thread when no
/// thread can be made: for a caller that must not wait for the session's modules to end. The process's
/// end waits for it as for a session being destroyed.
void endElsewhere(std::function<void()> end);

/// Closes every session of the process (its modules stopped with the saves asked for finished, its
/// connection closed), then waits for the sessions other threads are destroying; from the first call on,
/// no session opens. Does nothing in a child process made by `fork`, whose sessions belong to the
/// parent. Never throws.
void endAllSessions() noexcept;
/// Whether the process has begun to end its sessions. Touches nothing the exit destroys, and waits for
/// nothing.
bool ending();

}  // namespace process_end

}  // namespace vexal
