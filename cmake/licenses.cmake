# Win32: the licences of what is linked statically into the DLLs and
# programs, which must travel with them (component Licenses, folder
# licenses/ of the zip and the installer):
#   libgcrypt, libgpg-error   softcert.dll, velkor4-pkcs11.dll    LGPL-2.1+
#   libksba                   velkor4-pkcs11.dll                  LGPL-3+ or GPL-2+
#   mingw-w64 runtime and winpthreads   every Win32 file          permissive
# Each library's notice is its Debian copyright file (the holders and the
# terms); the full texts come from Debian's common licences.

set(VELKOR4_LICENSE_DIR ${CMAKE_BINARY_DIR}/licenses)
# file in the licences folder   Debian file it is copied from
set(VELKOR4_LICENSE_FILES
    "libgcrypt.txt /usr/share/doc/libgcrypt-mingw-w64-dev/copyright"
    "libgpg-error.txt /usr/share/doc/libgpg-error-mingw-w64-dev/copyright"
    "libksba.txt /usr/share/doc/libksba-mingw-w64-dev/copyright"
    "mingw-w64.txt /usr/share/doc/mingw-w64-common/copyright"
    "LGPL-2.1.txt /usr/share/common-licenses/LGPL-2.1"
    "LGPL-3.txt /usr/share/common-licenses/LGPL-3"
    "GPL-2.txt /usr/share/common-licenses/GPL-2"
    "GPL-3.txt /usr/share/common-licenses/GPL-3")

set(velkor4_license_outputs ${VELKOR4_LICENSE_DIR}/VELKOR4.txt)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${VELKOR4_LICENSE_DIR}/VELKOR4.txt COPYONLY)
foreach(entry ${VELKOR4_LICENSE_FILES})
  separate_arguments(entry)
  list(GET entry 0 name)
  list(GET entry 1 source)
  if(NOT EXISTS ${source})
    message(WARNING "${source} not found: the Win32 package lacks licenses/${name}")
    continue()
  endif()
  configure_file(${source} ${VELKOR4_LICENSE_DIR}/${name} COPYONLY)
  list(APPEND velkor4_license_outputs ${VELKOR4_LICENSE_DIR}/${name})
endforeach()
file(WRITE ${VELKOR4_LICENSE_DIR}/README.txt
"Licences of VELKOR4 ${PROJECT_VERSION} for Windows and of what is linked into it.

VELKOR4.txt      VELKOR4 itself (MIT).
libgcrypt.txt    libgcrypt, linked into softcert.dll and velkor4-pkcs11.dll:
                 the GNU Lesser General Public License 2.1 or later
                 (LGPL-2.1.txt).
libgpg-error.txt libgpg-error, linked into the same two DLLs: LGPL 2.1 or
                 later (LGPL-2.1.txt).
libksba.txt      libksba, linked into velkor4-pkcs11.dll: LGPL 3 or later
                 (LGPL-3.txt, which adds to GPL-3.txt) or GPL 2 or later
                 (GPL-2.txt).
mingw-w64.txt    the mingw-w64 runtime and winpthreads, linked into every
                 program and DLL: permissive licences, notices within.

The library files above are unmodified releases as Debian packages them for
mingw-w64; their source is that of Debian's libgcrypt20, libgpg-error and
libksba source packages. Under the LGPL you may relink softcert.dll and
velkor4-pkcs11.dll with modified versions of them from VELKOR4's sources.
")
list(APPEND velkor4_license_outputs ${VELKOR4_LICENSE_DIR}/README.txt)
install(FILES ${velkor4_license_outputs} DESTINATION licenses COMPONENT Licenses)
