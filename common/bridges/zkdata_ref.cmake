# ZkDataRef, the client wrapper of ZkData values, and ZkDataModule, one zkdata.dll loaded by
# path (zkdata_ref.h). The interfaces come from the library's own IDL.
if(WIN32)
  add_library(qorvin_zkdata_ref STATIC ${CMAKE_CURRENT_LIST_DIR}/zkdata_ref.cpp)
  qorvin_idl(qorvin_zkdata_ref ${CMAKE_SOURCE_DIR}/zkdata/com/zkdata.idl)
  target_include_directories(qorvin_zkdata_ref PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(qorvin_zkdata_ref PUBLIC qorvin_base qorvin_text ole32 oleaut32 uuid)
endif()
