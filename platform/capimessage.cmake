# The CAPI 2.0 message layout (header-only): field access, header offsets,
# command and subcommand codes, and the builder every program sends its
# messages with. Needs no CAPI library.
add_library(platform_capimessage INTERFACE)
target_sources(platform_capimessage INTERFACE ${CMAKE_CURRENT_LIST_DIR}/CapiMessage.h)
target_include_directories(platform_capimessage INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_capimessage INTERFACE Qt6::Core)
