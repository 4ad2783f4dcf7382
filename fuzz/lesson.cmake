# lesson_fuzz: the lesson file reader sits on SQLite, in the store.
target_link_libraries(${tgt} PRIVATE dravilo_store)
