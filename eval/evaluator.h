// The formula evaluator: turns a formula typed by the user into one
// single-precision number. It never fails: errors are only recorded in
// error_text(), and text the grammar cannot use is ignored or counts as 0.
#pragma once

#include <string>

namespace dravilo {

class Clock;

class Evaluator {
 public:
  // `clock` serves TSEC; nullptr means the system clock.
  explicit Evaluator(Clock* clock = nullptr);

  float evaluate_formula(const std::string& text);
  const std::string& error_text() const { return error_; }
  float evaluate_slot_formula(const std::string& formula, const std::string& name1,
                              const std::string& name2, const std::string& name3,
                              const std::string& name4, float value1, float value2, float value3,
                              float value4);
  float get_variable(const std::string& name);
  float set_variable(const std::string& name, float value);
  void clear_variables();
  float apply_operator(const std::string& name, float left, float right);

 private:
  Clock* clock_;
  std::string error_;
};

}  // namespace dravilo
