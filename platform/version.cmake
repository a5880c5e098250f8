# Version blocks: platform_version reads them (Version.h);
# platform_version_writer builds them (VersionBlockWriter.h), for
# vigilon-verres, which writes one into a program at build time.
add_library(platform_version STATIC)
target_sources(platform_version PRIVATE Version.h Version.cpp)
target_include_directories(platform_version PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(platform_version PUBLIC Qt6::Core)
vigilon_warnings(platform_version)

add_library(platform_version_writer STATIC)
target_sources(platform_version_writer PRIVATE VersionBlockWriter.h VersionBlockWriter.cpp)
target_include_directories(platform_version_writer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(platform_version_writer PUBLIC Qt6::Core)
vigilon_warnings(platform_version_writer)

add_executable(vigilon-verres VersionResource.cpp)
target_link_libraries(vigilon-verres PRIVATE platform_version_writer)
# A build tool, not one of the programs.
set_target_properties(vigilon-verres PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
vigilon_warnings(vigilon-verres)

# Gives a target a version block built from vigilon-verres arguments (see
# VersionResource.cpp). Used directly only for test fixtures.
function(vigilon_version_block target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND vigilon-verres --output ${out} ${ARGN}
    DEPENDS vigilon-verres
    COMMENT "Version block of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Gives an executable the program's version block: file and product version
# from the project version, German / code page 1252 translation and its
# string table 040704E4 with the usual entries.
#   vigilon_add_version_resource(target [DESCRIPTION text])
function(vigilon_add_version_resource target)
  cmake_parse_arguments(VR "" "DESCRIPTION" "" ${ARGN})
  if(NOT VR_DESCRIPTION)
    set(VR_DESCRIPTION ${target})
  endif()
  set(table 040704E4)
  vigilon_version_block(${target}
    --file-version ${PROJECT_VERSION}
    --product-version ${PROJECT_VERSION}
    --translation 0407 04E4
    --string ${table} "CompanyName=Vigilon"
    --string ${table} "FileDescription=${VR_DESCRIPTION}"
    --string ${table} "FileVersion=${PROJECT_VERSION}"
    --string ${table} "InternalName=${target}"
    --string ${table} "LegalCopyright=Copyright (C) Vigilon developers"
    --string ${table} "OriginalFilename=$<TARGET_FILE_NAME:${target}>"
    --string ${table} "ProductName=Vigilon"
    --string ${table} "ProductVersion=${PROJECT_VERSION}")
endfunction()
