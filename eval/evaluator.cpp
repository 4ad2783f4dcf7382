// Placeholder until the evaluator lands: every formula gives 0.
#include "eval/evaluator.h"

namespace dravilo {
Evaluator::Evaluator(Clock* clock) : clock_(clock) {}
float Evaluator::evaluate_formula(const std::string&) { return 0.0f; }
float Evaluator::evaluate_slot_formula(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, float, float, float,
                                       float) { return 0.0f; }
float Evaluator::get_variable(const std::string&) { return 0.0f; }
float Evaluator::set_variable(const std::string&, float v) { return v; }
void Evaluator::clear_variables() {}
float Evaluator::apply_operator(const std::string&, float, float) { return 0.0f; }
}  // namespace dravilo
