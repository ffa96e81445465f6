# The Windows program, cross-built with MinGW-w64 as a build of its own (build/windows) and tested
# under Wine. Included by the native build; leaves everything out with one line when a tool or the
# WebView2 SDK is missing.

option(TOLVARA_WINDOWS "Cross-build the Windows program and test it under Wine" ON)
set(default_sdk "")
if(EXISTS ${CMAKE_SOURCE_DIR}/../shared/webview2-sdk/build/native/include/WebView2.h)
  get_filename_component(default_sdk ${CMAKE_SOURCE_DIR}/../shared/webview2-sdk ABSOLUTE)
endif()
set(TOLVARA_WEBVIEW2_SDK "${default_sdk}" CACHE PATH
    "Unpacked Microsoft.Web.WebView2 package (the folder holding build/native)")
set(TOLVARA_WINDOWS_BUILD_TYPE Release CACHE STRING "Build type of the Windows cross build")
# Fetched by dev.sh (cmake/windows/fetch-brotli-source.sh); the build only reads it.
set(TOLVARA_BROTLI_SOURCE "${CMAKE_SOURCE_DIR}/build-deps/brotli-source" CACHE PATH
    "Unpacked Debian brotli source package (the folder holding c/include/brotli) for the Windows build")
set(TOLVARA_FONT_LICENSE "/usr/share/doc/fonts-sil-padauk/copyright" CACHE FILEPATH
    "Licence of the font built into the page (TOLVARA_FONT); goes into the Windows package")

function(tolvara_windows_missing out)
  set(missing "")
  # Each tool as <cache variable>|<program>|<what to tell the user>.
  foreach(entry
      "MINGW_CXX|x86_64-w64-mingw32-g++-posix|MinGW-w64 (x86_64-w64-mingw32-g++-posix)"
      "MINGW_WINDRES|x86_64-w64-mingw32-windres|windres"
      "WINE|wine|wine"
      "WRESTOOL|wrestool|wrestool (icoutils)"
      "ICOTOOL|icotool|icotool (icoutils)"
      "PYTHON3|python3|python3")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 var)
    list(GET entry 1 program)
    list(GET entry 2 name)
    find_program(TOLVARA_${var} ${program})
    if(NOT TOLVARA_${var})
      list(APPEND missing "${name}")
    endif()
  endforeach()
  if(NOT TOLVARA_WEBVIEW2_SDK OR NOT EXISTS ${TOLVARA_WEBVIEW2_SDK}/build/native/include/WebView2.h)
    list(APPEND missing "the WebView2 SDK (TOLVARA_WEBVIEW2_SDK)")
  endif()
  if(NOT TOLVARA_BROTLI_SOURCE OR NOT EXISTS ${TOLVARA_BROTLI_SOURCE}/c/include/brotli/decode.h)
    list(APPEND missing "Debian's brotli source in ${TOLVARA_BROTLI_SOURCE} (TOLVARA_BROTLI_SOURCE: fetched by \
./dev.sh build or by cmake/windows/fetch-brotli-source.sh ${TOLVARA_BROTLI_SOURCE})")
  endif()
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    list(APPEND missing "GoogleTest sources (/usr/src/googletest)")
  endif()
  string(REPLACE ";" ", " missing "${missing}")
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

if(NOT TOLVARA_WINDOWS)
  message(STATUS "Windows build: off (TOLVARA_WINDOWS=OFF)")
  return()
endif()
tolvara_windows_missing(windows_missing)
if(windows_missing)
  message(STATUS "Windows build skipped: missing ${windows_missing}")
  return()
endif()

include(ExternalProject)
set(windows_dir ${CMAKE_BINARY_DIR}/windows)

get_target_property(page_stamp ${TOLVARA_PAGE_TARGET} TOLVARA_STAMP_FILE)
ExternalProject_Add(tolvara_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${windows_dir}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${TOLVARA_WINDOWS_BUILD_TYPE}
    -DTOLVARA_BUILD_TESTS=${TOLVARA_BUILD_TESTS}
    -DTOLVARA_BUILD_BENCH=OFF
    -DTOLVARA_PAGE_DIR=${TOLVARA_PAGE_DIR}
    -DTOLVARA_PAGE_STAMP=${page_stamp}
    -DTOLVARA_HOST_PACK=$<TARGET_FILE:tolvara-pack>
    -DTOLVARA_BROTLI_SOURCE=${TOLVARA_BROTLI_SOURCE}
    -DTOLVARA_WEBVIEW2_SDK=${TOLVARA_WEBVIEW2_SDK}
    -DTOLVARA_FONT_LICENSE=${TOLVARA_FONT_LICENSE}
    "-DTOLVARA_FONT_LICENSE_NAME=${TOLVARA_FONT_LICENSE_NAME}"
    -DTOLVARA_FONT=${TOLVARA_FONT}
    # Read for the packages' labels (a sample build says so); the page itself comes built.
    -DTOLVARA_DICTIONARY=${TOLVARA_DICTIONARY}
  BUILD_ALWAYS ON
  # The ZIP and the installer are made with every build, so their tests read the current ones.
  INSTALL_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tolvara_windows_packages
  DEPENDS tolvara-pack ${TOLVARA_PAGE_TARGET})

if(TOLVARA_BUILD_TESTS)
  # The cross build lists its tests in wine-tests.cmake; CTest reads it through this file, and
  # reports the Windows build as not run until it exists.
  set(include_file ${CMAKE_BINARY_DIR}/windows-tests.cmake)
  file(CONFIGURE OUTPUT ${include_file} CONTENT [=[
set(TOLVARA_WINE_RUN "@CMAKE_SOURCE_DIR@/cmake/windows/run-under-wine.sh")
set(TOLVARA_WINE_PREFIX "@CMAKE_BINARY_DIR@/wine-prefix")
if(EXISTS "@windows_dir@/wine-tests.cmake")
  include("@windows_dir@/wine-tests.cmake")
else()
  add_test(windows.not_built "/bin/sh" "-c" "echo 'The Windows build has not run: build the target tolvara_windows' >&2; exit 1")
  set_tests_properties(windows.not_built PROPERTIES LABELS windows)
endif()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endif()
