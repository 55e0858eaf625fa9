# norv_windows_icon(<target> <logo.png>): gives a Windows executable its icon group (ID 1)
# with images of 256 (PNG-compressed), 128, 64, 48, 32 and 16 pixels at 32 bits, made from
# the logo with ImageMagick at build time, and compiles helper/src/main/helper.rc into it.
find_program(NORV_IMAGEMAGICK_CONVERT NAMES convert-im6.q16 convert PATHS /usr/bin NO_DEFAULT_PATH)

function(norv_windows_icon target logo)
  if(NOT NORV_IMAGEMAGICK_CONVERT)
    message(FATAL_ERROR "ImageMagick's convert is needed for the program icon (package imagemagick)")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-icon)
  set(ico ${dir}/helper.ico)
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${NORV_IMAGEMAGICK_CONVERT} ${logo} -background none -alpha on
            -define icon:auto-resize=256,128,64,48,32,16 ${ico}
    DEPENDS ${logo}
    COMMENT "Program icon from ${logo}"
    VERBATIM)
  get_filename_component(top ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  target_sources(${target} PRIVATE ${top}/helper/src/main/helper.rc ${ico})
  set_source_files_properties(${top}/helper/src/main/helper.rc PROPERTIES OBJECT_DEPENDS ${ico})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
