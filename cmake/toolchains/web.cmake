# Builds trobek for a web page with Debian's emscripten: the program as
# WebAssembly, started in a Web Worker by the page in web/. The platform
# layer is src/platform/web.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
set(TROBEK_PLATFORM web)

# Debian's emscripten keeps the JavaScript modules its linker runs under
# /usr/share/nodejs, where a node that is not Debian's does not look: each
# link is told, however the build is started.
set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
