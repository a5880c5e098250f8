# What keeps a build of the whole tree, with its tests, short. Both apply to
# every target that gets the project's flags (see vigilon_warnings).
#
# - moc without the compiler's own include folders. AUTOMOC hands moc every
#   include folder of the target, and moc reads each header a file includes
#   to learn its macros. In the C++ standard library and the system headers
#   that takes seconds per file and finds nothing moc needs: Q_OBJECT and
#   the other macros it looks for come from Qt's headers, which stay.
# - One precompiled header of QtCore, QtNetwork and the standard library per
#   build tree (option VIGILON_PCH), built with the flags of the targets that
#   reuse it.

option(VIGILON_PCH "Share one precompiled header of QtCore, QtNetwork and the standard library" ON)

set(VIGILON_MOC)
get_target_property(VIGILON_REAL_MOC Qt6::moc IMPORTED_LOCATION)
if(VIGILON_REAL_MOC AND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  set(patterns)
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    list(APPEND patterns "\"-I${dir}\"")
  endforeach()
  list(JOIN patterns " | " VIGILON_MOC_DROP)
  # Made in CMakeFiles and copied out, which gives it the mode to run.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/moc-without-system-headers.sh.in
    ${CMAKE_BINARY_DIR}/CMakeFiles/moc-without-system-headers @ONLY)
  file(COPY ${CMAKE_BINARY_DIR}/CMakeFiles/moc-without-system-headers
    DESTINATION ${CMAKE_BINARY_DIR}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  set(VIGILON_MOC ${CMAKE_BINARY_DIR}/moc-without-system-headers)
endif()

# Called by vigilon_warnings for each target of ours, after its flags.
function(vigilon_build_speed target)
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc AND VIGILON_MOC)
    set_property(TARGET ${target} PROPERTY AUTOMOC_EXECUTABLE ${VIGILON_MOC})
  endif()
  if(VIGILON_PCH AND NOT target STREQUAL "vigilon_pch")
    # A file must match the header's -fPIC and -pthread. Qt asks both of
    # its users, so this changes only the few targets without Qt.
    target_compile_options(${target} PRIVATE -fPIC -pthread)
    # GCC takes the header only where the macros it was built with are
    # defined the same way, and otherwise reads it as text: every file gets
    # QT_NO_DEBUG and Qt's include folders, also in the few targets without
    # Qt.
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
    foreach(module Core Network)
      target_include_directories(${target} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(${target} REUSE_FROM vigilon_pch)
    # GCC loads the whole header (hundreds of MB) into every file that uses
    # it, about a second even for an empty one. The moc file of a test or a
    # benchmark is empty (each includes its own .moc), so it goes without.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND automoc AND target MATCHES "^(test_|bench_|vigilon-.*-bench)")
      get_target_property(binary ${target} BINARY_DIR)
      set_source_files_properties(${binary}/${target}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endif()
endfunction()

# The precompiled header's own target. It links no Qt module: their
# QT_<MODULE>_LIB definitions would reach every file that reuses the header
# (QtTest's headers and QTEST_MAIN change with them). Everything else a
# Qt-using file gets, it gets too: Qt's include folders, -fPIC, -pthread and
# QT_NO_DEBUG outside Debug.
if(VIGILON_PCH)
  add_library(vigilon_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/Precompiled.cpp)
  set_target_properties(vigilon_pch PROPERTIES AUTOMOC OFF)
  target_precompile_headers(vigilon_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Precompiled.h)
  foreach(module Core Network)
    target_include_directories(vigilon_pch SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_definitions(vigilon_pch PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  target_compile_options(vigilon_pch PRIVATE -fPIC -pthread)
  vigilon_warnings(vigilon_pch)
endif()
