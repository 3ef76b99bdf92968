# The Windows installer (Win32 builds; included by cmake/packaging.cmake):
#   cmake --build <win32 build> --target msi
#   -> <build>/packages/velkor4-<version>-win32.msi
# The build's files are installed into a staging folder (stripped, as the
# zip has them) and wixl (Debian's msitools) makes the installer from
# packaging/windows/velkor4.wxs.in: features Runtime (VELKOR4.dll into the
# 32-bit system folder and the random pool), Tool, PKCS11, Development and
# VirtualCard (off by default), and Bridge (off by default, when the bridge
# is built).

find_program(VELKOR4_WIXL wixl)
if(NOT VELKOR4_WIXL OR NOT TARGET velkor OR NOT TARGET velkor_sim OR NOT TARGET velkor4_pkcs11
   OR NOT TARGET velkor4_bridge
   OR NOT VELKOR4_MSVC_IMPORT_LIBRARY)
  message(STATUS "The msi target needs wixl (Debian package wixl), the tool, the virtual card, "
                 "the PKCS#11 module, the token bridge and llvm-dlltool: not made")
  return()
endif()

set(VELKOR4_MSI_DIR ${CMAKE_BINARY_DIR}/msi)
set(VELKOR4_MSI_STAGE ${VELKOR4_MSI_DIR}/stage)
set(VELKOR4_MSI_FILE ${CMAKE_BINARY_DIR}/packages/velkor4-${PROJECT_VERSION}-win32.msi)

# The helper that creates the pool with the installer's rights.
add_executable(velkor4_pool EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/packaging/windows/pool_setup.cpp)
velkor4_warnings(velkor4_pool)
set_target_properties(velkor4_pool PROPERTIES OUTPUT_NAME velkor4-pool
                                              RUNTIME_OUTPUT_DIRECTORY ${VELKOR4_MSI_DIR})
target_link_libraries(velkor4_pool PRIVATE bcrypt advapi32)
target_link_options(velkor4_pool PRIVATE -static -static-libgcc -static-libstdc++)
# wixl takes the files' paths relative to the folder it runs in (msi/).
set(VELKOR4_MSI_POOL_HELPER velkor4-pool.exe)
set(VELKOR4_MSI_SOURCE stage)

set(VELKOR4_MSI_LICENSE_FILES "")
set(velkor4_license_number 0)
foreach(file ${velkor4_license_outputs})
  get_filename_component(name ${file} NAME)
  math(EXPR velkor4_license_number "${velkor4_license_number} + 1")
  set(key "")
  if(velkor4_license_number EQUAL 1)
    set(key " KeyPath=\"yes\"")
  endif()
  string(APPEND VELKOR4_MSI_LICENSE_FILES
         "        <File Id=\"License${velkor4_license_number}\" Name=\"${name}\" Source=\"${VELKOR4_MSI_SOURCE}/licenses/${name}\"${key}/>\n")
endforeach()
# The CMake package's per-configuration targets file.
string(TOLOWER "${CMAKE_BUILD_TYPE}" velkor4_msi_config)
set(VELKOR4_MSI_TARGETS_FILE VELKOR4Targets-${velkor4_msi_config}.cmake)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/velkor4.wxs.in ${VELKOR4_MSI_DIR}/velkor4.wxs
               @ONLY)

set(velkor4_msi_components Runtime Tool Development Documentation VirtualCard PKCS11 Bridge Licenses)
set(velkor4_msi_install)
foreach(component ${velkor4_msi_components})
  list(APPEND velkor4_msi_install COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
       --component ${component} --prefix ${VELKOR4_MSI_STAGE})
endforeach()
add_custom_target(msi
                  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELKOR4_MSI_STAGE}
                  ${velkor4_msi_install}
                  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
                  COMMAND ${VELKOR4_WIXL} -a x86 -o ${VELKOR4_MSI_FILE} ${VELKOR4_MSI_DIR}/velkor4.wxs
                  DEPENDS ${VELKOR4_MSI_DIR}/velkor4.wxs
                  WORKING_DIRECTORY ${VELKOR4_MSI_DIR}
                  COMMENT "velkor4-${PROJECT_VERSION}-win32.msi (wixl)" VERBATIM)
add_dependencies(msi velkor4 velkor velkor_sim velkor4_pkcs11 velkor4_msvc_import_library
                 velkor4_pool velkor4_bridge)
