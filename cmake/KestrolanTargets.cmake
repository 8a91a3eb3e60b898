# Helpers shared by the folders' CMakeLists.

# The communication library's file name as the platform loads it: Wirex.dll on Windows,
# libwirex.so on Linux. Both the stand-in and the scripted fake use it, in different folders.
function(kestrolan_wirex_names target)
    if(WIN32)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME Wirex PREFIX "")
    else()
        set_target_properties(${target} PROPERTIES OUTPUT_NAME wirex)
    endif()
endfunction()

# A 32-bit Windows DLL that hosts load and unload in their own threads: the runtime's one-time
# calls go through src/platform/runtime_once_win32.cpp, which leaves no handle behind in the
# thread that unloads it (see there). Nothing on other platforms.
function(kestrolan_runtime_once target)
    if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/runtime_once_win32.cpp)
        target_link_options(${target} PRIVATE -Wl,--wrap=pthread_once)
    endif()
endfunction()

# The test programs' own code is compiled without optimisation: that halves its compile time,
# and what they test (the library, the hosts, the simulated scales) keeps the tree's flags.
function(kestrolan_test_code_options target)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
endfunction()

# kestrolan_test(NAME n SOURCES ... [LIBS ...] [WIREX fake|partial|standin] [WITH_DLL] [WINDOWS_ONLY]
#                [PROGRAMS target ...] [LABELS ...] [TIMEOUT s] [COST s]
#                [PARTS part filter [part filter ...]])
# Builds one GoogleTest program into its own folder tests/<n>/, with copies of the library and
# of the chosen communication library beside it (the platform loads Wirex.dll from the
# program's own folder first), and registers it with ctest, run from that folder.
#
# COST is about how many seconds the program runs: ctest starts the costliest first, which a
# fresh tree, without the times of an earlier run, cannot know otherwise. PARTS splits a slow
# program into entries that ctest may run at once: n_<part> runs the cases of its gtest filter
# in the folder tests/<n>/<part>/ (the cases write logs, journals and statistics into their
# working folder), and n itself runs every other case, so each case still runs exactly once.
function(kestrolan_test)
    cmake_parse_arguments(T "WITH_DLL;WINDOWS_ONLY;NO_MAIN" "NAME;WIREX;TIMEOUT;COST"
                          "SOURCES;LIBS;PROGRAMS;LABELS;PARTS" ${ARGN})
    if(T_WINDOWS_ONLY AND NOT WIN32)
        return()
    endif()
    set(dir ${CMAKE_BINARY_DIR}/tests/${T_NAME})
    add_executable(${T_NAME} ${T_SOURCES})
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
    if(T_NO_MAIN)
        target_link_libraries(${T_NAME} PRIVATE gtest gmock ${T_LIBS})
    else()
        target_link_libraries(${T_NAME} PRIVATE gtest_main gmock ${T_LIBS})
    endif()
    kestrolan_test_code_options(${T_NAME})
    if(TARGET kestrolan_test_pch)
        # The headers it holds must also be found where it cannot be used.
        target_link_libraries(${T_NAME} PRIVATE kestrolan_json)
        target_precompile_headers(${T_NAME} REUSE_FROM kestrolan_test_pch)
    endif()
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/include
                               ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    set(copies)
    if(T_WITH_DLL)
        target_link_libraries(${T_NAME} PRIVATE kestrolan)
        list(APPEND copies $<TARGET_FILE:kestrolan>)
    endif()
    if(T_WIREX MATCHES "fake|partial|standin")
        target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tools/fakewirex)
    endif()
    if(T_WIREX STREQUAL "fake")
        add_dependencies(${T_NAME} fakewirex)
        list(APPEND copies $<TARGET_FILE:fakewirex>)
    elseif(T_WIREX STREQUAL "partial")
        add_dependencies(${T_NAME} fakewirex_partial)
        list(APPEND copies $<TARGET_FILE:fakewirex_partial>)
    elseif(T_WIREX STREQUAL "standin")
        add_dependencies(${T_NAME} wirex)
        list(APPEND copies $<TARGET_FILE:wirex>)
    endif()
    foreach(p ${T_PROGRAMS})
        add_dependencies(${T_NAME} ${p})
        list(APPEND copies $<TARGET_FILE:${p}>)
    endforeach()
    if(copies)
        add_custom_command(TARGET ${T_NAME} POST_BUILD
                           COMMAND ${CMAKE_COMMAND} -E copy_if_different ${copies} ${dir}/)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(entries ${T_NAME})
    set(others)
    set(parts ${T_PARTS})
    while(parts)
        list(POP_FRONT parts part filter)
        file(MAKE_DIRECTORY ${dir}/${part})
        add_test(NAME ${T_NAME}_${part} COMMAND ${T_NAME} --gtest_filter=${filter}
                 WORKING_DIRECTORY ${dir}/${part})
        list(APPEND entries ${T_NAME}_${part})
        list(APPEND others ${filter})
    endwhile()
    if(others)
        list(JOIN others ":" others)
        add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_filter=-${others}
                 WORKING_DIRECTORY ${dir})
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${dir})
    endif()
    set_tests_properties(${entries} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    if(others)
        # A filter that no longer matches a case (one renamed) must not pass as an empty run.
        set_tests_properties(${entries} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests from")
    endif()
    if(T_COST)
        set_tests_properties(${entries} PROPERTIES COST ${T_COST})
    endif()
endfunction()
