# The gradient caption strip of every window.
add_library(platform_caption STATIC)
target_sources(platform_caption PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MSOfficeCaption.h ${CMAKE_CURRENT_LIST_DIR}/MSOfficeCaption.cpp)
target_include_directories(platform_caption PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_caption PUBLIC Qt6::Widgets)
vigilon_warnings(platform_caption)
