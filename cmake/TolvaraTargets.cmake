# Shared helpers for our own targets.

# Strict warnings, as errors, for code we write (not for generated tables).
function(tolvara_strict target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Werror)
  if(WIN32)
    # MinGW's GCC 12 reports overlaps and over-reads inside libstdc++'s own inlined string and
    # vector code that cannot happen (GCC bugs 105329, 106199); only the cross build meets them.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overread)
  endif()
endfunction()

# One GoogleTest executable per unit; each case becomes its own CTest test.
#   tolvara_add_gtest(NAME SOURCES a.cpp ... LIBS lib ... LABELS unit ...)
function(tolvara_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  tolvara_strict(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(WIN32)
    # Cross-built: the native build runs each of these under Wine (TolvaraWindows.cmake).
    set_property(GLOBAL APPEND PROPERTY TOLVARA_WINE_TESTS ${name})
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# A test of the cross build that the native build's CTest runs (the cross build cannot run its own;
# the lines are collected in TOLVARA_WINE_TEST_LINES and written to wine-tests.cmake):
#   tolvara_wine_test(NAME COMMAND program arg ... PROPERTIES TIMEOUT 900 ...)
# Each command word is quoted, so an empty one stays an argument; the label is always "windows".
function(tolvara_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "COMMAND;PROPERTIES")
  set(command "")
  foreach(word IN LISTS T_COMMAND)
    string(APPEND command " \"${word}\"")
  endforeach()
  string(REPLACE ";" " " properties "${T_PROPERTIES}")
  set_property(GLOBAL APPEND_STRING PROPERTY TOLVARA_WINE_TEST_LINES
    "add_test([=[${name}]=]${command})\nset_tests_properties([=[${name}]=] PROPERTIES LABELS windows ${properties})\n")
endfunction()

# A path of the build machine as test programs see it: under Wine, the machine's root is drive Z:.
function(tolvara_test_path var path)
  if(WIN32)
    set(${var} "Z:${path}" PARENT_SCOPE)
  else()
    set(${var} "${path}" PARENT_SCOPE)
  endif()
endfunction()
