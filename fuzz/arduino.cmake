# arduino_fuzz: the serial link, the Arduino driver's link, channels and
# capture (no GTK: the port dialog lives in its own file, left out here) and
# the simulated board's model, compiled into the target.
target_sources(${tgt} PRIVATE
  ${PROJECT_SOURCE_DIR}/drivers/serial/clock.cpp
  ${PROJECT_SOURCE_DIR}/drivers/serial/custom_speed.cpp
  ${PROJECT_SOURCE_DIR}/drivers/serial/link.cpp
  ${PROJECT_SOURCE_DIR}/drivers/arduino/channels.cpp
  ${PROJECT_SOURCE_DIR}/drivers/arduino/capture.cpp
  ${PROJECT_SOURCE_DIR}/tools/boardsim/model.cpp)
target_include_directories(${tgt} PRIVATE
  ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/drivers/interface)
