# The device's USB ids belong to the product: the default is pid.codes' id for tests, which no
# product carries. A product's build sets its own: -DZARN_USB_IDS=vvvv:pppp[;vvvv:pppp...].
# The udev rule and the web page's port filters are made from it.
set(ZARN_USB_IDS "1209:0001" CACHE STRING
    "USB ids (VID:PID in hex, ';' between several) the udev rule gives the seat's user and keeps ModemManager off")
foreach(id IN LISTS ZARN_USB_IDS)
  string(TOLOWER "${id}" id)
  if(NOT id MATCHES "^([0-9a-f][0-9a-f][0-9a-f][0-9a-f]):([0-9a-f][0-9a-f][0-9a-f][0-9a-f])$")
    message(FATAL_ERROR "ZARN_USB_IDS: '${id}' is not VID:PID in four hex digits each")
  endif()
endforeach()
