# Appends an executable's resources after each link, with the machine's admin tool: the version
# resource stamped with the project's version, then each RESOURCES triple TYPE ID FILE.
# The default build puts no RCDATA 109 anywhere: a channel build adds its own with
# `tessaro-machine resource set EXE RCDATA 109 FILE`.
#
#   tessaro_embed_resources(TessaroInstaller RESOURCES ZIPRES 102 ${skin_zip})
function(tessaro_embed_resources target)
  cmake_parse_arguments(ARG "" "" "RESOURCES" ${ARGN})
  list(LENGTH ARG_RESOURCES count)
  math(EXPR remainder "${count} % 3")
  if(NOT remainder EQUAL 0)
    message(FATAL_ERROR "tessaro_embed_resources(${target}): RESOURCES takes TYPE ID FILE triples")
  endif()
  set(commands
      COMMAND tessaro-machine resource version $<TARGET_FILE:${target}> ${PROJECT_VERSION}
              ProductName=${PROJECT_NAME} OriginalFilename=$<TARGET_FILE_NAME:${target}>)
  while(ARG_RESOURCES)
    list(POP_FRONT ARG_RESOURCES type id file)
    list(APPEND commands COMMAND tessaro-machine resource set $<TARGET_FILE:${target}> ${type} ${id} ${file})
    # A changed resource file relinks the target, which appends the resources again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  endwhile()
  add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
  add_dependencies(${target} tessaro-machine)
endfunction()

# Packs resources/skin/ (its XML files and img/*.png) into <build folder>/skin.zip, entries named as
# the skin loads them ("velmor_install_messagebox.xml", "img/bkg_message.png"), again whenever a
# skin file changes or one is added. Sets `out_var` to the zip's path; the target tessaro-skin-zip
# makes it.
function(tessaro_skin_zip out_var)
  set(skin_dir ${PROJECT_SOURCE_DIR}/resources/skin)
  file(GLOB entries RELATIVE ${skin_dir} CONFIGURE_DEPENDS ${skin_dir}/*.xml ${skin_dir}/img/*.png)
  list(SORT entries)
  list(TRANSFORM entries PREPEND ${skin_dir}/ OUTPUT_VARIABLE files)
  set(zip ${CMAKE_BINARY_DIR}/skin.zip)
  add_custom_command(OUTPUT ${zip}
                     COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
                     COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${entries}
                     WORKING_DIRECTORY ${skin_dir}
                     DEPENDS ${files}
                     COMMENT "Packing the skin zip"
                     VERBATIM)
  add_custom_target(tessaro-skin-zip DEPENDS ${zip})
  set(${out_var} ${zip} PARENT_SCOPE)
endfunction()
