# The Windows ZIP package (CPack): the program, the WebView2 loader beside it, a read-me and the
# licences of what the program is made of. `cmake --build <windows build> --target tolvara_zip`.

set(package_root .)
install(TARGETS tolvara-dictionary RUNTIME DESTINATION ${package_root})
install(FILES ${TOLVARA_WEBVIEW2_LOADER} DESTINATION ${package_root})
install(FILES ${PROJECT_SOURCE_DIR}/app/windows/README.txt DESTINATION ${package_root})

# Licences: Microsoft's for the loader; those of the libraries and the font built into the program.
set(licenses ${package_root}/licenses)
install(FILES ${TOLVARA_WEBVIEW2_LICENSE} DESTINATION ${licenses} RENAME WebView2-LICENSE.txt)
install(FILES ${TOLVARA_BROTLI_SOURCE}/LICENSE DESTINATION ${licenses} RENAME brotli-LICENSE.txt)
set(TOLVARA_FONT_LICENSE "/usr/share/doc/fonts-sil-padauk/copyright" CACHE FILEPATH
    "Licence of the font built into the page (goes into the package)")
set(page_modules ${PROJECT_SOURCE_DIR}/web/node_modules)
set(third_party
  "/usr/share/doc/nlohmann-json3-dev/copyright|nlohmann-json-copyright.txt"
  "/usr/share/doc/mingw-w64-x86-64-dev/copyright|mingw-w64-runtime-copyright.txt"
  "/usr/share/doc/gcc-mingw-w64-base/copyright|gcc-runtime-copyright.txt"
  "${TOLVARA_FONT_LICENSE}|font-copyright.txt"
  "${page_modules}/preact/LICENSE|preact-LICENSE.txt"
  "${page_modules}/preact-render-to-string/LICENSE|preact-render-to-string-LICENSE.txt")
foreach(entry IN LISTS third_party)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 from)
  list(GET entry 1 name)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "Windows package: licence file ${from} is missing")
  endif()
  install(FILES ${from} DESTINATION ${licenses} RENAME ${name})
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "TolvaraDictionary")
set(CPACK_PACKAGE_VENDOR "tvrlab")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "TolvaraDictionary-${PROJECT_VERSION}-windows-x64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Kept apart: CPack's module leaves CPACK_PACKAGE_FILE_NAME set to the source package's name.
set(TOLVARA_WINDOWS_ZIP ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
include(CPack)

add_custom_target(tolvara_zip
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS tolvara-dictionary
  COMMENT "Packing ${TOLVARA_WINDOWS_ZIP}"
  VERBATIM)
