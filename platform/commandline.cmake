# --help and --version of the programs, and the version of this build.
add_library(platform_commandline STATIC)
target_sources(platform_commandline PRIVATE CommandLine.h CommandLine.cpp)
target_include_directories(platform_commandline PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(platform_commandline PRIVATE VIGILON_VERSION="${PROJECT_VERSION}")
vigilon_warnings(platform_commandline)
