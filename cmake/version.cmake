# Versions from project(VERSION): the generated header callers include, and
# the version resources of the Win32 files.

configure_file(${CMAKE_CURRENT_LIST_DIR}/velkor4_version.h.in
               ${CMAKE_BINARY_DIR}/include/velkor4_version.h @ONLY)

# velkor4_version_resource(FILE_NAME DESCRIPTION TYPE MARK_DEVELOPMENT OUT):
# writes the resource script of one Win32 file into generated/. Only the
# library carries the settings, so only its resource says whether they are
# development values (VS_FF_SPECIALBUILD and a SpecialBuild text, which the
# velkor tool reads back).
function(velkor4_version_resource file_name description type mark_development out)
  set(VK_RC_FILENAME "${file_name}")
  set(VK_RC_DESCRIPTION "${description}")
  get_filename_component(VK_RC_INTERNAL "${file_name}" NAME_WE)
  set(VK_RC_FILETYPE ${type})
  set(VK_RC_FILEFLAGS 0)
  set(VK_RC_SPECIAL_VALUE "")
  if(mark_development AND VELKOR4_DEVELOPMENT_SETTINGS)
    set(VK_RC_FILEFLAGS VS_FF_SPECIALBUILD)
    set(VK_RC_SPECIAL_VALUE
        "      VALUE \"SpecialBuild\",     \"Development settings: not for issued cards\"")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/versioninfo.rc.in ${CMAKE_BINARY_DIR}/generated/${out}
                 @ONLY)
endfunction()

if(WIN32)
  velkor4_version_resource(VELKOR4.dll "VELKOR4 card and token library" VFT_DLL ON VELKOR4.rc)
  velkor4_version_resource(velkor.exe "velkor: VELKOR4 card tool" VFT_APP OFF velkor.rc)
  velkor4_version_resource(softcert.dll "VELKOR4 virtual card driver module" VFT_DLL OFF
                           softcert.rc)
endif()
