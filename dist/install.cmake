# What `cmake --install` and `cpack -G DEB` put on a sysop's machine, and the
# Debian package around it (its maintainer scripts are in dist/debian).
# Included from the top CMakeLists.txt.

# Directories as Debian makes them, whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(nuxa_tools nuxainfo)
if(NUXA_EXPORT)
  list(APPEND nuxa_tools nuxaexport)
endif()

# The installed programs, and the project's libraries they are made of, get
# the hardening Debian builds its packages with: fortified libc calls (which
# need the optimizer), a stack protector, and relocations read-only from the
# start. Not under the sanitizers, which bring their own checks, and not for
# the tests, which link the same libraries but are not installed.
function(nuxa_harden target)
  get_target_property(done ${target} NUXA_HARDENED)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY NUXA_HARDENED ON)
  target_compile_options(${target} PRIVATE -fstack-protector-strong
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(TARGET ${library})
      get_target_property(type ${library} TYPE)
      get_target_property(imported ${library} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        nuxa_harden(${library})
      endif()
    endif()
  endforeach()
endfunction()
if(NUXA_HARDEN AND NOT NUXA_SANITIZE AND NOT NUXA_FUZZ)
  foreach(tool IN LISTS nuxa_tools)
    nuxa_harden(${tool})
    target_link_options(${tool} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endforeach()
endif()

install(TARGETS ${nuxa_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog go compressed, reproducibly (no name, no
# time stamp in the gzip header), as Debian wants them.
find_program(NUXA_GZIP gzip REQUIRED)
set(nuxa_gzipped "")
function(nuxa_gzip source name)
  set(copy ${CMAKE_BINARY_DIR}/dist/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${NUXA_GZIP} -9nf ${copy}
    DEPENDS ${source} VERBATIM)
  set(nuxa_gzipped ${nuxa_gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()
foreach(tool IN LISTS nuxa_tools)
  nuxa_gzip(${CMAKE_SOURCE_DIR}/man/${tool}.1 ${tool}.1)
  install(FILES ${CMAKE_BINARY_DIR}/dist/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/completion/${tool}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
nuxa_gzip(${CMAKE_SOURCE_DIR}/dist/changelog changelog)
# The README, for the host hand-over recipes, the group set-up and the NFS
# rules on the installed system.
nuxa_gzip(${CMAKE_SOURCE_DIR}/README.md README.md)
add_custom_target(nuxa_gzipped ALL DEPENDS ${nuxa_gzipped})

install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
              ${CMAKE_BINARY_DIR}/dist/README.md.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintenance units and the crontab example name the installed program,
# so they are written at install time, when the prefix is known (cpack and
# `cmake --install --prefix` choose it then).
configure_file(${CMAKE_SOURCE_DIR}/dist/install-units.cmake.in
               ${CMAKE_BINARY_DIR}/dist/install-units.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/dist/install-units.cmake)

# ---- The Debian package ----------------------------------------------------
# Building it needs what the programs are built with: a C++20 compiler, CMake,
# make and nlohmann-json's headers (Debian's nlohmann-json3-dev, header-only:
# the package depends on nothing of it at run time), and dpkg-dev and file
# for cpack.

set(NUXA_MAINTAINER "NUXAINFO developers <nuxainfo@example.org>"
    CACHE STRING "Maintainer of the Debian package (name <address>)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuxainfo)
set(CPACK_PACKAGE_VENDOR "The NUXAINFO developers")
set(CPACK_PACKAGE_CONTACT "${NUXA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# And what the stripping leaves that no one needs, as dh_strip does.
find_program(NUXA_STRIP NAMES strip)
configure_file(${CMAKE_SOURCE_DIR}/dist/strip-notes.cmake.in
               ${CMAKE_BINARY_DIR}/dist/strip-notes.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/dist/strip-notes.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "new-user questionnaire door for WWIV-style BBSes")
set(CPACK_PACKAGE_DESCRIPTION
    "NUXAINFO asks each new caller of a multi-node WWIV-style bulletin-board\n"
    "system a few questions (occupation, a BBS of their own, law enforcement,\n"
    "free text) and keeps the answers in the BBS data directory. A caller who\n"
    "runs a BBS may get a new security level at once. The same program holds\n"
    "the sysop's answer reader and a nightly maintenance pass, which comes\n"
    "with a systemd timer. nuxaexport lists the answers as a table, CSV,\n"
    "JSON or a spreadsheet (xlsx).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# What Debian's own packages do with a template unit (dh_installsystemd):
# systemd reloaded after an install and a remove, the running instances
# stopped before a remove, the instances' enablement links gone on purge;
# nothing when systemd is not running. See the scripts.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/dist/debian/postinst ${CMAKE_SOURCE_DIR}/dist/debian/prerm
    ${CMAKE_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
