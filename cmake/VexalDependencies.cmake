# Third-party packages, found once for every subsystem.
find_package(Threads REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS
  log log_setup thread filesystem json regex date_time chrono system locale serialization)
