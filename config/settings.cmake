# The library settings, fixed when the library is built. They reach the code
# through one generated header; the library reads nothing at run time.
#
# The values below are development values: a build for real cards passes the
# values its cards were issued with (see config/README.md). No value is ever
# printed: the checks name the option only.

set(VELKOR4_DEVELOPMENT_ADMIN_PASSPHRASE "12345678")
set(VELKOR4_DEVELOPMENT_SECOND_PASSPHRASE "DEVPASS2")
set(VELKOR4_DEVELOPMENT_RESERVED_PIN "DEV000")
set(VELKOR4_DEVELOPMENT_KEY_MASK "0x5A")

set(VELKOR4_ADMIN_PASSPHRASE "${VELKOR4_DEVELOPMENT_ADMIN_PASSPHRASE}" CACHE STRING
    "AdminPassphrase: 8 digits")
set(VELKOR4_SECOND_PASSPHRASE "${VELKOR4_DEVELOPMENT_SECOND_PASSPHRASE}" CACHE STRING
    "SecondPassphrase: 8 digits or capital letters")
set(VELKOR4_RESERVED_PIN "${VELKOR4_DEVELOPMENT_RESERVED_PIN}" CACHE STRING
    "ReservedPin: 6 digits or capital letters")
set(VELKOR4_KEY_MASK "${VELKOR4_DEVELOPMENT_KEY_MASK}" CACHE STRING
    "KeyMask: one byte, 0x00 to 0xFF or 0 to 255")
mark_as_advanced(VELKOR4_ADMIN_PASSPHRASE VELKOR4_SECOND_PASSPHRASE VELKOR4_RESERVED_PIN
                 VELKOR4_KEY_MASK)

function(velkor4_check_setting option pattern form)
  if(NOT "${${option}}" MATCHES "${pattern}")
    message(FATAL_ERROR "${option} must be ${form}.")
  endif()
endfunction()
velkor4_check_setting(VELKOR4_ADMIN_PASSPHRASE "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$"
                      "8 digits")
velkor4_check_setting(VELKOR4_SECOND_PASSPHRASE "^[0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z]$"
                      "8 digits or capital letters")
velkor4_check_setting(VELKOR4_RESERVED_PIN "^[0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z][0-9A-Z]$"
                      "6 digits or capital letters")

# KeyMask as hexadecimal (0x00 to 0xFF) or decimal (0 to 255).
if(VELKOR4_KEY_MASK MATCHES "^0[xX]([0-9A-Fa-f][0-9A-Fa-f]?)$")
  math(EXPR velkor4_key_mask_value "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
elseif(VELKOR4_KEY_MASK MATCHES "^[0-9][0-9]?[0-9]?$" AND VELKOR4_KEY_MASK LESS_EQUAL 255)
  math(EXPR velkor4_key_mask_value "${VELKOR4_KEY_MASK}" OUTPUT_FORMAT HEXADECIMAL)
else()
  message(FATAL_ERROR "VELKOR4_KEY_MASK must be one byte: 0x00 to 0xFF or 0 to 255.")
endif()

# Any one development value makes a development build: the key mask as much
# as the passphrases (compared as numbers, so 0x5A, 0x5a and 90 are one value).
math(EXPR velkor4_development_key_mask_value "${VELKOR4_DEVELOPMENT_KEY_MASK}"
     OUTPUT_FORMAT HEXADECIMAL)
set(velkor4_development_settings 0)
if(VELKOR4_ADMIN_PASSPHRASE STREQUAL VELKOR4_DEVELOPMENT_ADMIN_PASSPHRASE OR
   VELKOR4_SECOND_PASSPHRASE STREQUAL VELKOR4_DEVELOPMENT_SECOND_PASSPHRASE OR
   VELKOR4_RESERVED_PIN STREQUAL VELKOR4_DEVELOPMENT_RESERVED_PIN OR
   velkor4_key_mask_value STREQUAL velkor4_development_key_mask_value)
  set(velkor4_development_settings 1)
  message(WARNING "VELKOR4: built with development settings, not for issued cards "
                  "(config/README.md); the built library says so in its version "
                  "information")
endif()

# The header is written only when its content changes, so a reconfigure does
# not rebuild everything.
set(VELKOR4_ADMIN_PASSPHRASE_TEXT "${VELKOR4_ADMIN_PASSPHRASE}")
set(VELKOR4_SECOND_PASSPHRASE_TEXT "${VELKOR4_SECOND_PASSPHRASE}")
set(VELKOR4_RESERVED_PIN_TEXT "${VELKOR4_RESERVED_PIN}")
set(VELKOR4_KEY_MASK_VALUE "${velkor4_key_mask_value}")
set(VELKOR4_DEVELOPMENT_SETTINGS "${velkor4_development_settings}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velkor4_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/velkor4_settings.h @ONLY)

add_library(velkor4_settings INTERFACE)
target_include_directories(velkor4_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
