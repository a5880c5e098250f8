# The application object: default error handler and quit on SIGTERM/SIGINT/SIGHUP;
# one running program per settings file.
add_library(platform_app STATIC)
target_sources(platform_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Application.h ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceLock.h ${CMAKE_CURRENT_LIST_DIR}/InstanceLock.cpp)
target_include_directories(platform_app PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_app PUBLIC platform_gui Qt6::Widgets PRIVATE platform_signals)
vigilon_warnings(platform_app)
