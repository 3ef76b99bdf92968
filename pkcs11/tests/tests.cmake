# The module's tests, on a virtual card issued by the velkor tool for the
# run (run_tests.sh): natively a GoogleTest suite that loads the module as a
# client does (also under the sanitizers); on Win32 a small client that signs
# through velkor4-pkcs11.dll under Wine, its signature checked by OpenSSL.
if(NOT TARGET velkor_toolbin)
  return()
endif()

if(WIN32)
  add_executable(velkor4_pkcs11_win32_client ${CMAKE_CURRENT_LIST_DIR}/win32_client.cpp)
  target_include_directories(velkor4_pkcs11_win32_client PRIVATE ${VELKOR4_PKCS11_INCLUDE})
  velkor4_warnings(velkor4_pkcs11_win32_client)
  # Beside the module: the library finds its driver modules through Windows'
  # search order, the program's folder first (bin/ holds recording drivers).
  set_target_properties(velkor4_pkcs11_win32_client PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pkcs11bin)
  target_link_options(velkor4_pkcs11_win32_client PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(velkor4_pkcs11_win32_client velkor4_pkcs11_bundle velkor_toolbin)
  add_test(NAME velkor4_pkcs11
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_tests.sh win32 ${CMAKE_BINARY_DIR}/toolbin
                   ${CMAKE_BINARY_DIR}/pkcs11bin $<TARGET_FILE:velkor4_pkcs11_win32_client>)
else()
  find_package(GTest REQUIRED)
  find_package(OpenSSL REQUIRED)
  # The module is loaded as a client loads it; a few of its pieces are
  # linked in as well, to be tested on their own.
  set(pieces config.cpp card_status.cpp card_contents.cpp module_state.cpp certificate.cpp der.cpp
             public_key_record.cpp template_rules.cpp)
  list(TRANSFORM pieces PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)
  add_executable(velkor4_pkcs11_tests ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/token_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/pieces_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/fork_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/fair_lock_test.cpp ${pieces})
  target_include_directories(velkor4_pkcs11_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VELKOR4_PKCS11_INCLUDE})
  # The tests' own system-wide configuration, which they write themselves.
  target_compile_definitions(velkor4_pkcs11_tests PRIVATE
                             VELKOR4_SYSTEM_CONFIG="${CMAKE_BINARY_DIR}/pkcs11-test-etc/pkcs11.conf")
  target_link_libraries(velkor4_pkcs11_tests PRIVATE GTest::gtest GTest::gtest_main OpenSSL::Crypto
                                                     ${VELKOR4_PKCS11_KSBA} ${VELKOR4_PKCS11_GCRYPT}
                                                     ${VELKOR4_PKCS11_GPG_ERROR} ${CMAKE_DL_LIBS} pthread)
  velkor4_warnings(velkor4_pkcs11_tests)
  add_dependencies(velkor4_pkcs11_tests velkor4_pkcs11_bundle velkor_toolbin)
  add_test(NAME velkor4_pkcs11
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_tests.sh native ${CMAKE_BINARY_DIR}/toolbin
                   ${CMAKE_BINARY_DIR}/pkcs11bin $<TARGET_FILE:velkor4_pkcs11_tests>)
  # Two slots signing side by side (a benchmark, run by hand: run_bench.sh).
  add_executable(velkor4_pkcs11_slots_bench ${CMAKE_CURRENT_LIST_DIR}/slots_bench.cpp)
  target_include_directories(velkor4_pkcs11_slots_bench PRIVATE ${CMAKE_SOURCE_DIR}
                                                                ${VELKOR4_PKCS11_INCLUDE})
  target_link_libraries(velkor4_pkcs11_slots_bench PRIVATE ${CMAKE_DL_LIBS} pthread)
  velkor4_warnings(velkor4_pkcs11_slots_bench)
  set_target_properties(velkor4_pkcs11_slots_bench PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pkcs11)
  add_dependencies(velkor4_pkcs11_slots_bench velkor4_pkcs11_bundle velkor_toolbin)
  # RSA-1024 signatures beside SoftHSM2's (a benchmark, run by hand:
  # run_softhsm_bench.sh).
  add_executable(velkor4_pkcs11_softhsm_bench ${CMAKE_CURRENT_LIST_DIR}/softhsm_bench.cpp)
  target_include_directories(velkor4_pkcs11_softhsm_bench PRIVATE ${CMAKE_SOURCE_DIR}
                                                                  ${VELKOR4_PKCS11_INCLUDE})
  target_link_libraries(velkor4_pkcs11_softhsm_bench PRIVATE ${CMAKE_DL_LIBS})
  velkor4_warnings(velkor4_pkcs11_softhsm_bench)
  set_target_properties(velkor4_pkcs11_softhsm_bench PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pkcs11)
  add_dependencies(velkor4_pkcs11_softhsm_bench velkor4_pkcs11_bundle velkor_toolbin)
endif()
