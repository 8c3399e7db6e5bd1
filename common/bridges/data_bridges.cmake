# The data bridges of the scripted components: ScriptDataLoader (tabrix.dll by path, the data
# centre), ZkDataLibrary (zkdata.dll beside the host program), the conversions ZkDataToScript and
# ScriptToZkData, entries of script objects by index, and the error box they report through.
# The Tabrix interface comes from tabrix/ (tabrix_interface), so this needs that folder.
if(WIN32 AND "tabrix" IN_LIST QORVIN_COMPONENTS)
  add_library(qorvin_data_bridges STATIC
    ${CMAKE_CURRENT_LIST_DIR}/../win/error_box.cpp
    ${CMAKE_CURRENT_LIST_DIR}/script_data_loader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/script_object_entries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/script_to_zkdata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zkdata_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zkdata_to_script.cpp)
  target_include_directories(qorvin_data_bridges PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(qorvin_data_bridges PUBLIC qorvin_base qorvin_text qorvin_zkdata_ref tabrix_interface user32 ole32 oleaut32 uuid)

  if("zkdata" IN_LIST QORVIN_COMPONENTS)
    qorvin_gtest(data_bridges_tests
      SOURCES ${QORVIN_COMMON_TESTS}/data_bridges_test.cpp
      LIBS qorvin_data_bridges)
    if(TARGET data_bridges_tests)
      add_dependencies(data_bridges_tests tabrix zkdata)
    endif()
  endif()
endif()
