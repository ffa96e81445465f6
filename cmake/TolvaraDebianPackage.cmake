# The Debian package of the Linux program. The install rules (app/desktop and below) are the
# package's content; this adds the documentation Debian asks for and the CPack settings.
#   The packaged build is one of its own (build/deb), made with dpkg-buildflags' release flags;
#   `cmake --build build --target tolvara_deb` makes it, the tests' builds keep their flags.

include(GNUInstallDirs)
include(TolvaraPackaging)

set(TOLVARA_DEB_NAME tolvara-dictionary)
set(TOLVARA_DEB_REVISION 1)
set(TOLVARA_DEB_UPSTREAM "${PROJECT_VERSION}${TOLVARA_LABEL_DEB_SUFFIX}")
set(TOLVARA_DEB_VERSION "${TOLVARA_DEB_UPSTREAM}-${TOLVARA_DEB_REVISION}")
set(TOLVARA_DEB_FILE "${TOLVARA_DEB_NAME}_${TOLVARA_DEB_VERSION}_amd64.deb")
set(TOLVARA_DEB_MAINTAINER "tvrlab <packages@tvrlab.com>" CACHE STRING
    "Maintainer field (name <address>) of the Debian package")
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${TOLVARA_DEB_NAME})
set(deb_out ${CMAKE_BINARY_DIR}/debian-files)
file(MAKE_DIRECTORY ${deb_out})

# Text as a DEP-5 field continuation: each line indented by one space, empty lines as " .".
function(tolvara_dep5_text text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n +$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The machine-readable copyright file: every part built into the program.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE mit)
string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" mit "${mit}")
tolvara_dep5_text("${mit}" mit)
file(READ "${TOLVARA_FONT_LICENSE}" font_licence)
# Debian's font packages carry the licence as a DEP-5 paragraph already; anything else (a font
# given with TOLVARA_FONT and its TOLVARA_FONT_LICENSE) is taken as the licence's whole text.
set(font_licence_name OFL-1.1)
set(font_copyright "the font's authors, as its licence text below says")
if(font_licence MATCHES "\nLicense: OFL-1\\.1\n(( [^\n]*\n)+)")
  string(REGEX REPLACE "\n$" "" font_text "${CMAKE_MATCH_1}")
  if(font_licence MATCHES "\nFiles: \\*\nCopyright: ([^\n]*(\n [^\n]*)*)\n")
    set(font_copyright "${CMAKE_MATCH_1}")
  endif()
else()
  if(NOT font_licence MATCHES "SIL OPEN FONT LICENSE Version 1\\.1")
    set(font_licence_name "other-font-licence")
  endif()
  tolvara_dep5_text("${font_licence}" font_text)
endif()
get_filename_component(font_file "${TOLVARA_FONT}" NAME)
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tolvara Dictionary
Upstream-Contact: ${TOLVARA_DEB_MAINTAINER}

Files: *
Copyright: 2026 tvrlab
License: Expat

Files: web/node_modules/preact/* web/node_modules/preact-render-to-string/*
Copyright: 2015-present Jason Miller
License: Expat
Comment: Preact is built into the page script; preact-render-to-string renders
 the page's start state when the program is built.

Files: nlohmann/*
Copyright: 2013-2022 Niels Lohmann
 2009 Florian Loitsch
 2008-2009 Bjoern Hoehrmann <bjoern@hoehrmann.de>
License: Expat
Comment: JSON for Modern C++, header-only, compiled into the program
 (Debian's nlohmann-json3-dev).

Files: ${font_file}
Copyright: ${font_copyright}
License: ${font_licence_name}
Comment: The page's Myanmar-script font, built into the program whole and
 unrenamed.
")
if(TOLVARA_LABEL_SAMPLE)
  file(READ /usr/share/doc/wamerican/copyright scowl)
  tolvara_dep5_text("${scowl}" scowl)
  string(APPEND copyright "
Files: web/data/dictionary.json
Copyright: 2000-2011 Kevin Atkinson and the authors named below
License: SCOWL
Comment: The English words of the sample dictionary come from SCOWL (Debian's
 wamerican); its Karen and Burmese texts are made up.
")
endif()
string(APPEND copyright "
License: Expat
${mit}

License: ${font_licence_name}
${font_text}
")
if(TOLVARA_LABEL_SAMPLE)
  string(APPEND copyright "
License: SCOWL
${scowl}
")
endif()
file(WRITE ${deb_out}/copyright.new "${copyright}")
file(COPY_FILE ${deb_out}/copyright.new ${deb_out}/copyright ONLY_IF_DIFFERENT)
file(REMOVE ${deb_out}/copyright.new)

tolvara_write_notices(${deb_out}/THIRD-PARTY-NOTICES.txt ${TOLVARA_LABEL_SAMPLE} ${TOLVARA_COMMON_NOTICE_PARTS})

if(TOLVARA_LABEL_SAMPLE)
  tolvara_wrap("${TOLVARA_LABEL_SAMPLE_NOTE}" "" MAN_SAMPLE)
  set(MAN_SAMPLE ".PP\n${MAN_SAMPLE}")
else()
  set(MAN_SAMPLE ".\\\" A build of a real dictionary.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/tolvara-dictionary.1 ${deb_out}/tolvara-dictionary.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.Debian.in ${deb_out}/changelog.Debian @ONLY)

# Compressed as Debian wants them: maximum compression, no name or time inside.
find_program(TOLVARA_GZIP gzip REQUIRED)
set(gzipped "")
foreach(file tolvara-dictionary.1 changelog.Debian)
  add_custom_command(OUTPUT ${deb_out}/${file}.gz
    COMMAND ${TOLVARA_GZIP} -9nf -k ${deb_out}/${file}
    DEPENDS ${deb_out}/${file}
    VERBATIM)
  list(APPEND gzipped ${deb_out}/${file}.gz)
endforeach()
add_custom_target(tolvara_deb_docs ALL DEPENDS ${gzipped})

install(TARGETS tolvara-dictionary RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${deb_out}/tolvara-dictionary.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${deb_out}/copyright ${deb_out}/changelog.Debian.gz ${deb_out}/THIRD-PARTY-NOTICES.txt
        DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${TOLVARA_DEB_NAME})

# What a package manager shows: one line, then the longer text (a sample build says so first),
# wrapped to fit lintian's 80 columns.
set(deb_description "dictionary of Karen, English and Burmese in one window")
set(deb_about "Type a word in Karen (written in the Myanmar script), English or Burmese, \
optionally narrow the search to one language, and read the whole entry beside the list. \
The dictionary is built into the program: it needs no network and no server.")
tolvara_wrap("${deb_about}" "" deb_about)
if(TOLVARA_LABEL_SAMPLE)
  string(PREPEND deb_description "sample ")
  tolvara_wrap("${TOLVARA_LABEL_SAMPLE_NOTE}" "" deb_note)
  string(APPEND deb_description "\n${deb_note}\n.")
endif()
string(APPEND deb_description "\n${deb_about}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TOLVARA_DEB_NAME})
set(CPACK_PACKAGE_VENDOR "tvrlab")
set(CPACK_PACKAGE_VERSION ${TOLVARA_DEB_UPSTREAM})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_NAME ${TOLVARA_DEB_NAME})
set(CPACK_DEBIAN_PACKAGE_VERSION ${TOLVARA_DEB_UPSTREAM})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOLVARA_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_FILE_NAME ${TOLVARA_DEB_FILE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVARA_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${deb_description}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(TOLVARA_DEB_PATH ${CPACK_PACKAGE_DIRECTORY}/${TOLVARA_DEB_FILE})
include(CPack)

add_custom_target(tolvara_deb_package
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS tolvara-dictionary tolvara_deb_docs
  COMMENT "Packing ${TOLVARA_DEB_PATH}"
  VERBATIM)

if(TOLVARA_DEB_RELEASE_BUILD)
  return()
endif()

# The packaged build: release flags as Debian builds its packages (fortify, stack protector,
# -z relro -z now), no tests, no benchmarks, no Windows build.
find_program(TOLVARA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TOLVARA_DPKG_BUILDFLAGS)
  message(STATUS "Debian package skipped: dpkg-buildflags (dpkg-dev) is missing")
  return()
endif()
foreach(kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TOLVARA_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE deb_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
include(ExternalProject)
ExternalProject_Add(tolvara_deb
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/deb
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    # dpkg-buildflags choose the optimisation; the build type adds only NDEBUG.
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG
    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG
    "-DCMAKE_C_FLAGS=${deb_CPPFLAGS} ${deb_CFLAGS}"
    "-DCMAKE_CXX_FLAGS=${deb_CPPFLAGS} ${deb_CXXFLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${deb_LDFLAGS}"
    -DTOLVARA_DEB_RELEASE_BUILD=ON
    -DTOLVARA_BUILD_TESTS=OFF
    -DTOLVARA_BUILD_BENCH=OFF
    -DTOLVARA_WINDOWS=OFF
    -DTOLVARA_DICTIONARY=${TOLVARA_DICTIONARY}
    -DTOLVARA_FONT=${TOLVARA_FONT}
    -DTOLVARA_FONT_LICENSE=${TOLVARA_FONT_LICENSE}
    "-DTOLVARA_FONT_LICENSE_NAME=${TOLVARA_FONT_LICENSE_NAME}"
    "-DTOLVARA_DEB_MAINTAINER=${TOLVARA_DEB_MAINTAINER}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tolvara-dictionary tolvara_deb_docs
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tolvara_deb_package)
set(TOLVARA_DEB_PACKAGE ${CMAKE_BINARY_DIR}/deb/package/${TOLVARA_DEB_FILE})

# Every package in one folder: build/packages.
set(packages_dir ${CMAKE_BINARY_DIR}/packages)
set(collect COMMAND ${CMAKE_COMMAND} -E rm -rf ${packages_dir}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${packages_dir}
            COMMAND ${CMAKE_COMMAND} -E copy ${TOLVARA_DEB_PACKAGE} ${packages_dir})
set(collect_depends tolvara_deb)
if(TARGET tolvara_windows)
  set(windows_name "TolvaraDictionary-${PROJECT_VERSION}${TOLVARA_LABEL_FILE_SUFFIX}-windows-x64")
  list(APPEND collect COMMAND ${CMAKE_COMMAND} -E copy
       ${CMAKE_BINARY_DIR}/windows/package/${windows_name}.zip
       ${CMAKE_BINARY_DIR}/windows/package/${windows_name}-setup.exe ${packages_dir})
  list(APPEND collect_depends tolvara_windows)
endif()
add_custom_target(tolvara_packages ALL ${collect} DEPENDS ${collect_depends}
  COMMENT "Packages in ${packages_dir}" VERBATIM)

if(TOLVARA_BUILD_TESTS)
  find_program(TOLVARA_PYTHON3_FOR_PACKAGES python3 REQUIRED)
  add_test(NAME package.deb
    COMMAND ${TOLVARA_PYTHON3_FOR_PACKAGES} ${PROJECT_SOURCE_DIR}/tests/package/deb_test.py ${TOLVARA_DEB_PACKAGE}
            ${PROJECT_SOURCE_DIR}/tests/window/run-in-xvfb.sh)
  set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 900)
  add_test(NAME package.labels
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/labels_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/tests/package-labels)
  set_tests_properties(package.labels PROPERTIES LABELS package TIMEOUT 600)
endif()
