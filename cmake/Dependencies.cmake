# Every outside library, found once, as kv:: targets the areas link.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Iconv REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)
find_package(msgpack REQUIRED)
find_package(ODBC REQUIRED)
find_package(bson-1.0 REQUIRED)

pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SIMPLEINI REQUIRED IMPORTED_TARGET simpleini)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.3)
# The client asks the X server whether it answers before Qt opens it.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

# SQLCipher: the codec must be visible before <sqlite3.h> is included.
add_library(kv_sqlcipher INTERFACE)
target_link_libraries(kv_sqlcipher INTERFACE PkgConfig::SQLCIPHER)
target_compile_definitions(kv_sqlcipher INTERFACE SQLITE_HAS_CODEC)
add_library(kv::sqlcipher ALIAS kv_sqlcipher)

add_library(kv::zip ALIAS PkgConfig::LIBZIP)
add_library(kv::httplib ALIAS PkgConfig::HTTPLIB)
add_library(kv::lua ALIAS PkgConfig::LUA)
add_library(kv::xcb ALIAS PkgConfig::XCB)

add_library(kv_simpleini INTERFACE)
target_link_libraries(kv_simpleini INTERFACE PkgConfig::SIMPLEINI)
target_compile_definitions(kv_simpleini INTERFACE SI_NO_CONVERSION SI_SUPPORT_IOSTREAMS)
add_library(kv::simpleini ALIAS kv_simpleini)

add_library(kv_rapidjson INTERFACE)
target_compile_definitions(kv_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
add_library(kv::rapidjson ALIAS kv_rapidjson)

add_library(kv_asio INTERFACE)
target_compile_definitions(kv_asio INTERFACE ASIO_STANDALONE)
target_link_libraries(kv_asio INTERFACE Threads::Threads)
add_library(kv::asio ALIAS kv_asio)

# easylogging++ ships as one source file; the storage lives in our own unit.
add_library(kv_elpp STATIC /usr/include/easylogging++.cc ${CMAKE_SOURCE_DIR}/platform/elpp/LogStorage.cpp)
target_compile_definitions(kv_elpp PUBLIC ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE ELPP_NO_CHECK_MACROS ELPP_STL_LOGGING)
target_compile_options(kv_elpp PRIVATE -Wno-range-loop-construct -Wno-unused-parameter)
target_link_libraries(kv_elpp PUBLIC Threads::Threads)
add_library(kv::elpp ALIAS kv_elpp)

add_library(kv::curl ALIAS CURL::libcurl)
add_library(kv::bson ALIAS mongo::bson_shared)
add_library(kv::odbc ALIAS ODBC::ODBC)
add_library(kv::msgpack ALIAS msgpackc-cxx)

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Qt 6 Widgets for the windows: only the window libraries, their tests and the
# gallery link it; moc runs only on the targets that switch AUTOMOC on.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Test)
add_library(kv_qt_widgets INTERFACE)
target_link_libraries(kv_qt_widgets INTERFACE Qt6::Widgets)
# "emit", "signals" and "slots" stay free for the program's own signals
# (platform/sigslot.h); Qt code writes Q_EMIT.
target_compile_definitions(kv_qt_widgets INTERFACE QT_NO_KEYWORDS)
add_library(kv::qt_widgets ALIAS kv_qt_widgets)
add_library(kv::qt_print ALIAS Qt6::PrintSupport)
add_library(kv::qt_test ALIAS Qt6::Test)
# Where Qt looks for its platform plugins: the client asks whether Qt can
# draw on Wayland before Qt is asked (app/DesktopDisplay.cpp).
set(KV_QT_PLATFORM_PLUGINS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms")
# Qt PDF renders the documents of the PDF viewer.
find_package(Qt6 REQUIRED COMPONENTS Pdf)
add_library(kv::qt_pdf ALIAS Qt6::Pdf)
