// A program without a sequence statement gets its get/pay expression from the user: the text
// is compiled as the sequence ":get <expression>" into the compiled model.
#pragma once

#include <string>

namespace jov {

struct CompiledModel;

// Compiles the expression as the model's sequence and marks the get/pay as given by dialog. A
// compile error has been reported by the error path and leaves the model without a main
// sequence. True when the model has one afterwards.
bool compile_get_pay_expression(CompiledModel& model, const std::string& expression);

}  // namespace jov
