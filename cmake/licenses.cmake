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
# Which release of each statically linked library this build took: the
# Debian package's version and its source package, for the LGPL's terms.
function(velkor4_linked_release package result)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version} \${Version}" ${package}
                  OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR found STREQUAL "")
    message(WARNING "${package}: its version is unknown (dpkg-query); licenses/README.txt says so")
    set(${result} "version unknown (${package} not found by dpkg-query when this was built)"
        PARENT_SCOPE)
    return()
  endif()
  separate_arguments(found)
  list(GET found 0 source)
  list(GET found 1 source_version)
  string(REGEX REPLACE "-[^-]*$" "" upstream "${source_version}")
  set(${result} "version ${upstream}, from Debian's ${package} ${source_version}; its source:\n                 apt-get source ${source}=${source_version}" PARENT_SCOPE)
endfunction()
velkor4_linked_release(libgcrypt-mingw-w64-dev velkor4_gcrypt_release)
velkor4_linked_release(libgpg-error-mingw-w64-dev velkor4_gpg_error_release)
velkor4_linked_release(libksba-mingw-w64-dev velkor4_ksba_release)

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
mingw-w64; this build linked:
  libgcrypt      ${velkor4_gcrypt_release}
  libgpg-error   ${velkor4_gpg_error_release}
  libksba        ${velkor4_ksba_release}
(apt-get source fetches a source package from Debian's archive; releases
that have left it stay in Debian's snapshot archive.) Under the LGPL you may relink softcert.dll and velkor4-pkcs11.dll
with modified versions of these libraries: build VELKOR4 from its sources
with them (cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake, see its
README).
")
list(APPEND velkor4_license_outputs ${VELKOR4_LICENSE_DIR}/README.txt)
install(FILES ${velkor4_license_outputs} DESTINATION licenses COMPONENT Licenses)
