# Installing and packaging: the plug-in into GIMP 2.10's system plug-in
# folder (or a user's), the tool into bin/ with its sheet helper in
# libexec/abrlayers/, the man page and the bash completion; a Debian package
# of all of it through CPack (cpack -G DEB in the build folder).
include(GNUInstallDirs)

# Where GIMP 2.10 reads system plug-ins, whatever the install prefix: the
# folder gimptool-2.0 --install-admin-bin copies a plug-in into. An absolute
# path; with DESTDIR it lands under that root. GIMP 3 reads each plug-in from
# a folder of its own, named as the executable, in its plug-in folder.
pkg_get_variable(GIMP_LIBDIR ${ABR_GIMP_MODULE} gimplibdir)
if(ABR_GIMP3)
  set(ABR_GIMP_PLUGIN_DIR "${GIMP_LIBDIR}/plug-ins/file-abr"
      CACHE PATH "The folder of file-abr in GIMP 3's system plug-in folder")
else()
  set(ABR_GIMP_PLUGIN_DIR "${GIMP_LIBDIR}/plug-ins" CACHE PATH "GIMP 2.10's system plug-in folder (file-abr is installed into it)")
endif()

# Installed programs carry no debug information, except in a Debug build.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_abr_strip_default OFF)
else()
  set(_abr_strip_default ON)
endif()
option(ABR_INSTALL_STRIP "Strip the installed programs (as cmake --install --strip)" ${_abr_strip_default})

# abrlayers runs abrlayers-sheet from this folder, relative to its own
# (tools/commands/sheet-exec.cc, in abrlayers_tool).
set(ABR_HELPER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/abrlayers")
file(RELATIVE_PATH _abr_helper_reldir "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBEXECDIR}/abrlayers")
target_compile_definitions(abrlayers_tool PRIVATE ABRLAYERS_HELPER_RELDIR="${_abr_helper_reldir}")

# The man page, abrlayers(1), made from the tool's own --help and --version.
# help2man reads the help in its locale (C by default, which turns every
# non-ASCII character into question marks): UTF-8, as the tool writes it.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(_abr_man "${CMAKE_CURRENT_BINARY_DIR}/abrlayers.1")
  set(_abr_wrap "${PROJECT_SOURCE_DIR}/dist/help-for-man")
  # Each command's reference text (its JSON, budgets and file rules), after
  # its help; files.txt is what every command shares.
  file(GLOB _abr_reference CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/dist/reference/*.txt")
  add_custom_command(
    OUTPUT "${_abr_man}.gz"
    COMMAND ${CMAKE_COMMAND} -E env ABRLAYERS=$<TARGET_FILE:abrlayers> sh "${_abr_wrap}" --commands
            > "${CMAKE_CURRENT_BINARY_DIR}/abrlayers-commands.h2m"
    COMMAND ${CMAKE_COMMAND} -E env ABRLAYERS=$<TARGET_FILE:abrlayers> "${HELP2MAN}" --no-info --section=1
            --locale=C.UTF-8 "--name=open Photoshop brush files (.abr) as grayscale layers"
            "--include=${CMAKE_CURRENT_BINARY_DIR}/abrlayers-commands.h2m"
            "--include=${PROJECT_SOURCE_DIR}/dist/abrlayers.h2m" "--output=${_abr_man}" "${_abr_wrap}"
    COMMAND gzip -9 -n -f "${_abr_man}"
    DEPENDS abrlayers "${PROJECT_SOURCE_DIR}/dist/abrlayers.h2m" "${_abr_wrap}" ${_abr_reference}
    COMMENT "Writing the man page abrlayers(1) from abrlayers --help"
    VERBATIM)
  add_custom_target(abrlayers-man ALL DEPENDS "${_abr_man}.gz")
else()
  message(WARNING "help2man not found: no man page (scripts/setup installs it)")
endif()

# The per-user install, with --component plugin --prefix ~/.config/GIMP/2.10
# or the install-plugin target; left out of a whole install.
if(ABR_GIMP3)
  set(GIMP_USER_DIR "$ENV{HOME}/.config/GIMP/3.0" CACHE PATH "The user's GIMP 3 directory")
else()
  set(GIMP_USER_DIR "$ENV{HOME}/.config/GIMP/2.10" CACHE PATH "The user's GIMP 2.10 directory")
endif()
add_custom_target(install-plugin
  COMMAND ${CMAKE_COMMAND} -E make_directory "${GIMP_USER_DIR}/plug-ins/file-abr"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:file-abr> "${GIMP_USER_DIR}/plug-ins/file-abr/file-abr"
  DEPENDS file-abr
  COMMENT "Installing file-abr into ${GIMP_USER_DIR}/plug-ins/file-abr")

foreach(_abr_component plugin system-plugin tool)
  install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP ${ABR_INSTALL_STRIP})\nendif()"
          COMPONENT ${_abr_component})
endforeach()
install(TARGETS file-abr RUNTIME DESTINATION plug-ins/file-abr COMPONENT plugin EXCLUDE_FROM_ALL)
install(TARGETS file-abr RUNTIME DESTINATION "${ABR_GIMP_PLUGIN_DIR}" COMPONENT system-plugin)
install(TARGETS abrlayers RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
install(TARGETS abrlayers-sheet RUNTIME DESTINATION "${ABR_HELPER_DIR}" COMPONENT tool)
if(HELP2MAN)
  install(FILES "${_abr_man}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tool)
endif()
install(FILES dist/abrlayers.bash-completion DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME abrlayers COMPONENT tool)

# The Debian package: everything above but the per-user plug-in, in /usr,
# with Debian's copyright file and changelog in /usr/share/doc/abrlayers/.
# The maintainer is named here only: in the package, the copyright file and
# the changelog. dist/changelog.in is the changelog; its latest entry must be
# this package's version.
set(ABR_PACKAGE_MAINTAINER "abrlayers maintainers <maintainers@users.noreply.c-seed-b869c0bf.example>")
set(CPACK_PACKAGE_NAME abrlayers)
set(CPACK_PACKAGE_CONTACT "${ABR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ABR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(_abr_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(STRINGS "${PROJECT_SOURCE_DIR}/dist/changelog.in" _abr_changelog_top LIMIT_COUNT 1)
if(NOT _abr_changelog_top MATCHES "^abrlayers \\(${_abr_deb_version}\\) ")
  message(FATAL_ERROR "dist/changelog.in: the latest entry is not version ${_abr_deb_version}: ${_abr_changelog_top}")
endif()
set(_abr_doc "${CMAKE_CURRENT_BINARY_DIR}/deb-doc")
configure_file("${PROJECT_SOURCE_DIR}/dist/copyright.in" "${_abr_doc}/copyright" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/dist/changelog.in" "${_abr_doc}/changelog.Debian" @ONLY)
add_custom_command(
  OUTPUT "${_abr_doc}/changelog.Debian.gz"
  COMMAND gzip -9 -n -c "${_abr_doc}/changelog.Debian" > "${_abr_doc}/changelog.Debian.gz"
  DEPENDS "${_abr_doc}/changelog.Debian"
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(abrlayers-deb-doc ALL DEPENDS "${_abr_doc}/changelog.Debian.gz")
# A component of the package only: a plain install leaves it out.
install(FILES "${_abr_doc}/copyright" "${_abr_doc}/changelog.Debian.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
        COMPONENT deb EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIMP 2.10 plug-in and tool that open Photoshop brush files (.abr)")
set(CPACK_PACKAGE_DESCRIPTION
    "file-abr, a file-load plug-in for GIMP 2.10, opens Photoshop brush files\n(versions 1, 2 and 6) as a grayscale image with one layer per sampled brush.\nabrlayers runs the same loader on the command line, and reads versions 9\nand 10 on request: it lists a file's brushes, brush presets and patterns,\nexports its tips as PNG files, GIMP brushes or one GIMP image pipe (with\n--by-preset one brush per preset, drawn as it paints, round computed tips as\nGIMP generated brushes), and its patterns as PNG files or GIMP patterns,\ndraws contact sheets of them, and writes brush files (pack) from brush\nfiles, PNG tips, GIMP brushes and its own exports.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
if(ABR_GIMP3)
  # Built for GIMP 3 (on Debian 13): the plug-in speaks libgimp-3.0's API.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIMP 3 plug-in and tool that open Photoshop brush files (.abr)")
  string(REPLACE "a file-load plug-in for GIMP 2.10" "a file-load plug-in for GIMP 3" CPACK_PACKAGE_DESCRIPTION
                 "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gimp (>= 3.0)")
else()
  # GIMP 3 (2.99 and later) has another plug-in API, which this build of
  # file-abr does not speak: only GIMP 2.10 serves it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gimp (>= 2.10), gimp (<< 2.99)")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# abrlayers loads pixman when it first draws a tip as its preset paints it
# (dlopen), which dpkg-shlibdeps cannot see: named here, beside what it
# finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpixman-1-0")
include(CPack)

if(ABR_TESTS AND NOT ABR_GIMP3)
  add_test(NAME install-layout
           COMMAND "${PROJECT_SOURCE_DIR}/tests/install-test.sh" "${CMAKE_BINARY_DIR}" "${ABR_GIMP_PLUGIN_DIR}"
                   ${ABR_INSTALL_STRIP} $<IF:$<BOOL:${HELP2MAN}>,ON,OFF> $<TARGET_FILE:make-sample>)
  add_test(NAME bash-completion COMMAND "${PROJECT_SOURCE_DIR}/tests/completion-test.sh"
                                        "${PROJECT_SOURCE_DIR}/dist/abrlayers.bash-completion" $<TARGET_FILE:abrlayers>)
endif()
