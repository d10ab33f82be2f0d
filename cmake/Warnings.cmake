# Warnings for the project's own targets only; they are errors only with ZOVRA_WERROR (the
# project's own checks turn it on), so a user's build with another compiler or optimisation level
# is not stopped by a new warning.
option(ZOVRA_WERROR "Treat compiler warnings as errors in the project's own targets" OFF)
function(zovra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
  if(ZOVRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
