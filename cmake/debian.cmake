# The Debian packages, one per group of install components, split as Debian
# splits a library (included by cmake/packaging.cmake, natively):
#
#   package               components                      section
#   libvelkor4-1          Runtime Pool DebianRuntime      libs
#   libvelkor4-dev        Development DebianDevelopment   libdevel
#   velkor4-tools         Tool DebianTool                 utils
#   velkor4-pkcs11        PKCS11 DebianPKCS11             libs
#   velkor4-virtual-card  VirtualCard DebianVirtualCard   misc
#   velkor4-bridge        Bridge BridgeConfig DebianBridge misc
#
# The Debian* components hold what Debian asks of every package in
# /usr/share/doc/<package>/ (copyright, changelog.Debian.gz, the upstream
# changelog.gz) and the package's lintian overrides; they are installed only
# into packages (EXCLUDE_FROM_ALL), never by a plain cmake --install.

set(VELKOR4_DEBIAN_REVISION 1 CACHE STRING
    "The Debian revision of the packages, the N of ${PROJECT_VERSION}-N: raise it to rebuild the same release (-DVELKOR4_DEBIAN_REVISION=2)")
if(NOT VELKOR4_DEBIAN_REVISION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
  message(FATAL_ERROR "VELKOR4_DEBIAN_REVISION is \"${VELKOR4_DEBIAN_REVISION}\": give the "
                      "Debian revision alone, a number such as 2 (the packages are then "
                      "${PROJECT_VERSION}-2)")
endif()
set(VELKOR4_DEBIAN_VERSION ${PROJECT_VERSION}-${VELKOR4_DEBIAN_REVISION})
set(VELKOR4_DEBIAN_OUT ${CMAKE_BINARY_DIR}/generated/debian)

# package component group section
set(VELKOR4_DEBIAN_PACKAGES
    "libvelkor4-1 Runtime LibraryPackage libs"
    "libvelkor4-dev Development DevelopmentPackage libdevel"
    "velkor4-tools Tool ToolsPackage utils"
    "velkor4-pkcs11 PKCS11 Pkcs11Package libs"
    "velkor4-virtual-card VirtualCard VirtualCardPackage misc"
    "velkor4-bridge Bridge BridgePackage misc")

# copyright and changelog.Debian, with the maintainer filled in; the
# changelogs compressed byte for byte the same on every build (gzip -n).
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${VELKOR4_DEBIAN_OUT}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${VELKOR4_DEBIAN_OUT}/changelog.Debian
               @ONLY)
# Another revision is a rebuild of the same release: its own entry on top,
# as Debian's changelog must name the package's version.
if(NOT VELKOR4_DEBIAN_REVISION STREQUAL "1")
  file(READ ${VELKOR4_DEBIAN_OUT}/changelog.Debian velkor4_changelog)
  string(TIMESTAMP velkor4_now "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${VELKOR4_DEBIAN_OUT}/changelog.Debian
       "velkor4 (${VELKOR4_DEBIAN_VERSION}) unstable; urgency=medium\n\n"
       "  * Rebuild of ${PROJECT_VERSION}, Debian revision ${VELKOR4_DEBIAN_REVISION}.\n\n"
       " -- ${VELKOR4_PACKAGE_MAINTAINER}  ${velkor4_now}\n\n${velkor4_changelog}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/CHANGELOG.md ${VELKOR4_DEBIAN_OUT}/changelog COPYONLY)
find_program(VELKOR4_GZIP gzip)
if(VELKOR4_GZIP)
  add_custom_command(OUTPUT ${VELKOR4_DEBIAN_OUT}/changelog.Debian.gz ${VELKOR4_DEBIAN_OUT}/changelog.gz
                     COMMAND ${VELKOR4_GZIP} -9nfk ${VELKOR4_DEBIAN_OUT}/changelog.Debian
                     COMMAND ${VELKOR4_GZIP} -9nfk ${VELKOR4_DEBIAN_OUT}/changelog
                     DEPENDS ${VELKOR4_DEBIAN_OUT}/changelog.Debian ${VELKOR4_DEBIAN_OUT}/changelog
                     VERBATIM)
  add_custom_target(velkor4_debian_changelogs ALL
                    DEPENDS ${VELKOR4_DEBIAN_OUT}/changelog.Debian.gz ${VELKOR4_DEBIAN_OUT}/changelog.gz)
endif()

set(CPACK_COMPONENTS_ALL)
foreach(entry ${VELKOR4_DEBIAN_PACKAGES})
  separate_arguments(entry)
  list(GET entry 0 package)
  list(GET entry 1 component)
  list(GET entry 2 group)
  list(GET entry 3 section)
  string(TOUPPER ${group} GROUP)
  string(TOUPPER ${component} COMPONENT)
  install(FILES ${VELKOR4_DEBIAN_OUT}/copyright ${VELKOR4_DEBIAN_OUT}/changelog.Debian.gz
                ${VELKOR4_DEBIAN_OUT}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT Debian${component}
          EXCLUDE_FROM_ALL)
  if(EXISTS ${CMAKE_SOURCE_DIR}/packaging/debian/${package}.lintian-overrides)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
            COMPONENT Debian${component} EXCLUDE_FROM_ALL)
  endif()
  set(CPACK_COMPONENT_${COMPONENT}_GROUP ${group})
  set(CPACK_COMPONENT_DEBIAN${COMPONENT}_GROUP ${group})
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${GROUP}_FILE_NAME DEB-DEFAULT)
  # A package only for the parts this build made.
  if((component STREQUAL "Tool" AND NOT TARGET velkor) OR
     (component STREQUAL "PKCS11" AND NOT TARGET velkor4_pkcs11) OR
     (component STREQUAL "VirtualCard" AND NOT TARGET velkor_sim) OR
     (component STREQUAL "Bridge" AND NOT TARGET velkor4_bridge))
    continue()
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${component} Debian${component})
endforeach()
# The bridge's configuration (outside the prefix) goes with the bridge, as a
# conffile.
if(TARGET velkor4_bridge)
  set(CPACK_COMPONENT_BRIDGECONFIG_GROUP BridgePackage)
  list(APPEND CPACK_COMPONENTS_ALL BridgeConfig)
  file(WRITE ${VELKOR4_DEBIAN_OUT}/bridge/conffiles "${VELKOR4_BRIDGE_SYSTEM_CONFIG}\n")
  set(CPACK_DEBIAN_BRIDGEPACKAGE_PACKAGE_CONTROL_EXTRA ${VELKOR4_DEBIAN_OUT}/bridge/conffiles)
endif()
# The pool's folder and its maintainer scripts go with the library.
set(CPACK_COMPONENT_POOL_GROUP LibraryPackage)
list(APPEND CPACK_COMPONENTS_ALL Pool)
# The library and the PKCS#11 module stand in the multiarch folder: both may
# be installed for several architectures at once. CPack writes no
# Multi-Arch field; a script run after it adds it.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian/multiarch.cmake)
set(CPACK_VELKOR4_MULTIARCH_SAME libvelkor4-1 velkor4-pkcs11)

# The PKCS#11 module's system-wide configuration, a conffile of its package.
if(TARGET velkor4_pkcs11)
  set(CPACK_COMPONENT_PKCS11CONFIG_GROUP Pkcs11Package)
  list(APPEND CPACK_COMPONENTS_ALL Pkcs11Config)
  file(WRITE ${VELKOR4_DEBIAN_OUT}/pkcs11/conffiles "${VELKOR4_PKCS11_SYSTEM_CONFIG}\n")
  set(CPACK_DEBIAN_PKCS11PACKAGE_PACKAGE_CONTROL_EXTRA ${VELKOR4_DEBIAN_OUT}/pkcs11/conffiles)
endif()
# The README and the API reference go with the development files, in that
# package's own folder.
set(CPACK_COMPONENT_DEBIANDOCUMENTATION_GROUP DevelopmentPackage)
list(APPEND CPACK_COMPONENTS_ALL DebianDocumentation)
install(FILES ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libvelkor4-dev COMPONENT DebianDocumentation
        EXCLUDE_FROM_ALL)
install(DIRECTORY ${CMAKE_BINARY_DIR}/docs/api/html/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libvelkor4-dev/api
        COMPONENT DebianDocumentation EXCLUDE_FROM_ALL OPTIONAL)

set(CPACK_GENERATOR DEB)
# Each package's own summary is the first line of its description below:
# CPack prepends the project's summary unless it is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELKOR4_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE velkor4)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELKOR4_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# shlibs for libvelkor4.so.1 (and the ldconfig trigger that comes with it).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(velkor4_same "libvelkor4-1 (= ${VELKOR4_DEBIAN_VERSION})")
# Dependencies on system libraries from dpkg-shlibdeps where it is present;
# the module loads the library by name, so that one is named by hand.
find_program(VELKOR4_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELKOR4_DPKG_SHLIBDEPS)
  foreach(group LIBRARYPACKAGE PKCS11PACKAGE VIRTUALCARDPACKAGE BRIDGEPACKAGE)
    set(CPACK_DEBIAN_${group}_PACKAGE_SHLIBDEPS ON)
  endforeach()
  set(CPACK_DEBIAN_LIBRARYPACKAGE_PACKAGE_DEPENDS "adduser")
  set(CPACK_DEBIAN_PKCS11PACKAGE_PACKAGE_DEPENDS "${velkor4_same}")
  set(CPACK_DEBIAN_VIRTUALCARDPACKAGE_PACKAGE_DEPENDS "${velkor4_same}")
  set(CPACK_DEBIAN_BRIDGEPACKAGE_PACKAGE_DEPENDS "${velkor4_same}")
else()
  set(CPACK_DEBIAN_LIBRARYPACKAGE_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), adduser")
  set(CPACK_DEBIAN_PKCS11PACKAGE_PACKAGE_DEPENDS
      "${velkor4_same}, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libgcrypt20 (>= 1.10), libgpg-error0 (>= 1.46), libksba8 (>= 1.6)")
  set(CPACK_DEBIAN_VIRTUALCARDPACKAGE_PACKAGE_DEPENDS
      "${velkor4_same}, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libgcrypt20 (>= 1.10)")
  set(CPACK_DEBIAN_BRIDGEPACKAGE_PACKAGE_DEPENDS
      "${velkor4_same}, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libgcrypt20 (>= 1.10)")
endif()
set(CPACK_DEBIAN_BRIDGEPACKAGE_PACKAGE_SUGGESTS "softhsm2, libtpm2-pkcs11-1")
# The tool links the library of this build, which dpkg-shlibdeps cannot look
# up before it is installed.
set(CPACK_DEBIAN_TOOLSPACKAGE_PACKAGE_DEPENDS
    "${velkor4_same}, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
set(CPACK_DEBIAN_TOOLSPACKAGE_PACKAGE_SUGGESTS "velkor4-virtual-card")
set(CPACK_DEBIAN_DEVELOPMENTPACKAGE_PACKAGE_DEPENDS "${velkor4_same}")
set(CPACK_DEBIAN_PKCS11PACKAGE_PACKAGE_SUGGESTS "p11-kit, opensc")

set(CPACK_DEBIAN_LIBRARYPACKAGE_DESCRIPTION
"smart card and USB token library: runtime
VELKOR4 is the library through which applications use smart cards and USB
security tokens: issuing a card, PIN checks, certificate files, RSA
signatures, signed records bound to the card and logged on it, MD5 and the
DHA digest, and a small random pool shared by its users. It opens a port by
loading the driver module of the port's row.

This package holds the shared library libvelkor4.so.1 and the random
pool's folder /var/lib/velkor4, given to the group velkor4: its members
share the pool.")
set(CPACK_DEBIAN_DEVELOPMENTPACKAGE_DESCRIPTION
"smart card and USB token library: development files
VELKOR4 is the library through which applications use smart cards and USB
security tokens.

This package holds what a program that uses the library is built with: the
headers velkor4.h and velkor4_version.h, the libvelkor4.so link, the
pkg-config file velkor4.pc, the CMake package (find_package(VELKOR4)), the
module definition of the 44 exports, the README and the API reference.")
set(CPACK_DEBIAN_TOOLSPACKAGE_DESCRIPTION
"smart card and USB token library: the velkor tool
VELKOR4 is the library through which applications use smart cards and USB
security tokens.

This package holds velkor, a command-line tool that does every job of the
library without a program being written first: issue a card, show its
identity, store and read certificates, generate keys, sign and verify,
signed records, the card's log, PINs, digests, the random pool, and the
list of driver modules and of the ports that hold a card.")
set(CPACK_DEBIAN_PKCS11PACKAGE_DESCRIPTION
"smart card and USB token library: PKCS#11 module
VELKOR4 is the library through which applications use smart cards and USB
security tokens.

This package holds velkor4-pkcs11.so, a PKCS#11 module over the library,
so that software that speaks PKCS#11 (OpenSSL, GnuTLS, NSS, OpenSC's tools,
OpenSSH and what p11-kit serves) signs with a card through VELKOR4, and the
p11-kit module file that registers it.")
set(CPACK_DEBIAN_VIRTUALCARDPACKAGE_DESCRIPTION
"smart card and USB token library: virtual card, for trying
VELKOR4 is the library through which applications use smart cards and USB
security tokens.

This package holds softcert.dll, a driver module that behaves like a card
and its reader (ports 40 to 49), with real RSA keys, for trying the library,
the velkor tool and the PKCS#11 module without hardware, and for tests. Its
cards are files of the user who made them and are not secure: put no real
keys on them and do not install it on production machines.")

set(CPACK_DEBIAN_BRIDGEPACKAGE_DESCRIPTION
"smart card and USB token library: token bridge
VELKOR4 is the library through which applications use smart cards and USB
security tokens.

This package holds velkor4-bridge.dll, a driver module that serves a card
from a PKCS#11 token (a TPM 2.0 through tpm2-pkcs11, SoftHSM, a hardware
token): the card's keys are made and used on the token and its PIN is the
token's user PIN, so that a program written for the library's cards signs
with a modern token unchanged. It stands in /usr/lib/<triplet>/velkor4/, a
folder of driver modules, and /etc/velkor4/velkor4-bridge.conf names the
token of each device (velkor4-bridge.conf(5)).")

foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in ${VELKOR4_DEBIAN_OUT}/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
# The ldconfig trigger: with the library, and with the virtual card, which
# stands in the library's folder.
set(CPACK_DEBIAN_LIBRARYPACKAGE_PACKAGE_CONTROL_EXTRA ${VELKOR4_DEBIAN_OUT}/postinst
                                                       ${VELKOR4_DEBIAN_OUT}/postrm
                                                       ${CMAKE_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_VIRTUALCARDPACKAGE_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/triggers)
