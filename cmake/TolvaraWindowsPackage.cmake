# The Windows packages, both made from the same install tree: the portable ZIP (CPack) and the
# per-user installer (NSIS). `cmake --build <windows build> --target tolvara_windows_packages`.

include(TolvaraPackaging)

set(package_root .)
set(package_out ${CMAKE_BINARY_DIR}/package)
set(TOLVARA_WINDOWS_PACKAGE_NAME "TolvaraDictionary-${PROJECT_VERSION}${TOLVARA_LABEL_FILE_SUFFIX}-windows-x64")

# The read-me, once for the ZIP and once for the installer; only how to start and remove differ.
if(TOLVARA_LABEL_SAMPLE)
  tolvara_wrap("${TOLVARA_LABEL_SAMPLE_NOTE}" "" README_SAMPLE)
  set(README_SAMPLE "\n${README_SAMPLE}\n")
else()
  set(README_SAMPLE "")
endif()
set(readme_in ${PROJECT_SOURCE_DIR}/app/windows/README.txt.in)
set(README_START "Start: unpack the whole folder anywhere and run tolvara-dictionary.exe. Keep WebView2Loader.dll
in the same folder as the program: it is read from there and nowhere else. Nothing is installed.")
set(README_DATA "")
configure_file(${readme_in} ${CMAKE_BINARY_DIR}/readme/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
set(README_START "Start: from the Start menu, \"Tolvara Dictionary\". The program is installed for you alone, in
%LOCALAPPDATA%\\Programs\\Tolvara Dictionary, without administrator rights.
Remove: Settings > Apps (or Control Panel > Programs), \"Tolvara Dictionary\".")
set(README_DATA "\nRemoving the program keeps this folder unless you tick \"Remove my settings\".")
configure_file(${readme_in} ${CMAKE_BINARY_DIR}/readme/installer/README.txt @ONLY NEWLINE_STYLE CRLF)

set(TOLVARA_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
tolvara_write_notices(${TOLVARA_NOTICES} ${TOLVARA_LABEL_SAMPLE}
  "brotli (the page's decompressor)|MIT|${TOLVARA_BROTLI_SOURCE}/LICENSE"
  ${TOLVARA_COMMON_NOTICE_PARTS}
  "MinGW-w64 runtime|MinGW-w64 runtime licence (permissive: ZPL 2.1 and public-domain parts)|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "libgcc and libstdc++ (GCC)|GPL 3 with the GCC Runtime Library Exception 3.1|/usr/share/doc/gcc-mingw-w64-base/copyright"
  "Microsoft Edge WebView2 loader (WebView2Loader.dll)|Microsoft's BSD-style licence|${TOLVARA_WEBVIEW2_LICENSE}")

install(TARGETS tolvara-dictionary RUNTIME DESTINATION ${package_root})
install(FILES ${TOLVARA_WEBVIEW2_LOADER} DESTINATION ${package_root})
install(FILES ${CMAKE_BINARY_DIR}/readme/zip/README.txt DESTINATION ${package_root})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${package_root} RENAME LICENSE.txt)
install(FILES ${TOLVARA_NOTICES} DESTINATION ${package_root})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "TolvaraDictionary")
set(CPACK_PACKAGE_VENDOR "tvrlab")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${TOLVARA_WINDOWS_PACKAGE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${package_out})
# Kept apart: CPack's module leaves CPACK_PACKAGE_FILE_NAME set to the source package's name.
set(TOLVARA_WINDOWS_ZIP ${package_out}/${TOLVARA_WINDOWS_PACKAGE_NAME}.zip)
set(TOLVARA_WINDOWS_SETUP ${package_out}/${TOLVARA_WINDOWS_PACKAGE_NAME}-setup.exe)
include(CPack)

add_custom_target(tolvara_zip
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS tolvara-dictionary
  COMMENT "Packing ${TOLVARA_WINDOWS_ZIP}"
  VERBATIM)

# The installer packs the same tree, stripped, with its own read-me.
find_program(TOLVARA_MAKENSIS makensis)
set(TOLVARA_INSTALLER_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi)
set(TOLVARA_INSTALLER_STAGE ${CMAKE_BINARY_DIR}/installer-stage)
if(TOLVARA_MAKENSIS)
  add_custom_target(tolvara_setup
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLVARA_INSTALLER_STAGE}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${TOLVARA_INSTALLER_STAGE} --strip
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/readme/installer/README.txt ${TOLVARA_INSTALLER_STAGE}/README.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_out}
    COMMAND ${TOLVARA_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION} -DSTAGE=${TOLVARA_INSTALLER_STAGE}
            -DOUTFILE=${TOLVARA_WINDOWS_SETUP} ${TOLVARA_INSTALLER_SCRIPT}
    DEPENDS tolvara-dictionary ${TOLVARA_INSTALLER_SCRIPT}
    COMMENT "Making the installer ${TOLVARA_WINDOWS_SETUP}"
    VERBATIM)
else()
  add_custom_target(tolvara_setup
    COMMAND ${CMAKE_COMMAND} -E echo "makensis (Debian nsis) is missing: no Windows installer" COMMAND false
    VERBATIM)
endif()
add_custom_target(tolvara_windows_packages DEPENDS tolvara_zip tolvara_setup)

# The installer under Wine, in a prefix of its own that its scenarios share in turn.
if(TOLVARA_BUILD_TESTS AND TARGET dialog_probe)
  set(script ${PROJECT_SOURCE_DIR}/tests/package/installer_test.sh)
  set(args ${TOLVARA_WINDOWS_SETUP} ${TOLVARA_INSTALLER_STAGE} ${TOLVARA_MAKENSIS} ${TOLVARA_INSTALLER_SCRIPT}
           $<TARGET_FILE:dialog_probe> "\${TOLVARA_WINE_PREFIX}-installer")
  foreach(scenario prefix install upgrade runtime)
    if(scenario STREQUAL "prefix")
      set(fixture FIXTURES_SETUP wine_installer)
    else()
      set(fixture FIXTURES_REQUIRED wine_installer)
    endif()
    tolvara_wine_test(windows.installer.${scenario}
      COMMAND ${script} ${scenario} ${args} ${CMAKE_BINARY_DIR}/tests/installer/${scenario}
      PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_installer_prefix ${fixture})
  endforeach()
endif()
