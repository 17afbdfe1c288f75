# The XMPP client and the run-time TLS binding. OpenSSL is opened at run
# time and never linked; SASL's base64 encoder is linked.
find_library(TARN_SASL2_LIBRARY NAMES sasl2 REQUIRED)
find_path(TARN_SASL2_INCLUDE_DIR sasl/saslutil.h REQUIRED)

add_library(tarn_xmpp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/util/ssl_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xmpp_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xmpp_client.cpp)
set_target_properties(tarn_xmpp PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(tarn_xmpp PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/util
  PRIVATE ${TARN_SASL2_INCLUDE_DIR})
target_link_libraries(tarn_xmpp PUBLIC tarn_client tarn_util LibXml2::LibXml2
  ${TARN_SASL2_LIBRARY} ${CMAKE_DL_LIBS})
