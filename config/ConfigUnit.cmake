# The preferences dialog: the settings record's page control and the editors
# of the two name tables.
add_library(config_gui STATIC)
target_sources(config_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConfigUnit.h ${CMAKE_CURRENT_LIST_DIR}/ConfigUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigControls.h ${CMAKE_CURRENT_LIST_DIR}/ConfigControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageControl.h ${CMAKE_CURRENT_LIST_DIR}/PageControl.cpp)
target_include_directories(config_gui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(config_gui PUBLIC config platform_ini platform_caption platform_core Qt6::Widgets)
vigilon_warnings(config_gui)
