# class_message_fuzz: the class mode's decoder and the teacher's board,
# compiled in (plain C++ with the JSON library's header).
target_sources(${tgt} PRIVATE ${PROJECT_SOURCE_DIR}/class/message.cpp
                              ${PROJECT_SOURCE_DIR}/class/board.cpp)
target_include_directories(${tgt} PRIVATE ${PROJECT_SOURCE_DIR})
