// The app's own folder is not part of the library's source list, so the root widget is built
// from here; remove this file once app/CMakeLists.txt lists my_app.cpp.
#include "../../my_app.cpp"
