# Skin packages (".fsp"): each folder skins/<name>/ is packed, together with the shared scripts
# of skins/shared/, into a zip archive at build time with CMake's own archiver, so packing needs
# nothing but CMake on any build host. The demo's packages land in <build>/skins/, where
# scripts/demo.sh takes them for the install's Skin folder.
include_guard(GLOBAL)

# qorvin_pack_skin(<target> <output .fsp> <folder>...): packs every file below the folders,
# named relative to its folder (a later folder's file replaces an earlier one of the same name),
# into the output; repacks when a file changes.
function(qorvin_pack_skin target output)
  get_filename_component(name ${output} NAME_WE)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/skin-stage/${name})
  set(inputs)
  set(names)
  set(copy_steps)
  foreach(source ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
    foreach(f ${files})
      list(APPEND inputs ${source}/${f})
    endforeach()
    list(APPEND names ${files})
    list(APPEND copy_steps COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} ${stage})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    ${copy_steps}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${output}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${output} --format=zip --mtime=2000-01-01 -- ${names}
    DEPENDS ${inputs}
    COMMENT "Packing skin ${name}.fsp"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

set(QORVIN_SKINS_DIR ${CMAKE_BINARY_DIR}/skins CACHE INTERNAL "Folder of the packed demo skins")
foreach(skin Lumora FlashGame NimbraSetup)
  qorvin_pack_skin(skin_${skin} ${QORVIN_SKINS_DIR}/${skin}.fsp
                   ${CMAKE_CURRENT_LIST_DIR}/shared ${CMAKE_CURRENT_LIST_DIR}/${skin})
endforeach()
