# Install rules of the C library: the shared library qvAPI, its public headers, a pkg-config file
# and a CMake package (find_package(qvAPI) gives the target qvAPI::qvAPI). Both are relocatable:
# they find the prefix from where they are installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Libraries a C program links beside qvAPI. The build target, the pkg-config file and the CMake
# package all take them from here, so adding one is one line.
# The Python binding inside the library leaves the interpreter's symbols undefined; a C program
# links the embedding library only so that they resolve (nothing calls it).
set(VEXAL_CONSUMER_LIBRARIES "")
if(TARGET vexal_python)
  list(APPEND VEXAL_CONSUMER_LIBRARIES python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
endif()

set(VEXAL_CONSUMER_LIBS_PC "")
foreach(lib IN LISTS VEXAL_CONSUMER_LIBRARIES)
  string(APPEND VEXAL_CONSUMER_LIBS_PC " -l${lib}")
endforeach()

set(VEXAL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VEXAL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvAPI)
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

file(GLOB VEXAL_PUBLIC_HEADERS ${CMAKE_CURRENT_LIST_DIR}/../include/qvAPI*.h)
install(TARGETS qvAPI LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${VEXAL_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_BINARY_DIR}/package/qvAPI.pc DESTINATION ${VEXAL_PKGCONFIG_DIR})
install(FILES ${CMAKE_BINARY_DIR}/package/qvAPIConfig.cmake ${CMAKE_BINARY_DIR}/package/qvAPIConfigVersion.cmake
  DESTINATION ${VEXAL_CMAKE_PACKAGE_DIR})
