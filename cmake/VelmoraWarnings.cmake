# The warning flags are on in every build; making them errors is the choice
# of the project's own builds and CI (-DVELMORA_WERROR=ON), so that a user who
# builds a released tree with a newer compiler is never stopped by a warning
# it brings. Third-party headers are included as system headers and stay out
# of this. Tests assign objects to themselves on purpose, which clang would
# report.
option(VELMORA_WERROR "Treat compiler warnings in the project's own code as errors" OFF)

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic
    $<$<BOOL:${VELMORA_WERROR}>:-Werror>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<CXX_COMPILER_ID:Clang>:-Wno-self-assign-overloaded>)
endfunction()
