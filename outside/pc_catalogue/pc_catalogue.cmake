# The stand-in publisher's PC and emulator games on the content server: make_pc_catalogue builds
# them from catalogue.ini at build time (installer parts, ROMs, the emulator package, the
# information documents), and documents_handler.cpp joins the content server to hand the
# documents out with enciphered part URLs. Both use the PC game hall's own code (the part URL
# cipher, the part checksums, MakeGamePath), so this file is included from deskara/.
add_executable(make_pc_catalogue ${CMAKE_CURRENT_LIST_DIR}/make_pc_catalogue.cpp)
target_link_libraries(make_pc_catalogue PRIVATE deskara_setup sfx_archive qorvin_stats qorvin::minizip)
target_link_options(make_pc_catalogue PRIVATE -municode)

target_sources(content_server PRIVATE ${CMAKE_CURRENT_LIST_DIR}/documents_handler.cpp)
target_link_libraries(content_server PRIVATE deskara_cipher qorvin_deploy_settings)

# The tool runs at build time, so only where this machine runs the build's programs: the 64-bit
# build always does, the shipping 32-bit one only where scripts/env.sh found that 32-bit code runs
# (QORVIN_RUN_TRIPLE); elsewhere the content tree goes without the PC games.
set(_catalogue_runs OFF)
if(CMAKE_CROSSCOMPILING_EMULATOR AND (CMAKE_SIZEOF_VOID_P EQUAL 8 OR "$ENV{QORVIN_RUN_TRIPLE}" STREQUAL "${QORVIN_TRIPLE}"))
  set(_catalogue_runs ON)
endif()
if(_catalogue_runs)
  # The publisher signs its game and emulator programs (the demo publisher, where the build has
  # one); make_pc_catalogue takes the signed copies from the programs' "signed" folder.
  set(_signed)
  if(COMMAND qorvin_signed_copy)
    qorvin_signed_copy(QorvinDemoGame signed/QorvinDemoGame.exe)
    qorvin_signed_copy(QorvinEmulator signed/QorvinEmulator.exe)
    set(_signed sign_signed_QorvinDemoGame_exe sign_signed_QorvinEmulator_exe
                ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/signed/QorvinDemoGame.exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/signed/QorvinEmulator.exe)
  endif()
  qorvin_generated_content(NAME pc_catalogue OUTPUTS download/pc_catalogue.txt
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:make_pc_catalogue>
            ${CMAKE_CURRENT_LIST_DIR}/catalogue.ini ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${QORVIN_CONTENT_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/pc_catalogue_work
    DEPENDS make_pc_catalogue ${CMAKE_CURRENT_LIST_DIR}/catalogue.ini GameSetupStub QorvinDemoGame QorvinEmulator ${_signed})
else()
  message(STATUS "pc catalogue: this machine cannot run the ${CMAKE_SYSTEM_PROCESSOR} programs; the content tree goes without the PC games")
endif()
