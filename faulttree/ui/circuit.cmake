# The circuit windows and the "Select Cut Set" dialog on the framework (linked by the desktop
# program and its tests).
file(GLOB _circuit_ui_src CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/circuit*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cutset_viewer*.cpp)
add_library(jov_faulttree_circuit_ui STATIC ${_circuit_ui_src})
set_target_properties(jov_faulttree_circuit_ui PROPERTIES AUTOMOC ON)
target_link_libraries(jov_faulttree_circuit_ui PUBLIC jov_faulttree jov_views_ui jov_framework
                      Qt6::Widgets Qt6::PrintSupport Qt6::Svg)
