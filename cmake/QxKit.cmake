# The framework as a kit for demos built outside this tree (the `dev` install component): its
# headers, its static libraries, the CMake package QX5151 of imported targets QX5151::<library>,
# and qx5151.pc for pkg-config. Both find the libraries' own dependencies again.

# What a demo links (the examples link these). Every framework library they link, publicly or
# not, comes along: a static library needs its dependencies at the demo's link.
set(QX_KIT_ROOTS host_run host_timeline video_shader audio_soundtrack platform)

# How a demo finds again what the kit's libraries link from outside the project, one line each:
# the link item; the CMake package find_dependency looks for, or "-" for a pkg-config module,
# or nothing for the C library's own; the pkg-config module (or the linker flag) for
# qx5151.pc; the Debian package it comes in.
set(QX_KIT_DEPENDENCIES
  "Threads::Threads|Threads|-pthread|libc6-dev"
  "dl||-ldl|libc6-dev"
  "SDL2::SDL2|SDL2|sdl2|libsdl2-dev"
  "OpenGL::GL|OpenGL|gl|libgl-dev"
  "PNG::PNG|PNG|libpng|libpng-dev"
  "PkgConfig::LIBFFI|-|libffi|libffi-dev"
  "PkgConfig::SNDFILE|-|sndfile|libsndfile1-dev"
  "PkgConfig::PORTAUDIO|-|portaudio-2.0|portaudio19-dev"
  "PkgConfig::ALSA|-|alsa|libasound2-dev"
  "PkgConfig::SAMPLERATE|-|samplerate|libsamplerate0-dev"
  "PkgConfig::FFTW3F|-|fftw3f|libfftw3-dev")

# Walks the link graph from a library: the framework libraries in the order a static link wants
# them (each after those that link it), in the global property QX_KIT_POSTORDER reversed, and
# every outside item in QX_KIT_OUTSIDE.
function(qx_kit_visit library)
  get_property(visited GLOBAL PROPERTY QX_KIT_VISITED)
  if(library IN_LIST visited)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QX_KIT_VISITED ${library})
  get_target_property(links ${library} LINK_LIBRARIES)
  foreach(item IN LISTS links)
    if(NOT item)
      continue()
    endif()
    set(project_library FALSE)
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        set(project_library TRUE)
      endif()
    endif()
    if(project_library)
      qx_kit_visit(${item})
    else()
      set_property(GLOBAL APPEND PROPERTY QX_KIT_OUTSIDE ${item})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QX_KIT_POSTORDER ${library})
endfunction()

foreach(root IN LISTS QX_KIT_ROOTS)
  qx_kit_visit(${root})
endforeach()
get_property(QX_KIT_LIBRARIES GLOBAL PROPERTY QX_KIT_POSTORDER)
list(REVERSE QX_KIT_LIBRARIES)
get_property(qx_kit_outside GLOBAL PROPERTY QX_KIT_OUTSIDE)
list(REMOVE_DUPLICATES qx_kit_outside)

# The outside items as the config file, qx5151.pc and the Debian package want them.
set(QX_KIT_PACKAGES "")
set(QX_KIT_PKG_MODULES "")
set(QX_KIT_PC_REQUIRES "")
set(QX_KIT_PC_FLAGS "")
set(QX_KIT_DEBIAN_DEPENDS pkg-config)
foreach(item IN LISTS qx_kit_outside)
  set(known FALSE)
  foreach(line IN LISTS QX_KIT_DEPENDENCIES)
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 link_item)
    if(NOT link_item STREQUAL item)
      continue()
    endif()
    set(known TRUE)
    list(GET fields 1 package)
    list(GET fields 2 module)
    list(GET fields 3 debian)
    if(package STREQUAL "-")
      string(REGEX REPLACE "^PkgConfig::" "" prefix "${item}")
      list(APPEND QX_KIT_PKG_MODULES "${prefix}=${module}=${debian}")
    elseif(package)
      list(APPEND QX_KIT_PACKAGES ${package})
    endif()
    if(module MATCHES "^-")
      list(APPEND QX_KIT_PC_FLAGS ${module})
    else()
      list(APPEND QX_KIT_PC_REQUIRES ${module})
    endif()
    list(APPEND QX_KIT_DEBIAN_DEPENDS ${debian})
  endforeach()
  if(NOT known)
    message(FATAL_ERROR "The kit's libraries link '${item}', which cmake/QxKit.cmake does not know how a demo "
                        "finds again: add it to QX_KIT_DEPENDENCIES")
  endif()
endforeach()
list(REMOVE_DUPLICATES QX_KIT_DEBIAN_DEPENDS)

# A demo linking libraries built with sanitizers links the sanitizers' runtimes too.
if(QX_FUZZ)
  set(QX_KIT_SANITIZE ${QX_FUZZ_SANITIZERS})
else()
  set(QX_KIT_SANITIZE ${QX_SANITIZE})
endif()

# Installed, the libraries carry the project's name (no libcore.a in a shared lib/), compile as
# C++17 wherever they are used, and find their headers under include/qx5151.
set(QX_KIT_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qx5151)
set(QX_KIT_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QX5151)
set(qx_kit_header_folders "")
set(qx_kit_definitions "")
set(qx_kit_library_flags "")
foreach(library IN LISTS QX_KIT_LIBRARIES)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME qx5151_${library})
  target_compile_features(${library} PUBLIC cxx_std_17)
  if(QX_KIT_SANITIZE)
    target_link_options(${library} INTERFACE $<INSTALL_INTERFACE:-fsanitize=${QX_KIT_SANITIZE}>)
  endif()
  list(APPEND qx_kit_library_flags -lqx5151_${library})
  get_target_property(definitions ${library} INTERFACE_COMPILE_DEFINITIONS)
  if(definitions)
    list(APPEND qx_kit_definitions ${definitions})
  endif()
  # The headers are those of the library's top folder under src/, at the paths the code
  # includes them by ("host/demo.h").
  get_target_property(folder ${library} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${folder})
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  list(APPEND qx_kit_header_folders ${folder})
endforeach()
list(REMOVE_DUPLICATES qx_kit_header_folders)
list(REMOVE_DUPLICATES qx_kit_definitions)

foreach(folder IN LISTS qx_kit_header_folders)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder}/ DESTINATION ${QX_KIT_INCLUDEDIR}/${folder} COMPONENT dev
          FILES_MATCHING PATTERN "*.h")
endforeach()
# The one header that brings in every kind of effect.
install(FILES ${PROJECT_SOURCE_DIR}/src/effects.h DESTINATION ${QX_KIT_INCLUDEDIR} COMPONENT dev)

install(TARGETS ${QX_KIT_LIBRARIES} EXPORT QX5151Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${QX_KIT_INCLUDEDIR})
install(EXPORT QX5151Targets NAMESPACE QX5151:: DESTINATION ${QX_KIT_CMAKEDIR} COMPONENT dev)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QX5151Config.cmake.in
  ${PROJECT_BINARY_DIR}/kit/QX5151Config.cmake INSTALL_DESTINATION ${QX_KIT_CMAKEDIR})
# A 0.x kit changes between minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kit/QX5151ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kit/QX5151Config.cmake ${PROJECT_BINARY_DIR}/kit/QX5151ConfigVersion.cmake
        DESTINATION ${QX_KIT_CMAKEDIR} COMPONENT dev)

# qx5151.pc names the prefix relative to its own folder, so that the kit works wherever it is
# installed (cmake --install --prefix, DESTDIR, a package).
file(RELATIVE_PATH QX_KIT_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QX_KIT_PC_PREFIX "${QX_KIT_PC_PREFIX}")
list(JOIN QX_KIT_PC_REQUIRES " " QX_KIT_PC_REQUIRES)
list(TRANSFORM qx_kit_definitions PREPEND -D)
list(PREPEND qx_kit_definitions "-I\${includedir}")
list(JOIN qx_kit_definitions " " QX_KIT_PC_CFLAGS)
if(QX_KIT_SANITIZE)
  list(APPEND QX_KIT_PC_FLAGS -fsanitize=${QX_KIT_SANITIZE})
endif()
list(JOIN qx_kit_library_flags " " QX_KIT_PC_LIBS)
list(JOIN QX_KIT_PC_FLAGS " " QX_KIT_PC_FLAGS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qx5151.pc.in ${PROJECT_BINARY_DIR}/kit/qx5151.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kit/qx5151.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# `cmake --build <build> --target kit` builds what the dev component installs.
add_custom_target(kit DEPENDS ${QX_KIT_LIBRARIES})
