# velkor4_add_library(TARGET OUTPUT_DIR ARCHIVE_DIR TESTING): one build of
# the library from the whole source list.
#
# The product (velkor4) is what applications link, what is installed and
# packaged: it reads nothing from the environment. The test build
# (velkor4_testing, TESTING ON) is the same sources with the test hooks
# compiled in (VELKOR4_TESTING: the fixed date and the stand-in system
# directory). It carries the same file name and soname, so that a test
# program or a test driver module cannot tell the two apart, and it lives in
# a folder of its own under tests/, beside the recording driver modules;
# nothing of it is ever installed.
function(velkor4_add_library target output_dir archive_dir testing)
  add_library(${target} SHARED ${VELKOR4_SOURCES})
  # Callers write #include <velkor4.h>; the library's own code includes
  # "include/velkor4.h" and its neighbours through the source root, privately.
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
           $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(${target} PRIVATE VELKOR4_BUILDING_LIBRARY)
  velkor4_warnings(${target})
  if(testing)
    target_compile_definitions(${target} PRIVATE VELKOR4_TESTING)
  endif()
  if(TARGET velkor4_settings)
    target_link_libraries(${target} PRIVATE velkor4_settings)
  endif()
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    RUNTIME_OUTPUT_DIRECTORY ${output_dir}
    ARCHIVE_OUTPUT_DIRECTORY ${archive_dir}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})

  if(WIN32)
    # Nothing of the library throws, so it is built without exceptions: the
    # C++ runtime's exception support would bring in its thread library,
    # which takes a thread-local index at every load and never gives it back
    # (an application that loads and unloads the library would run out).
    # A thread that ends inside a driver call is released by the library's
    # thread-detach notification instead of by unwinding.
    target_compile_options(${target} PRIVATE -fno-exceptions)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME VELKOR4 PREFIX "" IMPORT_PREFIX "lib"
                                               IMPORT_SUFFIX ".dll.a")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/api/velkor4.def
                                     ${CMAKE_BINARY_DIR}/generated/VELKOR4.rc)
    # Undecorated names from the .def, and no runtime DLLs beside ours.
    target_link_options(${target} PRIVATE -Wl,--kill-at -static -static-libgcc -static-libstdc++)
    # The linker's own import library would carry undecorated symbols; stdcall
    # callers need _Name@N symbols that import the undecorated names.
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${VELKOR4_DLLTOOL} --kill-at
                               --input-def ${CMAKE_SOURCE_DIR}/api/velkor4.def
                               --dllname VELKOR4.dll --output-lib $<TARGET_LINKER_FILE:${target}>
                       VERBATIM)
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME velkor4
                                               C_VISIBILITY_PRESET hidden
                                               CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON
                                               INSTALL_RPATH "$ORIGIN"
                                               # Built with it too: CMake pads a build
                                               # RUNPATH that install would rewrite with
                                               # empty elements, and an empty element is
                                               # the current directory, from which the
                                               # library would load driver modules.
                                               BUILD_WITH_INSTALL_RPATH ON)
    target_compile_definitions(${target} PRIVATE
                               VELKOR4_SYSTEM_DIRECTORY="${VELKOR4_SYSTEM_DIRECTORY}")
    # No GNU unique symbols, so that dlclose really unloads the library.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    if(VELKOR4_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang links the sanitizer runtimes statically into the program, so
      # the library's references to them are resolved only when it is loaded.
      target_link_options(${target} PRIVATE -Wl,-z,undefs)
    else()
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} pthread)
  endif()
endfunction()

# The file name under which the loader finds the library (what a copy of it
# beside a program must be called).
if(WIN32)
  set(VELKOR4_LOADER_NAME VELKOR4.dll)
else()
  set(VELKOR4_LOADER_NAME libvelkor4.so.${PROJECT_VERSION_MAJOR})
endif()

# velkor4_release_module_tls(TARGET): a Win32 DLL of ours that links the C++
# runtime statically gives back, at unload, the thread-local indices that
# the runtime's thread library (or libgpg-error) took in its name
# (platform/module_tls_win32.cpp). Nothing natively.
function(velkor4_release_module_tls target)
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/module_tls_win32.cpp)
    target_link_options(${target} PRIVATE -Wl,--wrap=_imp__TlsAlloc@0 -Wl,--wrap=_imp__TlsFree@4)
  endif()
endfunction()
