# Installs the library, its headers, vostrel.pc and the CMake package that gives vostrel::vostrel.

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

install(TARGETS vostrel EXPORT vostrel INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ TYPE INCLUDE)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/vostrel)
install(EXPORT vostrel NAMESPACE vostrel:: FILE vostrelConfig.cmake DESTINATION ${package_folder})
write_basic_package_version_file(vostrelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vostrelConfigVersion.cmake DESTINATION ${package_folder})

# The paths in vostrel.pc are relative to the file, so that it holds under `cmake --install --prefix` too.
file(RELATIVE_PATH includedir_from_libdir ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/vostrel.pc.in vostrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vostrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
