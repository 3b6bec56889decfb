# Run after a Qt Test program is built: asks it for its test functions (or, with ROWS, for each
# function's rows) and writes the CTest file that gives each one a test of its own.
#
# -D EXECUTABLE=... -D NAME=... -D ROWS=ON|OFF -D PROPERTIES_FILE=... -D CTEST_FILE=...
# PROPERTIES_FILE sets _environment, _labels and _timeout (180 s unless set) for every test made,
# and _launcher, a command the program is run through.

include(${PROPERTIES_FILE})
# A window test that hangs (a box nobody closes, a wait on a thread) fails after three minutes,
# not at the preset's timeout; the slowest take under a minute under the sanitizers.
if(_timeout STREQUAL "")
    set(_timeout 180)
endif()

if(ROWS)
    set(_listing -datatags)
else()
    set(_listing -functions)
endif()
# The listing runs the program far enough to make its QApplication, on no display; the leak
# checker of a sanitizer build has nothing to say about that.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${EXECUTABLE} ${_listing}
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _result
    TIMEOUT 60)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} ${_listing} failed (${_result}):\n${_output}\n${_errors}")
endif()

string(REPLACE ";" "\\;" _output "${_output}")
string(REPLACE "\n" ";" _lines "${_output}")
set(_script "")
set(_count 0)
foreach(_line IN LISTS _lines)
    if(_line STREQUAL "")
        continue()
    endif()
    if(ROWS)
        # "Class function row name", or "Class function" for a function without rows.
        if(NOT _line MATCHES "^[A-Za-z_][A-Za-z0-9_]* ([A-Za-z_][A-Za-z0-9_]*)( (.*))?$")
            message(FATAL_ERROR "${EXECUTABLE}: unexpected line in its rows: ${_line}")
        endif()
        set(_function "${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_2)
            set(_argument "${_function}:${CMAKE_MATCH_3}")
        else()
            set(_argument "${_function}")
        endif()
    else()
        if(NOT _line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
            message(FATAL_ERROR "${EXECUTABLE}: unexpected line in its functions: ${_line}")
        endif()
        set(_argument "${CMAKE_MATCH_1}")
    endif()
    set(_test "${NAME}.${_argument}")
    set(_command "")
    foreach(_word IN LISTS _launcher)
        string(APPEND _command "[==[${_word}]==] ")
    endforeach()
    string(APPEND _script
        "add_test([==[${_test}]==] ${_command}[==[${EXECUTABLE}]==] [==[${_argument}]==])\n")
    foreach(_property environment labels timeout run_serial)
        if(NOT _${_property} STREQUAL "")
            string(TOUPPER ${_property} _key)
            string(APPEND _script
                "set_tests_properties([==[${_test}]==] PROPERTIES ${_key} [==[${_${_property}}]==])\n")
        endif()
    endforeach()
    math(EXPR _count "${_count} + 1")
endforeach()
if(_count EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} ${_listing} listed nothing")
endif()
file(WRITE "${CTEST_FILE}" "${_script}")
