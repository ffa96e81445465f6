# What the Windows cross build takes from outside its own sources. The native build
# (TolvaraWindows.cmake) configures this build and hands over the values checked first.

foreach(var TOLVARA_PAGE_DIR TOLVARA_PAGE_STAMP TOLVARA_HOST_PACK TOLVARA_BROTLI_SOURCE TOLVARA_WEBVIEW2_SDK)
  if(NOT ${var})
    message(FATAL_ERROR "The Windows build needs ${var}; it is configured by the native build "
                        "(cmake -S . -B build), which builds it as the target tolvara_windows.")
  endif()
endforeach()

# The packer runs on the build machine.
add_executable(tolvara-pack-host IMPORTED GLOBAL)
set_target_properties(tolvara-pack-host PROPERTIES IMPORTED_LOCATION ${TOLVARA_HOST_PACK})
set(TOLVARA_PACK_TOOL tolvara-pack-host)

# brotli from Debian's source package, static (its import library made a program that Wine would
# not start).
set(brotli_c ${TOLVARA_BROTLI_SOURCE}/c)
if(NOT EXISTS ${brotli_c}/include/brotli/decode.h)
  message(FATAL_ERROR "brotli source missing under ${TOLVARA_BROTLI_SOURCE} (cmake/windows/fetch-brotli-source.sh unpacks it; ./dev.sh build runs it)")
endif()
set(brotli_sources
  common/constants.c common/context.c common/dictionary.c common/platform.c common/transform.c
  dec/bit_reader.c dec/decode.c dec/huffman.c dec/state.c
  enc/backward_references.c enc/backward_references_hq.c enc/bit_cost.c enc/block_splitter.c
  enc/brotli_bit_stream.c enc/cluster.c enc/command.c enc/compress_fragment.c
  enc/compress_fragment_two_pass.c enc/dictionary_hash.c enc/encode.c enc/encoder_dict.c
  enc/entropy_encode.c enc/fast_log.c enc/histogram.c enc/literal_cost.c enc/memory.c
  enc/metablock.c enc/static_dict.c enc/utf8_util.c)
list(TRANSFORM brotli_sources PREPEND ${brotli_c}/)
add_library(tolvara_brotli STATIC ${brotli_sources})
target_include_directories(tolvara_brotli SYSTEM PUBLIC ${brotli_c}/include)
set_target_properties(tolvara_brotli PROPERTIES C_STANDARD 99)

# Header-only libraries of the build machine, seen through a folder of their own: the system's
# include folder itself must not come before MinGW's headers.
set(TOLVARA_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${TOLVARA_CROSS_INCLUDE})
find_path(TOLVARA_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TOLVARA_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found under /usr/include (Debian package nlohmann-json3-dev)")
endif()
file(CREATE_LINK ${TOLVARA_NLOHMANN_JSON_DIR}/nlohmann ${TOLVARA_CROSS_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TOLVARA_CROSS_INCLUDE})

# The WebView2 SDK: its header includes <EventToken.h>, which MinGW ships as <eventtoken.h>.
set(webview2_include ${TOLVARA_WEBVIEW2_SDK}/build/native/include)
set(TOLVARA_WEBVIEW2_LOADER ${TOLVARA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
set(TOLVARA_WEBVIEW2_LICENSE ${TOLVARA_WEBVIEW2_SDK}/LICENSE.txt)
foreach(file ${webview2_include}/WebView2.h ${TOLVARA_WEBVIEW2_LOADER})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "TOLVARA_WEBVIEW2_SDK=${TOLVARA_WEBVIEW2_SDK} is not an unpacked Microsoft.Web.WebView2 package: ${file} is missing")
  endif()
endforeach()
set(webview2_bridge ${CMAKE_BINARY_DIR}/webview2-bridge)
file(CONFIGURE OUTPUT ${webview2_bridge}/EventToken.h CONTENT
"// Generated: MinGW names this header in lower case; WebView2.h asks for it with capitals.
#pragma once
#include <eventtoken.h>
")
add_library(tolvara_webview2_sdk INTERFACE)
target_include_directories(tolvara_webview2_sdk SYSTEM INTERFACE ${webview2_include} ${webview2_bridge})

# GoogleTest from the machine's sources, built for Windows.
if(TOLVARA_BUILD_TESTS)
  set(TOLVARA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  if(NOT EXISTS ${TOLVARA_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${TOLVARA_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Its own CMake file names the targets GTest::gtest and GTest::gtest_main, as find_package does.
  add_subdirectory(${TOLVARA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
enable_language(RC)
