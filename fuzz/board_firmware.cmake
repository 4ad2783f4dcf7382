# The firmware's parser is a header of the sketch folder.
target_include_directories(board_firmware_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/firmware/dravilo_board)
