# Warnings are errors in every build of our own code.
function(velkor4_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                           -Wno-missing-field-initializers)
endfunction()
