# Memory reconfiguration, migration and init-system: the client's verbs
# served over the daemon's XMPP service.
add_library(tarn_memcfg STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mig_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/init_system.cpp)
set_target_properties(tarn_memcfg PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(tarn_memcfg PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarn_memcfg PUBLIC tarn_xmpp tarn_client tarn_xml tarn_util
  tarn_platform_passphrase LibXml2::LibXml2)
