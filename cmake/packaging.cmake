# The Debian package: `cpack -G DEB` in the build folder (or `cmake --build build --target
# package`) writes corvane_VERSION_ARCH.deb, holding what `cmake --install` installs, below /usr.
# The libraries it needs are found by dpkg-shlibdeps: those the programs and the metafile module
# link, and those they load on first use (cmake/on_demand_libraries.txt, through a small program
# linked against them that the package does not carry). Data the programs read at run time
# (Qt's SVG plugins, the fonts libwmf needs, dictionaries, Qt's translations) has no library to
# find it by and is named here.
# Not made by the sanitizer and fuzz builds, nor where dpkg-shlibdeps is missing.
set(CORVANE_PACKAGE_RULES OFF)
find_program(CORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT CORVANE_DPKG_SHLIBDEPS OR CORVANE_SANITIZE OR CORVANE_FUZZ)
  return()
endif()
set(CORVANE_PACKAGE_RULES ON)

set(CORVANE_PACKAGE_MAINTAINER "Corvane developers <corvane@users.noreply.github.com>" CACHE STRING
  "The Maintainer of the Debian package: a name and an e-mail address")

# The package's documentation: its copyright, its changelog, the demo site and the German
# translation as examples.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/corvane)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright
  @ONLY)
string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog
  "corvane (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Corvane ${PROJECT_VERSION}, packaged from its source tree.\n\n"
  " -- ${CORVANE_PACKAGE_MAINTAINER}  ${package_date}\n")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "The package's changelog")
add_custom_target(corvane_package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo DESTINATION ${doc_dir}/examples
  PATTERN make-demo.sh EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/examples/localization/de.json
  DESTINATION ${doc_dir}/examples/localization)

# The program that links the libraries loaded on first use, for dpkg-shlibdeps only.
set(probe_source ${PROJECT_BINARY_DIR}/generated/on_demand_probe.c)
add_custom_command(OUTPUT ${probe_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/on_demand_probe.py
    ${PROJECT_SOURCE_DIR}/cmake/on_demand_libraries.txt ${probe_source}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/on_demand_probe.py ${PROJECT_SOURCE_DIR}/cmake/on_demand_libraries.txt
  COMMENT "A program linking the libraries loaded on demand, for the package's dependencies")
add_executable(corvane_on_demand_probe ${probe_source})
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/on_demand_libraries.txt on_demand_lines REGEX "^library ")
set(on_demand_libraries)
foreach(line ${on_demand_lines})
  string(REGEX REPLACE "^library +" "" library "${line}")
  list(APPEND on_demand_libraries "-l:${library}")
endforeach()
target_link_options(corvane_on_demand_probe PRIVATE -Wl,--no-as-needed)
target_link_libraries(corvane_on_demand_probe PRIVATE ${on_demand_libraries})
set_target_properties(corvane_on_demand_probe PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane developers")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep the news page of a small web site up to date")
set(CPACK_PACKAGE_DESCRIPTION [=[
Corvane keeps the news page of a small web site up to date without hand-written
HTML. A site developer sets up, once per site, an HTML template for the news
page and the site's FTP account; then only news articles are written: a
heading, a date, a body with formatted text and optionally a picture.
.
From one document file Corvane generates the news page, a front-page snippet
and a style sheet, previews them in the web browser through a built-in web
server on the local machine, and publishes them by FTP, FTP over TLS or SFTP.
.
The package holds the desktop program corvane (Qt 6) and the command-line tool
corvane-cli, which does the same jobs without a window.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVANE_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libwmf draws no WMF picture without its fonts.
set(CORVANE_PACKAGE_DATA_DEPENDS fonts-urw-base35)
if(TARGET corvane)
  # The window's SVG icons, and its spelling: a dictionary of the language written, Qt's own
  # buttons and dialogs in the language of a localization file, a browser for the preview.
  list(APPEND CORVANE_PACKAGE_DATA_DEPENDS libqt6svg6)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "hunspell-en-us | hunspell-dictionary, qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "hunspell-de-de")
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
