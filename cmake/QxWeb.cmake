# The web build (Emscripten): the C libraries come from build-web-libs' prefix (Debian's
# sources built for WebAssembly) as imported targets, so that the subsystems' own
# `if(NOT TARGET ...)` finds are skipped; the browser's GL, audio and storage come with emcc.
set(QX_WEB_LIBS "${PROJECT_SOURCE_DIR}/build/web-libs/prefix" CACHE PATH
    "Prefix holding the web build's zlib, libpng, FreeType and SDL2 (scripts/build-web-libs)")
if(NOT EXISTS "${QX_WEB_LIBS}/lib/libSDL2.a")
  message(FATAL_ERROR "The web libraries are missing from ${QX_WEB_LIBS}: run scripts/build-web-libs (make web does).")
endif()

function(qx_web_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${QX_WEB_LIBS}/lib/${file}"
                        INTERFACE_INCLUDE_DIRECTORIES "${ARGN}")
endfunction()
qx_web_library(ZLIB::ZLIB libz.a "${QX_WEB_LIBS}/include")
qx_web_library(PNG::PNG libpng16.a "${QX_WEB_LIBS}/include")
set_property(TARGET PNG::PNG PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
qx_web_library(Freetype::Freetype libfreetype.a "${QX_WEB_LIBS}/include/freetype2")
set_property(TARGET Freetype::Freetype PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
qx_web_library(SDL2::SDL2 libSDL2.a "${QX_WEB_LIBS}/include/SDL2")
# SDL's audio reaches Web Audio through these library functions, which emcc leaves out unless
# asked; their names begin with '$', which CMake's link scripts do not pass on whole, so they
# are read from a file.
set_property(TARGET SDL2::SDL2 PROPERTY INTERFACE_LINK_OPTIONS
             "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${PROJECT_SOURCE_DIR}/cmake/web-library-functions.json")
# The fixed-function GL the game draws with, emulated over WebGL.
add_library(OpenGL::GL INTERFACE IMPORTED GLOBAL)
set_property(TARGET OpenGL::GL PROPERTY INTERFACE_LINK_OPTIONS "SHELL:-sLEGACY_GL_EMULATION=1"
             "SHELL:-sGL_UNSAFE_OPTS=0")
