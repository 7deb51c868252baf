# Builds trobek for a web page with Debian's emscripten: the program as
# WebAssembly, started in a Web Worker by the page in web/. The platform
# layer is src/platform/web.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
set(TROBEK_PLATFORM web)
