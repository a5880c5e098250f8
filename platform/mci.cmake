# The media control interface, on GStreamer (Mci.h).
pkg_check_modules(VIGILON_GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-base-1.0)

add_library(platform_mci STATIC)
target_sources(platform_mci PRIVATE Mci.h Mci.cpp)
target_include_directories(platform_mci PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(platform_mci PUBLIC Qt6::Core PRIVATE base PkgConfig::VIGILON_GST)
vigilon_warnings(platform_mci)
