# What the setup program (NimbraSetup.exe with its skin) installs from the download server:
#   setup/QorvinBox.zip  the program tree (Program\, Skin\ and the uninstaller in the root)
#                        with every program the installed box runs or loads from its Program
#                        folder: besides the system's own, the maker's helpers that the box
#                        finds there (ShellLinkCreater.exe for flash game shortcuts,
#                        dl_peer_id.dll for the peer id). The co-maker's download library is
#                        not among them: the box finds it where the co-maker installed it.
#   setup/listing.ini    its size, its SHA-256 and the files the installed tree must hold
# Packed at build time from the built deliverables by make_setup_package.cmake. The programs
# come from folders added after the content server's, so the package is declared once the
# whole project is read, and only when the build has every one of them.
function(qorvin_setup_package)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_setup_package.cmake)
  set(program_targets Qorvin QorvinPlay Lumora Deskara Swiftel zkdata tabrix Pipero Fetchor LumoraUpdate
                      QorvinBugReport Velum ExceptionHandler tabrix_dataid ShellLinkCreater dl_peer_id)
  set(files)
  foreach(target ${program_targets} UninstallQorvinia skin_Lumora skin_FlashGame)
    if(NOT TARGET ${target})
      return()
    endif()
  endforeach()
  # The COM servers the setup registers (and so loads) are signed by the publisher where the
  # build has one (the demo's): the setup loads only what a publisher it pins signed.
  set(signed_servers)
  if(COMMAND qorvin_signed_copy)
    set(signed_servers Lumora Deskara Swiftel tabrix Pipero)
  endif()
  set(signing)
  foreach(target ${program_targets})
    if(target IN_LIST signed_servers)
      qorvin_signed_copy(${target} signed/${target}.dll)
      list(APPEND files "Program=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/signed/${target}.dll")
      list(APPEND signing sign_signed_${target}_dll ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/signed/${target}.dll)
    else()
      list(APPEND files "Program=$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  list(APPEND files "=$<TARGET_FILE:UninstallQorvinia>"
                    "Skin=${QORVIN_SKINS_DIR}/Lumora.fsp" "Skin=${QORVIN_SKINS_DIR}/FlashGame.fsp")
  string(REPLACE ";" "|" files "${files}")
  qorvin_generated_content(NAME setup_package
    OUTPUTS setup/QorvinBox.zip setup/listing.ini
    COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" -DOUT=${QORVIN_CONTENT_DIR}/setup
            -DSTAGE=${CMAKE_BINARY_DIR}/setup-stage -P ${script}
    DEPENDS ${program_targets} ${signing} UninstallQorvinia skin_Lumora skin_FlashGame ${script})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qorvin_setup_package)
