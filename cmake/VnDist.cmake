# The library as it is installed: libvantle.so and libvantle.a, both with
# the public names of include/Vantle.h as their only global symbols.
#
# The shared library relies on hidden visibility (VN_EXPORT marks what leaves).
# The archive is one relocatable object pre-linked with `ld -r` from the
# library, its shader packages and the stand-ins, with every hidden symbol
# made local afterwards: an outside program may define Sleep, CreateFileW or
# FormatString itself without a clash. Section groups are dissolved in that
# link, so no local copy of an inline function can be swapped for the
# program's own one.
#
# The build's own users (tests, tools, the test application) link the
# internal archives `vantle` and `vantle_platform` instead.

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(X11 REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS EGL)
set(VN_DIST_DEPS PNG::PNG JPEG::JPEG TIFF::TIFF ZLIB::ZLIB X11::X11 X11::Xrandr OpenGL::EGL
    PkgConfig::VN_FONT_DEPS Threads::Threads ${CMAKE_DL_LIBS})

add_library(vantle_shared SHARED $<TARGET_OBJECTS:vantle_objects> $<TARGET_OBJECTS:vantle_shader_objects>)
set_target_properties(vantle_shared PROPERTIES OUTPUT_NAME vantle
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
# The stand-ins join whole; nothing of a static dependency is re-exported.
target_link_libraries(vantle_shared PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,vantle_platform>" ${VN_DIST_DEPS})
target_link_options(vantle_shared PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vantle.map)
set_property(TARGET vantle_shared APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vantle.map)

find_program(VN_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY} REQUIRED)
find_program(VN_LD NAMES ld.bfd ld REQUIRED)
set(VN_DIST_OBJECT ${PROJECT_BINARY_DIR}/dist/vantle-prelinked.o)
set(VN_DIST_ARCHIVE ${PROJECT_BINARY_DIR}/dist/libvantle.a)
set(VN_DIST_PUBLIC ${PROJECT_BINARY_DIR}/dist/public-symbols.txt)
add_custom_command(OUTPUT ${VN_DIST_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${VN_DIST_ARCHIVE} ${VN_DIST_OBJECT}
  COMMAND ${VN_LD} -r --force-group-allocation -o ${VN_DIST_OBJECT}
          $<TARGET_OBJECTS:vantle_objects> $<TARGET_OBJECTS:vantle_shader_objects>
          --whole-archive $<TARGET_FILE:vantle_platform> --no-whole-archive
  # The shared library's exports are the names to keep; the standard
  # library's template instances, visible by its headers' choice, go local too.
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/VnPublicSymbols.sh $<TARGET_FILE:vantle_shared> ${VN_DIST_PUBLIC}
  COMMAND ${VN_OBJCOPY} --localize-hidden --keep-global-symbols=${VN_DIST_PUBLIC} ${VN_DIST_OBJECT}
  COMMAND ${CMAKE_AR} rcs ${VN_DIST_ARCHIVE} ${VN_DIST_OBJECT}
  DEPENDS vantle_objects vantle_shader_objects vantle_platform vantle_shared $<TARGET_FILE:vantle_shared>
          ${PROJECT_SOURCE_DIR}/cmake/VnPublicSymbols.sh $<TARGET_OBJECTS:vantle_objects>
          $<TARGET_OBJECTS:vantle_shader_objects>
  COMMAND_EXPAND_LISTS
  COMMENT "libvantle.a: one pre-linked object, public names only"
  VERBATIM)
add_custom_target(vantle_static ALL DEPENDS ${VN_DIST_ARCHIVE})

# Install: header, both libraries, the tools, pkg-config file and CMake package.
install(FILES include/Vantle.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vantle_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${VN_DIST_ARCHIVE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(tool vnarc vantle-vnsh vnmodel)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/VantleConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VantleConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantle
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VantleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VantleConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VantleConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantle)
configure_file(cmake/vantle.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantle.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantle.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
