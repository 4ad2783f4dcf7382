// What a store operation could not do: a code and the details that are no
// words of a language (a file name, a number, the system's, SQLite's or the
// workbook library's own reason). The program writes the sentence from its
// interface-text table (app/messages.h), so that a language file translates
// it; this library has no sentences of its own.
#pragma once

#include <cstdint>
#include <string>

namespace dravilo {

struct StoreError {
  enum Code {
    none,
    lesson_not_prepared,  // reason
    lesson_not_saved,     // name (the file's), reason
    lesson_not_read,      // name
    not_a_lesson,         // name
    lesson_damaged,       // name
    lesson_too_new,       // name, number: the file's format
    workbook_not_saved,   // name, reason
    journal_unavailable,  // name: the database's path, reason
    journal_recovered,    // number: the recovered run's start, Unix milliseconds
    journal_failing,      // reason: a commit failed, the points wait in memory
    journal_working_again,  // number: the points dropped meanwhile (0 for none)
    journal_separate,     // name: this session's own journal file
  };
  // Why, for the codes that have a reason.
  enum Reason {
    other,            // detail: the system's, SQLite's or the library's text
    disk_full,
    read_only,        // a folder in read-only mode or out of reach
    damaged,          // a damaged file, or another program's database
    busy,             // another program holds the journal
    write_error,      // detail: SQLite's text
    no_data_folder,   // neither XDG_DATA_HOME nor HOME
    foreign_file,     // another program's file
    out_of_memory,
    too_many_points,  // more points than a sheet has rows
    folder_is_link,   // the journal's folder is a symbolic link
    folder_of_other_user,  // the journal's folder belongs to another user
    not_regular_file,  // detail: the path of a link, a folder or a device
  };

  Code code = none;
  Reason reason = other;
  std::string name;
  std::string detail;
  int64_t number = 0;
};

// A reason alone, for the functions that add the code and the name.
inline StoreError store_reason(StoreError::Reason reason, const std::string& detail = {}) {
  StoreError e;
  e.reason = reason;
  e.detail = detail;
  return e;
}

}  // namespace dravilo
