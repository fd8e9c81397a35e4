# Third-party packages, found once for every subsystem.
find_package(Threads REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS
  log log_setup thread filesystem json regex date_time chrono system locale serialization)

# Python: the extension module is built for Debian's interpreter, whose major.minor it checks at
# import. Development.Embed gives the library that the binding's tests (which embed an interpreter)
# and its layering check link; pybind11 is used as headers only, so it must not look for an
# interpreter of its own.
set(Python3_EXECUTABLE /usr/bin/python3)
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module Development.Embed NumPy)
set(PYBIND11_NOPYTHON ON)
find_package(pybind11 2.10 CONFIG REQUIRED)
