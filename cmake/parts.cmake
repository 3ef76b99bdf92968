# The optional parts around the library. Each option is AUTO (the default:
# built when what it needs is found, else skipped with one message naming
# the Debian package to install), ON (what it needs must be found, or
# configure fails with that message) or OFF. The library itself needs only
# a compiler and CMake.
#
#   VELKOR4_TESTS         the test suite (GoogleTest)
#   VELKOR4_TOOLS         the velkor tool (nothing beyond the library)
#   VELKOR4_VIRTUAL_CARD  the virtual card softcert.dll (libgcrypt)
#   VELKOR4_PKCS11        the PKCS#11 module (libgcrypt, libksba, p11-kit's header)
#   VELKOR4_DOCS          the API reference (Doxygen) and the man page (help2man)
#
# After velkor4_part_done() each variable holds ON or OFF for the rest of
# the build, so that `if(VELKOR4_TESTS)` reads as before.

foreach(part TESTS TOOLS VIRTUAL_CARD PKCS11 DOCS)
  set(VELKOR4_${part} AUTO CACHE STRING "ON, OFF or AUTO (built when its dependencies are found)")
  set_property(CACHE VELKOR4_${part} PROPERTY STRINGS AUTO ON OFF)
endforeach()

# velkor4_part_wanted(PART RESULT): RESULT is ON unless the part is OFF.
function(velkor4_part_wanted part result)
  string(TOUPPER "${VELKOR4_${part}}" value)
  if(value STREQUAL "AUTO" OR VELKOR4_${part})
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

# velkor4_part_missing(PART WHAT PACKAGE): what the part needs is missing.
# AUTO skips it with a message; ON fails configure with the same message.
# The caller returns (or skips the part) afterwards.
function(velkor4_part_missing part what package)
  string(TOLOWER "${part}" name)
  string(REPLACE "_" "-" name "${name}")
  set(text "VELKOR4_${part}: ${what} not found (Debian package ${package})")
  string(TOUPPER "${VELKOR4_${part}}" value)
  if(value STREQUAL "AUTO")
    message(STATUS "${text}: the ${name} part is skipped")
  else()
    message(FATAL_ERROR "${text}; install it, or configure with -DVELKOR4_${part}=OFF")
  endif()
  set_property(GLOBAL PROPERTY VELKOR4_${part}_MISSING ON)
endfunction()

# velkor4_part_result(PART RESULT): ON when the part is wanted and nothing
# it needs was reported missing.
function(velkor4_part_result part result)
  velkor4_part_wanted(${part} wanted)
  get_property(missing GLOBAL PROPERTY VELKOR4_${part}_MISSING)
  if(wanted AND NOT missing)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

# ---- the checks that must come before the library's targets ----------------
# The test suite decides whether the test build of the library is made.
velkor4_part_wanted(TESTS velkor4_wanted)
if(velkor4_wanted)
  if(WIN32)
    # GoogleTest from Debian's source package, built with the cross compiler.
    if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
      velkor4_part_missing(TESTS "GoogleTest's sources (/usr/src/googletest)" googletest)
    endif()
  else()
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      velkor4_part_missing(TESTS GoogleTest libgtest-dev)
    endif()
  endif()
endif()
velkor4_part_result(TESTS VELKOR4_TESTS)

velkor4_part_wanted(DOCS velkor4_wanted)
if(velkor4_wanted)
  find_package(Doxygen QUIET)
  find_program(VELKOR4_HELP2MAN help2man)
  if(NOT DOXYGEN_FOUND)
    velkor4_part_missing(DOCS Doxygen doxygen)
  elseif(NOT VELKOR4_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    velkor4_part_missing(DOCS help2man help2man)
  endif()
endif()
velkor4_part_result(DOCS VELKOR4_DOCS)

velkor4_part_wanted(TOOLS VELKOR4_TOOLS)
