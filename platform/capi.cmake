# The CAPI 2.0 driver binding: libcapi20, and our own client of the
# remote transport of a router's controller.
pkg_check_modules(CAPI20 IMPORTED_TARGET capi20)
add_library(platform_capi STATIC)
target_sources(platform_capi PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CapiDriver.h ${CMAKE_CURRENT_LIST_DIR}/CapiDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CapiRemoteDriver.h ${CMAKE_CURRENT_LIST_DIR}/CapiRemoteDriver.cpp)
target_include_directories(platform_capi PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_capi PUBLIC platform_capimessage)
if(CAPI20_FOUND)
  target_link_libraries(platform_capi PRIVATE PkgConfig::CAPI20)
else()
  find_library(CAPI20_LIBRARY capi20 REQUIRED)
  target_link_libraries(platform_capi PRIVATE ${CAPI20_LIBRARY})
endif()
vigilon_warnings(platform_capi)
