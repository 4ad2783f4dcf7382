# arduino_fuzz: the Arduino driver's link and channels (no GTK: the port
# dialog lives in its own file, left out here) and the simulated board's
# protocol side, compiled into the target.
target_sources(${tgt} PRIVATE
  ${PROJECT_SOURCE_DIR}/drivers/arduino/link.cpp
  ${PROJECT_SOURCE_DIR}/drivers/arduino/channels.cpp
  ${PROJECT_SOURCE_DIR}/tools/boardsim/protocol.cpp)
target_include_directories(${tgt} PRIVATE
  ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/drivers/interface)
