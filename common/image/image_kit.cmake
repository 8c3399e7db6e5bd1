# The image kit (image.h, icon_file.h, shortcut_icon_maker.h) over libpng and libjpeg-turbo,
# which scripts/setup.sh cross-builds into the dependency prefix. qorvin_image_resources()
# draws the PNG resources 201 and 202 at build time and adds them to a module's resources.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# The decoders have no platform header: the fuzz target runs them natively over the host's
# libpng and libjpeg-turbo. The native build includes this file for the fuzz target only.
if(QORVIN_FUZZ)
  qorvin_fuzz_target(image_decode_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/image.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz/image_decode_fuzz.cpp
    LIBS PNG::PNG JPEG::JPEG
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
  target_include_directories(image_decode_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
if(NOT WIN32)
  return()
endif()
foreach(t PNG::PNG JPEG::JPEG ZLIB::ZLIB)
  # Linked from other folders through the static library below.
  get_target_property(_global ${t} IMPORTED_GLOBAL)
  if(NOT _global)
    set_target_properties(${t} PROPERTIES IMPORTED_GLOBAL TRUE)
  endif()
endforeach()

add_library(qorvin_image_kit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcut_icon_maker.cpp)
target_link_libraries(qorvin_image_kit PUBLIC qorvin_base qorvin_whole_file PRIVATE PNG::PNG JPEG::JPEG)

find_package(Perl REQUIRED)
set(QORVIN_IMAGE_MAKE_PNG ${CMAKE_CURRENT_LIST_DIR}/make_png.pl CACHE INTERNAL "")
set(QORVIN_IMAGE_RES_DIR ${CMAKE_BINARY_DIR}/image_resources CACHE INTERNAL "")
foreach(pic frame mask)
  add_custom_command(OUTPUT ${QORVIN_IMAGE_RES_DIR}/shortcut_${pic}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QORVIN_IMAGE_RES_DIR}
    COMMAND ${PERL_EXECUTABLE} ${QORVIN_IMAGE_MAKE_PNG} ${pic} ${QORVIN_IMAGE_RES_DIR}/shortcut_${pic}.png
    DEPENDS ${QORVIN_IMAGE_MAKE_PNG}
    COMMENT "Drawing shortcut_${pic}.png"
    VERBATIM)
endforeach()
add_custom_target(qorvin_image_pictures DEPENDS
  ${QORVIN_IMAGE_RES_DIR}/shortcut_frame.png ${QORVIN_IMAGE_RES_DIR}/shortcut_mask.png)
file(WRITE ${QORVIN_IMAGE_RES_DIR}/shortcut_pictures.rc.in
  "201 PNG \"@QORVIN_IMAGE_RES_DIR@/shortcut_frame.png\"\n202 PNG \"@QORVIN_IMAGE_RES_DIR@/shortcut_mask.png\"\n")
configure_file(${QORVIN_IMAGE_RES_DIR}/shortcut_pictures.rc.in ${QORVIN_IMAGE_RES_DIR}/shortcut_pictures.rc @ONLY)

# qorvin_image_resources(<target>): the module carries the PNG resources 201 and 202.
function(qorvin_image_resources target)
  target_sources(${target} PRIVATE ${QORVIN_IMAGE_RES_DIR}/shortcut_pictures.rc)
  set_source_files_properties(${QORVIN_IMAGE_RES_DIR}/shortcut_pictures.rc PROPERTIES
    OBJECT_DEPENDS "${QORVIN_IMAGE_RES_DIR}/shortcut_frame.png;${QORVIN_IMAGE_RES_DIR}/shortcut_mask.png")
  add_dependencies(${target} qorvin_image_pictures)
endfunction()

qorvin_gtest(image_kit_tests
  SOURCES ${QORVIN_COMMON_TESTS}/image_kit_test.cpp
  LIBS qorvin_image_kit qorvin_whole_file)
if(TARGET image_kit_tests)
  qorvin_image_resources(image_kit_tests)
  target_link_libraries(image_kit_tests PRIVATE JPEG::JPEG ZLIB::ZLIB)
endif()

# A developer tool over the kit: smaller copies of pictures (scripts/readme-pictures.sh).
add_executable(shrink_picture ${CMAKE_CURRENT_LIST_DIR}/shrink_picture.cpp)
target_link_libraries(shrink_picture PRIVATE qorvin_image_kit qorvin_whole_file)
target_link_options(shrink_picture PRIVATE -municode)
