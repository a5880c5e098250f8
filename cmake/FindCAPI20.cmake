# Finds libcapi20, the CAPI 2.0 library, and its header capi20.h: through
# pkg-config where the library ships a capi20.pc, else by name. Defines
# CAPI20_FOUND and the imported target CAPI20::CAPI20.
# -DCMAKE_DISABLE_FIND_PACKAGE_CAPI20=ON configures as if it were missing.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_CAPI20 QUIET capi20)
endif()
find_path(CAPI20_INCLUDE_DIR capi20.h HINTS ${PC_CAPI20_INCLUDE_DIRS})
find_library(CAPI20_LIBRARY capi20 HINTS ${PC_CAPI20_LIBRARY_DIRS})
mark_as_advanced(CAPI20_INCLUDE_DIR CAPI20_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CAPI20
  REQUIRED_VARS CAPI20_LIBRARY CAPI20_INCLUDE_DIR
  VERSION_VAR PC_CAPI20_VERSION)

if(CAPI20_FOUND AND NOT TARGET CAPI20::CAPI20)
  add_library(CAPI20::CAPI20 UNKNOWN IMPORTED)
  set_target_properties(CAPI20::CAPI20 PROPERTIES
    IMPORTED_LOCATION ${CAPI20_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CAPI20_INCLUDE_DIR})
endif()
