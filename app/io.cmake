# The vendor request window and the history menus, in a library that the program
# and the GUI tests link.
add_library(quorvel_io STATIC
  IOUnit.h IOUnit.cpp IOUnit.ui
  HistoryMenus.h HistoryMenus.cpp
)
set_target_properties(quorvel_io PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(quorvel_io PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvel_io PUBLIC quorvel_windows quorvel_device quorvel_common Qt6::Widgets)
# The main window opens these windows and menus; the two static libraries need each other.
target_link_libraries(quorvel_windows PUBLIC quorvel_io)
