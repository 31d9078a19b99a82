# `cmake --install`: the tool and its MIME module, the public headers,
# libkivmsg (static and shared), the CMake package (find_package(kivmsg))
# and kivmsg.pc, all versioned by project(VERSION).
include(CMakePackageConfigHelpers)

if(TARGET kivmsg)
  install(TARGETS kivmsg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where the tool looks for it, from its own folder (mime/).
  install(TARGETS kivmsg_eml LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kivmsg)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kivmsg
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(TARGETS kivmsg_shared kivmsg_static EXPORT kivmsgTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kivmsg)
install(EXPORT kivmsgTargets NAMESPACE kivmsg:: DESTINATION ${package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kivmsgConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kivmsgConfig.cmake INSTALL_DESTINATION ${package_dir})
# Within a major version the library keeps its API and ABI (README).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivmsgConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivmsgConfig.cmake
              ${PROJECT_BINARY_DIR}/kivmsgConfigVersion.cmake
        DESTINATION ${package_dir})

# pkg-config: the prefix is found from where kivmsg.pc lies, so that
# `cmake --install --prefix` anywhere gives a file that is right there. A
# static link also needs what the library links.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KIVMSG_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up /prefix/${pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(KIVMSG_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KIVMSG_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KIVMSG_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(KIVMSG_PC_LIBS_PRIVATE "-lstdc++")
if(NOT Iconv_IS_BUILT_IN)
  string(APPEND KIVMSG_PC_LIBS_PRIVATE " -liconv")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kivmsg.pc.in
               ${PROJECT_BINARY_DIR}/kivmsg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivmsg.pc
        DESTINATION ${pc_dir})
