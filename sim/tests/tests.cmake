# The virtual card's tests: whole issuing and signing sequences through
# VELKOR4 against the virtual card, and the card module's own behaviour.
# They run in simbin/, which holds the library and the virtual card under
# the names softcert.dll (ports 40-49) and tokena.dll (ports 20-29), and no
# recording driver.

set(VELKOR_SIM_TEST_DIR ${CMAKE_BINARY_DIR}/simbin)
file(GLOB VELKOR_SIM_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
# The image format is also tested on its own, with the card's sources.
add_executable(velkor_sim_tests ${VELKOR_SIM_TEST_SOURCES}
                                ${CMAKE_SOURCE_DIR}/tests/support/dynamic_library.cpp
                                ${CMAKE_SOURCE_DIR}/sim/card_image.cpp
                                ${CMAKE_SOURCE_DIR}/sim/card_model.cpp
                                ${CMAKE_SOURCE_DIR}/sim/card_crypto.cpp
                                ${CMAKE_SOURCE_DIR}/sim/rsa_keygen.cpp
                                ${CMAKE_SOURCE_DIR}/sim/system_random.cpp)
set_target_properties(velkor_sim_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELKOR_SIM_TEST_DIR})
target_include_directories(velkor_sim_tests PRIVATE ${CMAKE_SOURCE_DIR}
                                                    ${CMAKE_BINARY_DIR}/generated)
velkor4_warnings(velkor_sim_tests)
add_dependencies(velkor_sim_tests velkor4 velkor_sim)
if(TARGET velkor4_settings)
  target_link_libraries(velkor_sim_tests PRIVATE velkor4_settings)
  target_compile_definitions(velkor_sim_tests PRIVATE VELKOR_SIM_HAVE_SETTINGS)
endif()

if(WIN32)
  # GoogleTest is built for the cross compiler by tests/; the target name
  # resolves when the build is generated.
  target_link_libraries(velkor_sim_tests PRIVATE gtest ${VELKOR_SIM_GCRYPT} ${VELKOR_SIM_GPG_ERROR}
                                                 ws2_32 bcrypt)
  target_link_options(velkor_sim_tests PRIVATE -static -static-libgcc -static-libstdc++)
else()
  find_package(GTest REQUIRED)
  target_link_libraries(velkor_sim_tests PRIVATE GTest::gtest ${VELKOR_SIM_GCRYPT} ${CMAKE_DL_LIBS}
                                                 pthread)
  set_target_properties(velkor_sim_tests PROPERTIES BUILD_RPATH "$ORIGIN")
  # The signatures made on the virtual card are checked with OpenSSL as well.
  find_package(OpenSSL REQUIRED)
  target_link_libraries(velkor_sim_tests PRIVATE OpenSSL::Crypto)
  target_compile_definitions(velkor_sim_tests PRIVATE VELKOR_SIM_HAVE_OPENSSL)
endif()

add_custom_command(TARGET velkor_sim_tests POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:velkor4>
                           ${VELKOR_SIM_TEST_DIR}/${VELKOR4_LOADER_NAME}
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:velkor_sim>
                           ${VELKOR_SIM_TEST_DIR}/softcert.dll
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:velkor_sim>
                           ${VELKOR_SIM_TEST_DIR}/tokena.dll
                   VERBATIM)

add_test(NAME velkor_sim_tests COMMAND velkor_sim_tests)
set_tests_properties(velkor_sim_tests PROPERTIES WORKING_DIRECTORY ${VELKOR_SIM_TEST_DIR})
if(NOT WIN32)
  # Sanitizer runtimes intercept dlopen, which hides the caller's RUNPATH:
  # name the module folder explicitly, as Windows' search order would find it.
  set_tests_properties(velkor_sim_tests PROPERTIES
                       ENVIRONMENT "LD_LIBRARY_PATH=${VELKOR_SIM_TEST_DIR}")
endif()
