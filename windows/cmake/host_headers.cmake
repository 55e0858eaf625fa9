# Header-only libraries taken from the build machine's Debian packages. Each one is exposed
# through a folder of its own that holds nothing but a link to it, so the cross compiler
# never sees the host's /usr/include as a whole. Small package configurations make the
# modules' own find_package calls find these targets.
set(NORV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
set(NORV_HOST_CONFIG ${CMAKE_BINARY_DIR}/host-config)
foreach(lib boost nlohmann fmt)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/setup")
  endif()
  file(MAKE_DIRECTORY ${NORV_HOST_HEADERS}/${lib})
  if(NOT EXISTS ${NORV_HOST_HEADERS}/${lib}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${NORV_HOST_HEADERS}/${lib}/${lib} SYMBOLIC)
  endif()
endforeach()

# norv_host_package(<package> <version> <target> <include folder> [definitions...])
function(norv_host_package package version target folder)
  set(dir ${NORV_HOST_CONFIG}/${package})
  file(WRITE ${dir}/${package}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED GLOBAL)\n"
       "  target_include_directories(${target} SYSTEM INTERFACE ${NORV_HOST_HEADERS}/${folder})\n"
       "  target_compile_definitions(${target} INTERFACE ${ARGN})\n"
       "endif()\n"
       "set(${package}_FOUND TRUE)\n")
  file(WRITE ${dir}/${package}ConfigVersion.cmake
       "set(PACKAGE_VERSION ${version})\n"
       "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
       "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "else()\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "endif()\n")
  set(${package}_DIR ${dir} CACHE PATH "" FORCE)
endfunction()

file(STRINGS /usr/include/boost/version.hpp boost_lib_version REGEX "define BOOST_LIB_VERSION")
string(REGEX MATCH "[0-9]+_[0-9]+" boost_version "${boost_lib_version}")
string(REPLACE "_" "." boost_version "${boost_version}")
norv_host_package(Boost ${boost_version}.0 Boost::headers boost BOOST_ALL_NO_LIB)
norv_host_package(nlohmann_json 3.11.2 nlohmann_json::nlohmann_json nlohmann)
# Debian ships libfmt compiled for the host only; its header-only mode serves here.
norv_host_package(fmt 9.1.0 fmt::fmt fmt FMT_HEADER_ONLY)
