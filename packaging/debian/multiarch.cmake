# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# adds "Multi-Arch: same" to the control file of the packages that may be
# installed for several architectures side by side (their files stand in the
# multiarch folder), which CPack has no setting for. Only the control member
# of each .deb is rebuilt; the package's files are not touched.
#   CPACK_PACKAGE_FILES  the packages made
#   CPACK_VELKOR4_MULTIARCH_SAME  the package names to mark

find_program(VELKOR4_AR ar REQUIRED)
find_program(VELKOR4_TAR tar REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
  get_filename_component(file_name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package "${file_name}")
  if(NOT deb MATCHES "\\.deb$" OR NOT package IN_LIST CPACK_VELKOR4_MULTIARCH_SAME)
    continue()
  endif()
  set(work ${deb}.multiarch)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/control)
  execute_process(COMMAND ${VELKOR4_AR} x ${deb} control.tar.gz WORKING_DIRECTORY ${work}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${VELKOR4_TAR} -xzf ../control.tar.gz WORKING_DIRECTORY ${work}/control
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${work}/control/control control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "\n(Description:)" "\nMulti-Arch: same\n\\1" control "${control}")
    file(WRITE ${work}/control/control "${control}")
  endif()
  execute_process(COMMAND ${VELKOR4_TAR} --owner=0 --group=0 --numeric-owner --sort=name
                          -czf ../control.tar.gz .
                  WORKING_DIRECTORY ${work}/control COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${VELKOR4_AR} r ${deb} control.tar.gz WORKING_DIRECTORY ${work}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${work})
endforeach()
