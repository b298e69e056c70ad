# The GNOME backend's text and input routes: the helper's own IBus engine (with the
# process that gives the user's engine back), the RemoteDesktop clipboard and the
# pointer and key events of a RemoteDesktop session.
pkg_check_modules(IBUS REQUIRED IMPORTED_TARGET ibus-1.0)
pkg_check_modules(GIO_TEXT REQUIRED IMPORTED_TARGET gio-unix-2.0)
file(GLOB GNOME_TEXT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/gnome_ibus_*.cc
  ${CMAKE_CURRENT_LIST_DIR}/gnome_clipboard*.cc
  ${CMAKE_CURRENT_LIST_DIR}/gnome_input*.cc)
add_library(computer_gnome_text STATIC ${GNOME_TEXT_SOURCES})
target_include_directories(computer_gnome_text PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(computer_gnome_text PUBLIC PkgConfig::IBUS PkgConfig::GIO_TEXT
                      computer_wayland_keymap PkgConfig::WAYLAND PkgConfig::XKBCOMMON
                      Threads::Threads)
