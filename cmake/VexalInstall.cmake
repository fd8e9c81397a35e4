# Install rules: the C library qvAPI with its public headers, a pkg-config file and a CMake package
# (find_package(qvAPI) gives the target qvAPI::qvAPI), and the Python package vexal with the module
# qvPython. The pkg-config file and the CMake package are relocatable: they find the prefix from
# where they are installed. Both binaries are installed stripped; their debug information stays in
# the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEXAL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VEXAL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvAPI)
# Debian's interpreter looks for packages in lib/python3.X/dist-packages below /usr and /usr/local.
set(VEXAL_PYTHON_INSTALL_DIR lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages
  CACHE STRING "Folder below the prefix that receives the Python package vexal")
# From the pkg-config folder up to the prefix, for example "../.." for lib/pkgconfig.
file(RELATIVE_PATH VEXAL_PC_TO_PREFIX /prefix/${VEXAL_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" VEXAL_PC_TO_PREFIX "${VEXAL_PC_TO_PREFIX}")
set(VEXAL_LIBRARY_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}qvAPI${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION})
set(VEXAL_LIBRARY_SONAME ${CMAKE_SHARED_LIBRARY_PREFIX}qvAPI${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/qvAPI.pc.in ${CMAKE_BINARY_DIR}/package/qvAPI.pc @ONLY)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qvAPIConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/qvAPIConfig.cmake
  INSTALL_DESTINATION ${VEXAL_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/qvAPIConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

# vexal_install_stripped(<target> <destination>)
# Installs the binary of a target and strips the installed copy (symbol table and debug information;
# the dynamic symbols stay).
function(vexal_install_stripped target destination)
  install(TARGETS ${target} LIBRARY DESTINATION ${destination})
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
    COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

file(GLOB VEXAL_PUBLIC_HEADERS ${CMAKE_CURRENT_LIST_DIR}/../include/qvAPI*.h)
vexal_install_stripped(qvAPI ${CMAKE_INSTALL_LIBDIR})
install(FILES ${VEXAL_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_BINARY_DIR}/package/qvAPI.pc DESTINATION ${VEXAL_PKGCONFIG_DIR})
install(FILES ${CMAKE_BINARY_DIR}/package/qvAPIConfig.cmake ${CMAKE_BINARY_DIR}/package/qvAPIConfigVersion.cmake
  DESTINATION ${VEXAL_CMAKE_PACKAGE_DIR})

vexal_install_stripped(qvPython ${VEXAL_PYTHON_INSTALL_DIR}/vexal)
install(FILES ${CMAKE_BINARY_DIR}/python/vexal/__init__.py DESTINATION ${VEXAL_PYTHON_INSTALL_DIR}/vexal)
