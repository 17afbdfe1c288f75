# `cmake --install BUILD [--prefix P]` (DESTDIR honoured): every deliverable
# where the others expect it. The programs name each other by absolute path
# (the module and the preparation tool run /opt/KVRNtgr/bin/tgr; the
# clients use /var/opt/KVRNtgr), so the tree is laid out from the root: the
# default prefix is /, and another prefix P or a DESTDIR only stages the
# same tree under P.
# (A build directory configured before these rules has CMake's own default
# cached: it is replaced once as well.)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (NOT DEFINED CACHE{TARN_INSTALL_ROOT_CHOSEN} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root of the installed tree" FORCE)
endif()
set(TARN_INSTALL_ROOT_CHOSEN ON CACHE INTERNAL "The install prefix was chosen by these rules or the builder")

set(TARN_INSTALL_TGR opt/KVRNtgr)
set(TARN_INSTALL_P2V opt/KVRNtgrp2v)
set(TARN_INSTALL_PLUGIN_DIR ${TARN_INSTALL_TGR}/lib/plugins)
set(TARN_INSTALL_DOC_DIR ${TARN_INSTALL_TGR}/doc)

install(TARGETS tgr tgrpower RUNTIME DESTINATION ${TARN_INSTALL_TGR}/bin)
install(TARGETS tarnMIB LIBRARY DESTINATION ${TARN_INSTALL_TGR}/lib)
install(TARGETS tgrp2v_prepare RUNTIME DESTINATION ${TARN_INSTALL_P2V}/bin)
install(PROGRAMS src/p2v/tgrp2v_finish DESTINATION ${TARN_INSTALL_P2V}/lib)

# Every plug-in src/ds and src/quarel build, whichever they are.
set(tarn_ds_targets)
foreach(dir src/ds src/quarel)
  get_property(dir_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
  list(APPEND tarn_ds_targets ${dir_targets})
endforeach()
set(TARN_DS_PLUGINS)
foreach(t ${tarn_ds_targets})
  get_target_property(type ${t} TYPE)
  if(type STREQUAL "MODULE_LIBRARY")
    list(APPEND TARN_DS_PLUGINS ${t})
  endif()
endforeach()
install(TARGETS ${TARN_DS_PLUGINS} LIBRARY DESTINATION ${TARN_INSTALL_PLUGIN_DIR})
# The installed tree's plug-ins, for the install test.
list(TRANSFORM TARN_DS_PLUGINS APPEND .so OUTPUT_VARIABLE tarn_ds_files)
string(REPLACE ";" "\n" tarn_ds_files "${tarn_ds_files}")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tarn_plugins.txt CONTENT "${tarn_ds_files}\n")

# The daemon's files: TLS certificate and key, the observability socket.
install(DIRECTORY DESTINATION var/opt/KVRNtgr)

install(FILES doc/snmpd-tarnMIB.conf doc/objects.md README.md DESTINATION ${TARN_INSTALL_DOC_DIR})
