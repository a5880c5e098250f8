# Termination signals end the main loop (every program of ours).
add_library(platform_signals STATIC)
target_sources(platform_signals PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TerminationSignals.h ${CMAKE_CURRENT_LIST_DIR}/TerminationSignals.cpp)
target_include_directories(platform_signals PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_signals PUBLIC Qt6::Core)
vigilon_warnings(platform_signals)
