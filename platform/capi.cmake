# The CAPI 2.0 driver binding: libcapi20 (our own client of the remote
# transport of a router's controller is capi/CapiRemoteDriver). Only vigilon and alertor talk to a
# controller: without libcapi20 they, their libraries and their tests are left
# out, and vigilon-decode and linesim build as ever.
find_package(CAPI20)
if(NOT CAPI20_FOUND)
  message(WARNING "libcapi20 was not found (Debian: libcapi20-dev): vigilon, alertor and "
                  "their tests are not built; vigilon-decode and linesim are.")
  return()
endif()
add_library(platform_capi STATIC)
target_sources(platform_capi PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CapiDriver.h ${CMAKE_CURRENT_LIST_DIR}/CapiDriver.cpp)
target_include_directories(platform_capi PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_capi PUBLIC platform_capimessage base PRIVATE CAPI20::CAPI20)
vigilon_warnings(platform_capi)
