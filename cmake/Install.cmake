# What `cmake --install` puts under the prefix: the programs, the scanning
# library (static, and shared with only its C interface), the syntax library,
# their headers, CMake package files and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The shared scanning library: the static library's objects, with LLVM and
# the syntax library linked in and every symbol but the C interface local.
add_library(tovikscan_shared SHARED ${TOVIKSCAN_OBJECTS})
target_link_libraries(tovikscan_shared PRIVATE tovikscan)
target_include_directories(tovikscan_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/scan/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(_map ${PROJECT_SOURCE_DIR}/cmake/install/tovikscan.map)
target_link_options(tovikscan_shared PRIVATE
  -Wl,--version-script=${_map} -Wl,--no-undefined)
set_target_properties(tovikscan_shared PROPERTIES
  OUTPUT_NAME tovikscan EXPORT_NAME tovikscan
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${_map}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set_target_properties(tovikscan PROPERTIES EXPORT_NAME tovikscan_static)
target_include_directories(tovikscan INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(tovik_syntax INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(tovik_syntax INTERFACE cxx_std_20)

install(TARGETS modscout callforge tovik-syntax tovik-cache-record tovik-graph-dot
                tovik-cas
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tovik_syntax EXPORT TovikSyntaxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tovikscan EXPORT TovikScanStaticTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tovikscan_shared EXPORT TovikScanSharedTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scan/include/tovikscan
                  ${PROJECT_SOURCE_DIR}/syntax/include/tovik
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake)
install(EXPORT TovikSyntaxTargets NAMESPACE TovikSyntax::
        DESTINATION ${_cmakedir}/TovikSyntax)
install(EXPORT TovikScanStaticTargets NAMESPACE TovikScan::
        DESTINATION ${_cmakedir}/TovikScan)
install(EXPORT TovikScanSharedTargets NAMESPACE TovikScan::
        DESTINATION ${_cmakedir}/TovikScan)
foreach(_pkg TovikSyntax TovikScan)
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/install/${_pkg}Config.cmake.in
    ${CMAKE_BINARY_DIR}/cmake/${_pkg}Config.cmake
    INSTALL_DESTINATION ${_cmakedir}/${_pkg})
  write_basic_package_version_file(
    ${CMAKE_BINARY_DIR}/cmake/${_pkg}ConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/cmake/${_pkg}Config.cmake
                ${CMAKE_BINARY_DIR}/cmake/${_pkg}ConfigVersion.cmake
          DESTINATION ${_cmakedir}/${_pkg})
endforeach()

# pkg-config: the prefix is found from the file's own place, so the file
# stays right under whatever prefix the install is given.
file(RELATIVE_PATH TOVIK_PC_TO_PREFIX
     /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TOVIK_PC_TO_PREFIX "${TOVIK_PC_TO_PREFIX}")
# Static linking needs the syntax library, hiredis and LLVM's own libraries.
set(TOVIK_PC_LIBS_PRIVATE "-ltovik_syntax -lhiredis")
find_program(TOVIK_LLVM_CONFIG llvm-config HINTS ${LLVM_TOOLS_BINARY_DIR}
             NO_DEFAULT_PATH)
if(TOVIK_LLVM_CONFIG)
  execute_process(
    COMMAND ${TOVIK_LLVM_CONFIG} --link-static --ldflags --libs support cas
            --system-libs
    OUTPUT_VARIABLE _llvm_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[ \n]+" " " _llvm_libs "${_llvm_libs}")
  string(APPEND TOVIK_PC_LIBS_PRIVATE " ${_llvm_libs} -lstdc++")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/install/tovikscan.pc.in
               ${CMAKE_BINARY_DIR}/lib/pkgconfig/tovikscan.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lib/pkgconfig/tovikscan.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
