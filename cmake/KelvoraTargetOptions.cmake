# The compile options of the project's own targets: every library, program, test program,
# benchmark and fuzz target calls kelvora_target_options() on itself. They are PRIVATE, so
# nothing of them reaches a program that links the installed libraries.
#
# - Warnings: the same set everywhere. They are errors with KELVORA_WERROR=ON (./run and CI
#   turn it on) or with CMake's own CMAKE_COMPILE_WARNING_AS_ERROR.
# - Floating point follows the source exactly: the results are compared to the last bit, so
#   no contraction into fused multiply-add and no fast-math, on every target that compiles
#   the project's code (the libraries, and the tests and benchmarks, whose expected values
#   are computed in float as well).
# - Each target is recorded in the global property KELVORA_TARGETS, so that a build variant
#   (the fuzz targets' instrumentation) can reach all of them.
function(kelvora_target_options target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
        # GCC 12 at -O2 and above warns that the std::string concatenation it inlines may
        # copy overlapping memory (in Registry.cpp's quoting of a path): a false positive of
        # -Wrestrict in libstdc++'s basic_string::_M_replace, seen with GCC 12 only.
        $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
        -ffp-contract=off -fno-fast-math)
    if(KELVORA_WERROR)
        set_property(TARGET ${target} PROPERTY COMPILE_WARNING_AS_ERROR ON)
    endif()
    set_property(GLOBAL APPEND PROPERTY KELVORA_TARGETS ${target})
endfunction()
