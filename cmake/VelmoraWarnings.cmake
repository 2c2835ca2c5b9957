# Warnings are errors in our own code; third-party headers are included as
# system headers and stay out of this. Tests assign objects to themselves on
# purpose, which clang would report.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<CXX_COMPILER_ID:Clang>:-Wno-self-assign-overloaded>)
endfunction()
