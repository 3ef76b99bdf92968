# Release files stripped, their debug information kept apart; CPack packages.
#
#   Win32:  cpack --config build/<dir>/CPackConfig.cmake -G ZIP
#           VELKOR4-<version>-win32.zip: bin/ VELKOR4.dll velkor.exe
#           softcert.dll; lib/ libVELKOR4.dll.a VELKOR4.lib; include/; share/
#   native: cpack --config build/<dir>/CPackConfig.cmake -G DEB
#           velkor4_<version>_amd64.deb: library, headers, pkg-config file,
#           CMake package, velkor and its man page, the pool's folder

# ---- stripped files, debug information beside the build ------------------
# In a Release or RelWithDebInfo build the installed library, tool and
# virtual card are stripped; what was stripped goes to <build>/debug/NAME.debug
# and the stripped file names it (.gnu_debuglink), so a debugger finds it.
set(VELKOR4_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
set(VELKOR4_SPLIT_DEBUG OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND CMAKE_OBJCOPY AND CMAKE_STRIP)
  set(VELKOR4_SPLIT_DEBUG ON)
endif()
function(velkor4_install_stripped target destination component)
  if(NOT VELKOR4_SPLIT_DEBUG OR NOT TARGET ${target})
    return()
  endif()
  # Release code is compiled with debug information, which the install removes.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-g>)
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  set(debug "${VELKOR4_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug")
  install(CODE "
    file(MAKE_DIRECTORY \"${VELKOR4_DEBUG_DIR}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"${installed}\" \"${debug}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"${installed}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=${debug}\" \"${installed}\"
                    COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component})
endfunction()
if(WIN32)
  velkor4_install_stripped(velkor4 ${CMAKE_INSTALL_BINDIR} Runtime)
  velkor4_install_stripped(velkor_sim ${CMAKE_INSTALL_BINDIR} VirtualCard)
else()
  velkor4_install_stripped(velkor4 ${CMAKE_INSTALL_LIBDIR} Runtime)
  velkor4_install_stripped(velkor_sim ${CMAKE_INSTALL_LIBDIR} VirtualCard)
endif()
velkor4_install_stripped(velkor ${CMAKE_INSTALL_BINDIR} Tool)

# ---- CPack -------------------------------------------------------------------
set(CPACK_PACKAGE_NAME velkor4)
set(CPACK_PACKAGE_VENDOR "The VELKOR4 developers")
set(CPACK_PACKAGE_CONTACT "The VELKOR4 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF)  # stripped above, with the debug files kept
# One package of the components listed below (and only those).
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_ARCHIVE_FILE_NAME VELKOR4-${PROJECT_VERSION}-win32)
  # The zip is for trying as well as deploying: the virtual card is in it.
  set(CPACK_COMPONENTS_ALL Runtime Development Tool Documentation VirtualCard)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_COMPONENTS_ALL Runtime Development Tool Documentation Pool)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME velkor4)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), adduser")
  foreach(script postinst postrm)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in
                   ${CMAKE_BINARY_DIR}/generated/debian/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/generated/debian/postinst
                                         ${CMAKE_BINARY_DIR}/generated/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
