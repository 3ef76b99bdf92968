# Warnings everywhere in our own code; errors only in the test builds
# (VELKOR4_WERROR=ON, as the test command configures), so that a newer
# compiler's new warnings never break someone else's release build.
option(VELKOR4_WERROR "Treat warnings as errors (the test builds)" OFF)

function(velkor4_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wno-missing-field-initializers
                                           $<$<BOOL:${VELKOR4_WERROR}>:-Werror>)
endfunction()
