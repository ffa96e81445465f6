# tolvara_windows_resources(<target>): the icon group, version block and manifest of a program.
set(TOLVARA_COMPANY "tvrlab")
set(TOLVARA_PRODUCT_NAME "Tolvara Dictionary")

find_program(TOLVARA_ICOTOOL icotool REQUIRED)

function(tolvara_windows_resources target)
  set(icons ${PROJECT_SOURCE_DIR}/app/resources/icons/hicolor)
  # The icon group's images, in this order, each kept as PNG.
  set(pngs)
  set(raw_args)
  foreach(size 32 16 24 48 64 256)
    set(png ${icons}/${size}x${size}/apps/com.tvrlab.dictionary.png)
    list(APPEND pngs ${png})
    list(APPEND raw_args --raw=${png})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/windows-resources)
  set(TOLVARA_RC_ICON ${out}/tolvara.ico)
  set(TOLVARA_RC_MANIFEST ${PROJECT_SOURCE_DIR}/app/windows/tolvara.manifest)
  add_custom_command(
    OUTPUT ${TOLVARA_RC_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${TOLVARA_ICOTOOL} --create --output=${TOLVARA_RC_ICON} ${raw_args}
    DEPENDS ${pngs}
    COMMENT "Assembling the program's icon"
    VERBATIM)
  configure_file(${PROJECT_SOURCE_DIR}/app/windows/tolvara.rc.in ${out}/tolvara.rc @ONLY)
  set_source_files_properties(${out}/tolvara.rc PROPERTIES
    OBJECT_DEPENDS "${TOLVARA_RC_ICON};${TOLVARA_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${out}/tolvara.rc)
endfunction()
