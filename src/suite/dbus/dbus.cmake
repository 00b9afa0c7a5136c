# Proxies (for calling and listening) and adaptors (for serving: the stand-in servers, tests) of
# the suite bus interfaces, generated from the introspection XML beside this file. Included by
# src/CMakeLists.txt after nbalarm_core exists. Generated headers: "suite/dbus/<Interface>Proxy.h"
# with class <Interface>Proxy, "suite/dbus/<Interface>Adaptor.h" with class <Interface>Adaptor.
# Adaptors forward, by name, to any QObject parent with slots (and signals) of the same names.

set(nb_dbus_interfaces
    INBSetupCom INBSetupComEvents
    INBDecodeCom INBMDecodeCom INBDecodeComEvents
    INBRtuDataCOM INBRtuDataCOMEvents
    INBMBRTUDataCOM INBMBRTUDataCOMEvents
    INBCalcDataCOM INBCalcDataCOMEvents
    INBMuxCOM INBMuxCOMEvents
    INBIMuxCOM INBIMuxCOMEvents
    INBDapsCOM INBDapsCOMEvents
    INBDDSCOM INBDDSCOMEvents
    INBDataStoreCOM INBDataStoreCOMEvents)

file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/suite/dbus)
set(nb_dbus_sources)
foreach(iface IN LISTS nb_dbus_interfaces)
  set(xml ${CMAKE_CURRENT_LIST_DIR}/org.nimbrel.${iface}.xml)
  set_source_files_properties(${xml} PROPERTIES CLASSNAME ${iface}Proxy NO_NAMESPACE ON)
  qt_add_dbus_interface(nb_dbus_sources ${xml} suite/dbus/${iface}Proxy)
  qt_add_dbus_adaptor(nb_dbus_sources ${xml} QtCore/QObject "" suite/dbus/${iface}Adaptor
                      ${iface}Adaptor)
endforeach()
target_sources(nbalarm_core PRIVATE ${nb_dbus_sources})
