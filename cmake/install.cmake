# Install rules. Components:
#   Runtime      the library (natively libvelkor4.so.1; Win32 bin/VELKOR4.dll)
#   Development  the headers, import libraries, module-definition file,
#                CMake package and pkg-config file
#   Tool         velkor and its man page
#   Documentation README, licence, changelog and the API reference (when built)
#   Pool         natively, the random pool's folder (only on request: it lies
#                outside the prefix; the Debian package includes it)
#   VirtualCard  the virtual card driver module softcert.dll, for trying the
#                library without hardware; not part of a production install
#   PKCS11       the PKCS#11 module velkor4-pkcs11 (natively in
#                lib/<triplet>/pkcs11/, with p11-kit's module file
#                share/p11-kit/modules/velkor4.module naming it)
#   Licenses     Win32: licenses/, the texts and notices of the libraries
#                linked into the DLLs (cmake/licenses.cmake)
#   Bridge       the token bridge velkor4-bridge.dll (natively in the private
#                folder of driver modules lib/<triplet>/velkor4/, with
#                velkor4-bridge.conf(5) when packaged; Win32 in bin/); natively its
#                configuration /etc/velkor4/velkor4-bridge.conf is component
#                BridgeConfig, outside the prefix, in the Debian package only
include(CMakePackageConfigHelpers)

set(VELKOR4_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VELKOR4)
set(VELKOR4_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velkor4)

install(TARGETS velkor4 EXPORT VELKOR4Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/velkor4.h ${CMAKE_SOURCE_DIR}/include/velkor4_driver.h ${CMAKE_BINARY_DIR}/include/velkor4_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES ${CMAKE_SOURCE_DIR}/api/velkor4.def DESTINATION ${CMAKE_INSTALL_DATADIR}/velkor4
        COMPONENT Development)
if(WIN32)
  # The import library for Microsoft's linkers, made from the module
  # definition (undecorated names, i386 stdcall decoration on the caller's
  # side): the same as `lib /def:velkor4.def /machine:x86` gives.
  find_program(VELKOR4_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(VELKOR4_LLVM_DLLTOOL)
    set(VELKOR4_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/VELKOR4.lib)
    add_custom_command(OUTPUT ${VELKOR4_MSVC_IMPORT_LIBRARY}
                       COMMAND ${VELKOR4_LLVM_DLLTOOL} -m i386 -k
                               -d ${CMAKE_SOURCE_DIR}/api/velkor4.def
                               -l ${VELKOR4_MSVC_IMPORT_LIBRARY}
                       DEPENDS ${CMAKE_SOURCE_DIR}/api/velkor4.def VERBATIM)
    add_custom_target(velkor4_msvc_import_library ALL DEPENDS ${VELKOR4_MSVC_IMPORT_LIBRARY})
    install(FILES ${VELKOR4_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT Development)
  endif()
endif()

# CMake package: find_package(VELKOR4 1.0 REQUIRED), target VELKOR4::velkor4.
install(EXPORT VELKOR4Targets NAMESPACE VELKOR4:: DESTINATION ${VELKOR4_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VELKOR4Config.cmake.in
                              ${CMAKE_BINARY_DIR}/generated/VELKOR4Config.cmake
                              INSTALL_DESTINATION ${VELKOR4_CMAKE_DIR})
# Same major version, this minor or older: the interface only grows within one.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/VELKOR4ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/VELKOR4Config.cmake
              ${CMAKE_BINARY_DIR}/generated/VELKOR4ConfigVersion.cmake
        DESTINATION ${VELKOR4_CMAKE_DIR} COMPONENT Development)

# pkg-config: velkor4.pc. Natively with the usual absolute paths, written
# when it is installed, for the prefix it is installed under (a package's
# /usr, or the prefix given to cmake --install); in the Win32 zip, which is
# unpacked anywhere, relative to the file itself.
if(WIN32)
  set(VELKOR4_PC_LIBS "-lVELKOR4")
  file(RELATIVE_PATH VELKOR4_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" VELKOR4_PC_TO_PREFIX "${VELKOR4_PC_TO_PREFIX}")
  set(VELKOR4_PC_PREFIX "\${pcfiledir}/${VELKOR4_PC_TO_PREFIX}")
else()
  set(VELKOR4_PC_LIBS "-lvelkor4")
  set(VELKOR4_PC_PREFIX "@prefix@")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/velkor4.pc.in ${CMAKE_BINARY_DIR}/generated/velkor4.pc.in
               @ONLY)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/generated/velkor4.pc.in\"
                 \"${CMAKE_BINARY_DIR}/generated/install/velkor4.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"${CMAKE_BINARY_DIR}/generated/install/velkor4.pc\")"
  COMPONENT Development)

# The tool; installed natively it finds the library in ../lib.
if(TARGET velkor)
  if(NOT WIN32)
    file(RELATIVE_PATH velkor4_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR}
         /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(velkor PROPERTIES INSTALL_RPATH "$ORIGIN/${velkor4_bin_to_lib}")
  endif()
  install(TARGETS velkor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
endif()

# The virtual card beside the library, where the library looks for driver
# modules (natively the library's own folder; on Windows the application's).
if(TARGET velkor_sim)
  if(WIN32)
    install(TARGETS velkor_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT VirtualCard
            LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT VirtualCard)
  else()
    install(TARGETS velkor_sim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT VirtualCard)
  endif()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
              ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${VELKOR4_DOC_DIR} COMPONENT Documentation)
# On Windows a short quick start at the top of the zip and the install.
if(WIN32)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt
                 ${CMAKE_BINARY_DIR}/generated/README-Windows.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/generated/README-Windows.txt DESTINATION .
          COMPONENT Documentation)
endif()
install(DIRECTORY ${CMAKE_BINARY_DIR}/docs/api/html/ DESTINATION ${VELKOR4_DOC_DIR}/api
        COMPONENT Documentation OPTIONAL)
if(TARGET velkor_man)
  install(FILES ${CMAKE_BINARY_DIR}/docs/velkor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT Tool)
endif()
if(TARGET velkor4_conf_man AND TARGET velkor4_pkcs11)
  install(FILES ${CMAKE_BINARY_DIR}/docs/velkor4-pkcs11.conf.5.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT PKCS11)
endif()
if(TARGET velkor4_conf_man AND TARGET velkor4_bridge)
  # For the bridge's own package, which takes the Bridge component.
  install(FILES ${CMAKE_BINARY_DIR}/docs/velkor4-bridge.conf.5.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT Bridge EXCLUDE_FROM_ALL)
endif()

# The PKCS#11 module. Natively in the multiarch pkcs11/ folder, where
# p11-kit and OpenSC look, and a p11-kit module file naming it by its full
# path under the prefix it is installed under; on Win32 beside VELKOR4.dll,
# which it loads from its own folder first.
if(TARGET velkor4_pkcs11)
  if(WIN32)
    install(TARGETS velkor4_pkcs11 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT PKCS11
            LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT PKCS11)
  else()
    set(VELKOR4_PKCS11_DIR ${CMAKE_INSTALL_LIBDIR}/pkcs11)
    install(TARGETS velkor4_pkcs11 LIBRARY DESTINATION ${VELKOR4_PKCS11_DIR} COMPONENT PKCS11)
    install(CODE "
      file(WRITE \"${CMAKE_BINARY_DIR}/generated/install/velkor4.module\"
           \"# VELKOR4's PKCS#11 module: cards and tokens through the VELKOR4 library\\n\"
           \"module: \${CMAKE_INSTALL_PREFIX}/${VELKOR4_PKCS11_DIR}/$<TARGET_FILE_NAME:velkor4_pkcs11>\\n\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/p11-kit/modules\"
           TYPE FILE FILES \"${CMAKE_BINARY_DIR}/generated/install/velkor4.module\")"
      COMPONENT PKCS11)
  endif()
endif()

# The PKCS#11 module's system-wide configuration (natively): outside the
# prefix, so only installed when asked for by component; the module's
# Debian package ships it as a conffile.
if(TARGET velkor4_pkcs11 AND NOT WIN32)
  get_filename_component(velkor4_pkcs11_config_dir ${VELKOR4_PKCS11_SYSTEM_CONFIG} DIRECTORY)
  get_filename_component(velkor4_pkcs11_config_name ${VELKOR4_PKCS11_SYSTEM_CONFIG} NAME)
  install(FILES ${CMAKE_SOURCE_DIR}/pkcs11/pkcs11.conf DESTINATION ${velkor4_pkcs11_config_dir}
          RENAME ${velkor4_pkcs11_config_name} COMPONENT Pkcs11Config EXCLUDE_FROM_ALL)
endif()

# The random pool's folder (natively): outside the prefix, so only installed
# when asked for by component; the Debian package takes it and gives it its
# group in the maintainer scripts (packaging/debian/postinst).
if(NOT WIN32)
  install(DIRECTORY DESTINATION ${VELKOR4_SYSTEM_DIRECTORY} COMPONENT Pool EXCLUDE_FROM_ALL
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                GROUP_READ GROUP_WRITE GROUP_EXECUTE SETGID)
endif()

# The token bridge: one file, whose rows the administrator gives it; natively
# in a folder of driver modules of its own rather than among the system's
# libraries, with its configuration in /etc.
if(TARGET velkor4_bridge)
  if(WIN32)
    # No program links against it: its import library is not installed.
    install(TARGETS velkor4_bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Bridge
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT BridgeImportLibrary EXCLUDE_FROM_ALL)
  else()
    install(TARGETS velkor4_bridge LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/velkor4
            COMPONENT Bridge)
    get_filename_component(velkor4_bridge_conf_dir ${VELKOR4_BRIDGE_SYSTEM_CONFIG} DIRECTORY)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/velkor4-bridge.conf
            DESTINATION ${velkor4_bridge_conf_dir} COMPONENT BridgeConfig EXCLUDE_FROM_ALL)
  endif()
endif()
