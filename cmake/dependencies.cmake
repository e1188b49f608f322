# Third-party pieces, all from Debian packages (scripts/setup installs them).
add_library(bc_deps INTERFACE)

if(WIN32)
  # The cross build must never see /usr/include as a whole (glibc headers would shadow MinGW's),
  # so the header-only library is reached through a folder of links made here.
  set(BC_SHIM ${CMAKE_BINARY_DIR}/header-shim)
  file(MAKE_DIRECTORY ${BC_SHIM})
  foreach(entry fmt)
    if(NOT EXISTS ${BC_SHIM}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${BC_SHIM}/${entry} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(bc_deps SYSTEM INTERFACE ${BC_SHIM})
  target_compile_definitions(bc_deps INTERFACE FMT_HEADER_ONLY)
  target_link_libraries(bc_deps INTERFACE winhttp crypt32 bcrypt advapi32 ws2_32 userenv wtsapi32 ntdll)
else()
  # nlohmann/json serves the development server only; the agent reads JSON with src/json.
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(CURL REQUIRED)
  find_package(Threads REQUIRED)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(bc_deps INTERFACE fmt::fmt CURL::libcurl Threads::Threads OpenSSL::Crypto)
  # cpp-httplib, for the development server and the native tests' local servers. Debian builds it
  # as a library, so its header must see the same feature macros (the .pc file's Cflags).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
