# Proxies (for calling and listening) and adaptors (for serving: the stand-in servers, tests, this
# program's own objects) of the suite bus interfaces, generated from the introspection XML beside
# this file: every org.nimbrel.<Interface>.xml gives "suite/dbus/<Interface>Proxy.h" with class
# <Interface>Proxy and "suite/dbus/<Interface>Adaptor.h" with class <Interface>Adaptor. Adaptors
# forward, by name, to any QObject parent with slots (and signals) of the same names. Included by
# src/CMakeLists.txt after nbalarm_core exists.

file(GLOB nb_dbus_xml CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/org.nimbrel.*.xml)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/suite/dbus)
set(nb_dbus_sources)
foreach(xml IN LISTS nb_dbus_xml)
  get_filename_component(file ${xml} NAME)
  string(REGEX REPLACE "^org\\.nimbrel\\.(.*)\\.xml$" "\\1" iface ${file})
  set_source_files_properties(${xml} PROPERTIES CLASSNAME ${iface}Proxy NO_NAMESPACE ON)
  qt_add_dbus_interface(nb_dbus_sources ${xml} suite/dbus/${iface}Proxy)
  qt_add_dbus_adaptor(nb_dbus_sources ${xml} QtCore/QObject "" suite/dbus/${iface}Adaptor
                      ${iface}Adaptor)
endforeach()
target_sources(nbalarm_core PRIVATE ${nb_dbus_sources})
