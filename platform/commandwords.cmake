# Command lines split into words as a POSIX shell splits them, by GLib's
# shell parser (GLib comes with GStreamer).
pkg_check_modules(VIGILON_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(platform_commandwords STATIC)
target_sources(platform_commandwords PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CommandWords.h ${CMAKE_CURRENT_LIST_DIR}/CommandWords.cpp)
target_include_directories(platform_commandwords PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_commandwords PUBLIC Qt6::Core PRIVATE PkgConfig::VIGILON_GLIB)
vigilon_warnings(platform_commandwords)
