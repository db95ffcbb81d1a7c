# GoogleTest programs under CTest in groups: one CTest test per suite, or per run of at most KVN_GTEST_GROUP tests
# of a big suite, each a "--gtest_filter" of its tests, named "<prefix>.<suite>" or "<prefix>.<suite>#<n>". One
# process per test spent most of the run starting programs; a group pays that once. The tests are listed after each
# build, as gtest_discover_tests does.
#
# In a CMakeLists.txt: kvn_gtest_groups(<target> <prefix> [ENVIRONMENT <var=value>...]).
# As a script (the build runs it): cmake -D EXE=... -D OUT=... -D PREFIX=... -D GROUP=... -D ENV=... -D WORKDIR=...
# -P this.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(KVN_GTEST_GROUP 12 CACHE STRING "At most this many GoogleTest tests run in one CTest test")
    set(KVN_GTEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

    function(kvn_gtest_groups target prefix)
        cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENVIRONMENT")
        set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake")
        set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups_include.cmake")
        string(REPLACE ";" "|" env "${arg_ENVIRONMENT}")
        add_custom_command(TARGET ${target} POST_BUILD BYPRODUCTS ${ctest_file}
            COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${ctest_file} -D PREFIX=${prefix}
                    -D GROUP=${KVN_GTEST_GROUP}
                    -D ENV=${env} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${KVN_GTEST_GROUPS_SCRIPT}
            VERBATIM)
        file(WRITE ${include_file} "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n"
                                   "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    endfunction()
    return()
endif()

cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${EXE} --gtest_list_tests
                WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE "|" ";" env "${ENV}")
set(script "")
set(suite "")
set(tests "")
set(part 0)
set(count 0)

# Writes the tests gathered for the current suite as one CTest test.
macro(flush_group last)
    if(tests)
        if(part EQUAL 0 AND ${last})
            set(name "${PREFIX}.${suite}")
        else()
            math(EXPR part "${part} + 1")
            set(name "${PREFIX}.${suite}#${part}")
        endif()
        list(JOIN tests ":" filter)
        string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
                             "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT 300 "
                             "WORKING_DIRECTORY [==[${WORKDIR}]==] ENVIRONMENT [==[${env}]==])\n")
        set(tests "")
        set(count 0)
    endif()
endmacro()

string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    # Comments of parameterised tests ("  # GetParam() = ...") are not part of the names.
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line STREQUAL "")
        continue()
    endif()
    if(line MATCHES "^  +([^ ]+)$")
        set(test "${CMAKE_MATCH_1}")
        if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
            continue()
        endif()
        if(count EQUAL GROUP)
            flush_group(FALSE)
        endif()
        list(APPEND tests "${suite}.${test}")
        math(EXPR count "${count} + 1")
    elseif(line MATCHES "^([^ ]+)\\.$")
        flush_group(TRUE)
        set(suite "${CMAKE_MATCH_1}")
        set(part 0)
    endif()
endforeach()
flush_group(TRUE)

file(WRITE ${OUT} "${script}")
