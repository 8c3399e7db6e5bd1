# CIPCPeerImpl, the peer mixin of the components (ipc_peer_impl.h): opens a peer through the
# Pipero.dll beside the component and exchanges BEN-encoded commands. The interfaces come from
# Pipero's own IDL.
if(WIN32)
  add_library(qorvin_ipc_peer_impl STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc_peer_impl.cpp)
  qorvin_idl(qorvin_ipc_peer_impl ${CMAKE_SOURCE_DIR}/pipero/pipero.idl)
  target_include_directories(qorvin_ipc_peer_impl PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/pipero)
  target_link_libraries(qorvin_ipc_peer_impl PUBLIC qorvin_base qorvin_zkdata_ref)
endif()
