# The INI file class that keeps the settings file and the name tables.
add_library(platform_ini STATIC)
target_sources(platform_ini PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.h ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp)
target_include_directories(platform_ini PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_ini PUBLIC platform_core Qt6::Core PRIVATE base)
vigilon_warnings(platform_ini)
