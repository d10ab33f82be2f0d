# Warnings for the project's own targets only; they are errors only with ZOVRA_WERROR (the
# project's own checks turn it on), so a user's build with another compiler or optimisation level
# is not stopped by a new warning.
option(ZOVRA_WERROR "Treat compiler warnings as errors in the project's own targets" OFF)
function(zovra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
  # GCC 12's -Wrestrict misfires at -O3 on `"text" + std::string` (GCC bug 105329, mended in 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
  if(ZOVRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
