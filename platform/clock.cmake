# The computer's local clock, replaceable for tests.
add_library(platform_clock STATIC)
target_sources(platform_clock PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SystemClock.h ${CMAKE_CURRENT_LIST_DIR}/SystemClock.cpp)
target_include_directories(platform_clock PUBLIC ${CMAKE_CURRENT_LIST_DIR})
vigilon_warnings(platform_clock)
