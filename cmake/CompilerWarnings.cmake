# Strict warnings for the project's own targets. The presets and CI make them errors; a plain
# configure (a packager's flags, another compiler) only shows them.
option(SULMARIX_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(sulmarix_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
        -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
        -Wmisleading-indentation)
    # GCC's alone; the fuzz target is built with clang, which does not know them.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE
            -Wduplicated-cond -Wlogical-op -Wuseless-cast)
    endif()
    if(SULMARIX_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
