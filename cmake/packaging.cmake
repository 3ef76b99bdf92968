# Release files stripped, their debug information kept apart; CPack packages.
#
#   Win32:  cpack --config build/<dir>/CPackConfig.cmake -G ZIP
#           velkor4-<version>-win32.zip, one folder velkor4-<version>-win32/:
#           bin/ VELKOR4.dll velkor.exe softcert.dll velkor4-pkcs11.dll;
#           lib/ libVELKOR4.dll.a VELKOR4.lib; include/; share/; licenses/
#   native: cpack --config build/<dir>/CPackConfig.cmake -G DEB
#           the Debian packages, split as Debian does:
#             libvelkor4-1          the library, the pool's folder
#             libvelkor4-dev        headers, .so link, pkg-config, CMake
#                                   package, module definition, README and
#                                   API reference
#             velkor4-tools         velkor and its man page
#             velkor4-pkcs11        the PKCS#11 module and its p11-kit file
#             velkor4-virtual-card  softcert.dll, for trying the library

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
  velkor4_install_stripped(velkor4_pkcs11 ${CMAKE_INSTALL_BINDIR} PKCS11)
else()
  velkor4_install_stripped(velkor4 ${CMAKE_INSTALL_LIBDIR} Runtime)
  velkor4_install_stripped(velkor_sim ${CMAKE_INSTALL_LIBDIR} VirtualCard)
  velkor4_install_stripped(velkor4_pkcs11 ${CMAKE_INSTALL_LIBDIR}/pkcs11 PKCS11)
endif()
velkor4_install_stripped(velkor ${CMAKE_INSTALL_BINDIR} Tool)
if(WIN32)
  velkor4_install_stripped(velkor4_bridge ${CMAKE_INSTALL_BINDIR} Bridge)
else()
  velkor4_install_stripped(velkor4_bridge ${CMAKE_INSTALL_LIBDIR}/velkor4 Bridge)
endif()

# ---- CPack -------------------------------------------------------------------
set(VELKOR4_PACKAGE_MAINTAINER "VELKOR4 developers <velkor4@example.org>" CACHE STRING
    "The Maintainer of the Debian packages and contact of the installer, a name and an email address: -DVELKOR4_PACKAGE_MAINTAINER=\"Jane Doe <jane@example.com>\"")
# Debian's Maintainer field takes exactly that form; lintian refuses others.
if(NOT VELKOR4_PACKAGE_MAINTAINER MATCHES "^[^<>@,]*[^<>@, ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "VELKOR4_PACKAGE_MAINTAINER is \"${VELKOR4_PACKAGE_MAINTAINER}\": give a "
                      "name and an email address, for instance "
                      "-DVELKOR4_PACKAGE_MAINTAINER=\"Jane Doe <jane@example.com>\"")
endif()
set(CPACK_PACKAGE_NAME velkor4)
set(CPACK_PACKAGE_VENDOR "The VELKOR4 developers")
set(CPACK_PACKAGE_CONTACT "${VELKOR4_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF)  # stripped above, with the debug files kept
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/licenses.cmake)
  include(${CMAKE_SOURCE_DIR}/cmake/msi.cmake)
  # One zip of the components listed below (and only those), with one folder
  # at its top.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME velkor4-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_FILE_NAME velkor4-${PROJECT_VERSION}-win32)
  # The zip is for trying as well as deploying: the virtual card is in it.
  set(CPACK_COMPONENTS_ALL Runtime Development Tool Documentation VirtualCard PKCS11 Licenses)
else()
  include(${CMAKE_SOURCE_DIR}/cmake/debian.cmake)
endif()
include(CPack)
