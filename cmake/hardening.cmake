# Hardening of the binaries we ship.
#
# Native release builds take Debian's flags (those dpkg-buildflags gives:
# stack protector, fortified libc calls, format checks, relocations read-only
# and bound at load time). A Debug build leaves them out: _FORTIFY_SOURCE
# needs the optimiser, and the sanitizer builds are Debug builds.
#
# Every Win32 DLL and EXE keeps ASLR and DEP whatever the build type; the
# linker's defaults for these have changed between releases, so they are
# asked for by name.
if(WIN32)
  add_link_options(-Wl,--dynamicbase,--nxcompat)
else()
  set(velkor4_release "$<NOT:$<CONFIG:Debug>>")
  add_compile_options("$<${velkor4_release}:-fstack-protector-strong>"
                      "$<${velkor4_release}:-Wformat>"
                      "$<${velkor4_release}:-Werror=format-security>")
  add_compile_definitions("$<${velkor4_release}:_FORTIFY_SOURCE=2>")
  add_link_options("$<${velkor4_release}:LINKER:-z,relro,-z,now>")
endif()
