# The SNMP agent module tarnMIB.so: the module entry, the table engine and
# every table unit, over the manager interface. Only init_tarnMIB is exported.
file(GLOB TARN_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/mib_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mib_tarnMIB*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mib_*_table.cpp)
add_library(tarn_module_objs OBJECT ${TARN_MODULE_SOURCES})
target_link_libraries(tarn_module_objs PUBLIC tarn_mgr tarn_platform_uu_avl tarn_platform_hrtime)
add_library(tarnMIB MODULE $<TARGET_OBJECTS:tarn_module_objs>)
set_target_properties(tarnMIB PROPERTIES PREFIX "" OUTPUT_NAME tarnMIB)
target_link_libraries(tarnMIB PRIVATE tarn_module_objs)
target_link_options(tarnMIB PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/tarnMIB.map -Wl,--no-undefined)
set_property(TARGET tarnMIB APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tarnMIB.map)
# The command-line client's code is carried in the module as well (nothing
# in the module calls it): its objects go in whole.
target_sources(tarnMIB PRIVATE $<TARGET_OBJECTS:tarn_client> $<TARGET_OBJECTS:tarn_memcfg>
  $<TARGET_OBJECTS:tarn_xmpp>)
target_link_libraries(tarn_module_objs PUBLIC tarn_client)
