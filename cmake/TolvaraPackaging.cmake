# What every package shares: whether the build carries the sample dictionary (and so the words
# that say so), and the one third-party notices file. Included by the native and the Windows build.

set(TOLVARA_SAMPLE_DICTIONARY_FILE "${PROJECT_SOURCE_DIR}/web/data/dictionary.json")

# tolvara_dictionary_labels(<dictionary> <sample> <prefix>) sets, in the caller:
#   <prefix>_SAMPLE       ON when <dictionary> holds the same bytes as the sample
#   <prefix>_FILE_SUFFIX  "-sample" or "" (Windows file names)
#   <prefix>_DEB_SUFFIX   "+sample" or "" (Debian upstream version)
#   <prefix>_SAMPLE_NOTE  one paragraph for read-mes and descriptions, or ""
# By content, not by path, so a copy of the sample elsewhere is still called a sample.
function(tolvara_dictionary_labels dictionary sample prefix)
  if(NOT EXISTS "${dictionary}")
    message(FATAL_ERROR "Dictionary ${dictionary} does not exist (TOLVARA_DICTIONARY)")
  endif()
  file(SHA256 "${dictionary}" given)
  set(is_sample OFF)
  if(EXISTS "${sample}")
    file(SHA256 "${sample}" known)
    if(given STREQUAL known)
      set(is_sample ON)
    endif()
  endif()
  if(is_sample)
    set(${prefix}_SAMPLE ON PARENT_SCOPE)
    set(${prefix}_FILE_SUFFIX "-sample" PARENT_SCOPE)
    set(${prefix}_DEB_SUFFIX "+sample" PARENT_SCOPE)
    set(${prefix}_SAMPLE_NOTE
      "This build carries a sample dictionary, not a real one: its English words come from a word list (SCOWL) and its Karen and Burmese texts are made up. It shows how the program works. Do not use it to look words up."
      PARENT_SCOPE)
  else()
    set(${prefix}_SAMPLE OFF PARENT_SCOPE)
    set(${prefix}_FILE_SUFFIX "" PARENT_SCOPE)
    set(${prefix}_DEB_SUFFIX "" PARENT_SCOPE)
    set(${prefix}_SAMPLE_NOTE "" PARENT_SCOPE)
  endif()
endfunction()

# Wraps a paragraph at 78 columns, each line after the first starting with <indent>.
function(tolvara_wrap text indent out)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(result "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 78)
      string(APPEND result "${line}\n${indent}")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND result "${line}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# tolvara_write_notices(<output> <sample> <part>...): each part is "name|licence|text file"; the
# file is written only when its content changes.
function(tolvara_write_notices output sample)
  set(parts ${ARGN})
  if(sample)
    list(APPEND parts "English words of the sample dictionary, from SCOWL (Debian wamerican)|SCOWL licence (permissive)|/usr/share/doc/wamerican/copyright")
  endif()
  set(index "")
  set(texts "")
  foreach(part IN LISTS parts)
    string(REPLACE "|" ";" part "${part}")
    list(GET part 0 name)
    list(GET part 1 licence)
    list(GET part 2 from)
    if(NOT EXISTS "${from}")
      message(FATAL_ERROR "Third-party notices: the licence text ${from} of ${name} is missing")
    endif()
    file(READ "${from}" text)
    string(APPEND index "  - ${name}: ${licence}\n")
    string(APPEND texts "\n\n==============================================================================\n"
      "${name}\nLicence: ${licence}\n"
      "==============================================================================\n\n${text}")
  endforeach()
  set(content "Tolvara Dictionary ${PROJECT_VERSION}: third-party notices\n\n")
  string(APPEND content "Tolvara Dictionary is copyright tvrlab and released under the MIT licence (its\n"
    "LICENSE file). It is built with these parts made by others, each under its own\n"
    "licence; the full texts follow.\n\n${index}")
  string(APPEND content "\nThe font is shipped whole and unrenamed; its Reserved Font Names stay with it.\n")
  string(APPEND content "${texts}")
  file(WRITE "${output}.new" "${content}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

# Read alone (cmake -P) for its functions.
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(TOLVARA_FONT_LICENSE "/usr/share/doc/fonts-sil-padauk/copyright" CACHE FILEPATH
    "Licence of the font built into the page (TOLVARA_FONT); goes into every package")
set(TOLVARA_FONT_LICENSE_NAME "SIL Open Font License 1.1" CACHE STRING
    "Name of the font's licence, for the third-party notices")
get_filename_component(font_name "${TOLVARA_FONT}" NAME)
set(page_modules ${PROJECT_SOURCE_DIR}/web/node_modules)
# Parts built into the program on every platform: the JSON library (headers), the page's script
# library, and the font inside the page.
set(TOLVARA_COMMON_NOTICE_PARTS
  "nlohmann-json (JSON for Modern C++)|MIT|/usr/share/doc/nlohmann-json3-dev/copyright"
  "Preact|MIT|${page_modules}/preact/LICENSE"
  "preact-render-to-string (the page's start state, rendered at build time)|MIT|${page_modules}/preact-render-to-string/LICENSE"
  "The page's Myanmar-script font (${font_name})|${TOLVARA_FONT_LICENSE_NAME}|${TOLVARA_FONT_LICENSE}")

tolvara_dictionary_labels("${TOLVARA_DICTIONARY}" "${TOLVARA_SAMPLE_DICTIONARY_FILE}" TOLVARA_LABEL)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOLVARA_DICTIONARY}")
