# The scripted component frame (COM object base, class factory, connection point, `call`
# dispatch, type-library IDispatch, registration) shared by Lumora.dll, Deskara.dll and
# Swiftel.dll, with the helpers that declare such a component DLL and its tests.
add_library(qorvin_frame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/call_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/class_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_point.cpp
  ${CMAKE_CURRENT_LIST_DIR}/method_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/type_info_cache.cpp)
target_link_libraries(qorvin_frame PUBLIC qorvin_base oleaut32 ole32 uuid advapi32 user32)

# qorvin_component_idl(<target> <file.idl>): qorvin_idl on a copy of <file.idl> whose Chinese
# help text is written in code page 936. OLE Automation decodes type library strings in the
# ANSI code page, the components' help strings ("<Name> 1.0 类型库") are read on Chinese
# Windows, and widl copies a string's bytes unchanged; the sources themselves stay UTF-8.
function(qorvin_component_idl target idl)
  get_filename_component(abs ${idl} ABSOLUTE)
  get_filename_component(name ${idl} NAME)
  file(READ ${abs} text)
  string(ASCII 192 224 208 205 191 226 gbk)  # 类型库
  string(REPLACE "类型库" "${gbk}" text "${text}")
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/idl/${name})
  file(WRITE ${copy}.new "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${copy}.new ${copy})
  file(REMOVE ${copy}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
  qorvin_idl(${target} ${copy})
endfunction()

# qorvin_component_dll(<name> LIBRARY <lib> TLB <file.tlb> SOURCES <shell sources, .rc, .def>):
# the DLL shell of a scripted component. <lib> holds the class and ran qorvin_idl, whose type
# library <file.tlb> the shell's resource script embeds as TYPELIB 1.
function(qorvin_component_dll name)
  cmake_parse_arguments(C "" "LIBRARY;TLB" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${C_SOURCES})
  target_link_libraries(${name} PRIVATE ${C_LIBRARY})
  get_target_property(libdir ${C_LIBRARY} BINARY_DIR)
  target_include_directories(${name} PRIVATE ${libdir})
  foreach(src ${C_SOURCES})
    if(src MATCHES "\\.rc$")
      set_source_files_properties(${src} PROPERTIES OBJECT_DEPENDS ${libdir}/${C_TLB})
    endif()
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The .def file names the stdcall exports without their @n decoration.
    target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()

# qorvin_registration_fixture(<dll target> <fixture>): registers the DLL in the test prefix with
# regsvr32 before the tests that require <fixture> and unregisters it after them.
function(qorvin_registration_fixture target fixture)
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_test(NAME ${fixture}_setup
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} regsvr32 /s .\\$<TARGET_FILE_NAME:${target}>
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_test(NAME ${fixture}_cleanup
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} regsvr32 /u /s .\\$<TARGET_FILE_NAME:${target}>
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${fixture}_setup PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 120)
  set_tests_properties(${fixture}_cleanup PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 120)
endfunction()

# qorvin_component_tests(<dll target> <file.js>): the checks every shipping scripted component
# passes (identity, registration, creation, events), run from C++ by the shared program
# scripted_component_tests and from JScript by <file.js>, with the DLL registered around them.
function(qorvin_component_tests target js)
  if(NOT BUILD_TESTING)
    return()
  endif()
  string(TOLOWER ${target} lower)
  qorvin_registration_fixture(${target} ${lower}_registered)
  add_test(NAME ${lower}_component_tests
           COMMAND scripted_component_tests --gtest_brief=1 --gtest_filter=*/${target}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${lower}_component_tests PROPERTIES FIXTURES_REQUIRED ${lower}_registered TIMEOUT 300)
  qorvin_jscript_test(${lower}_component_js ${js} FIXTURES ${lower}_registered)
endfunction()

if(BUILD_TESTING)
  set(_frame_tests ${QORVIN_COMMON_TESTS})

  # A component that exists only for the tests: two classes (the standard call style and the
  # flash hall's) on the same frame, with a few methods that record calls and raise events.
  add_library(frame_test_object STATIC ${_frame_tests}/frame_test_object.cpp)
  qorvin_idl(frame_test_object ${_frame_tests}/frame_test_component.idl)
  target_link_libraries(frame_test_object PUBLIC qorvin_frame)
  target_include_directories(frame_test_object PUBLIC ${_frame_tests})
  qorvin_component_dll(FrameTestComponent LIBRARY frame_test_object TLB frame_test_component.tlb
    SOURCES ${_frame_tests}/frame_test_module.cpp ${_frame_tests}/FrameTestComponent.rc
            ${_frame_tests}/FrameTestComponent.def)
  qorvin_registration_fixture(FrameTestComponent frame_test_component_registered)

  qorvin_gtest(frame_tests
    SOURCES ${_frame_tests}/frame_test.cpp ${_frame_tests}/call_params_test.cpp
            ${_frame_tests}/registry_rows_test.cpp
    LIBS frame_test_object)
  add_dependencies(frame_tests FrameTestComponent)
  qorvin_jscript_test(frame_component_js ${_frame_tests}/js/frame_test_component.js
                      FIXTURES frame_test_component_registered)

  # The shipping components' shared checks; each component's folder adds its run.
  # Built here, run by qorvin_component_tests with one component each.
  add_executable(scripted_component_tests ${_frame_tests}/scripted_component_test.cpp)
  target_link_libraries(scripted_component_tests PRIVATE qorvin_frame qorvin_test_support GTest::gtest_main)
endif()
