// The values of a compiled program that could be its final output: what the model get/pay
// dialog proposes for a program without a sequence.
#pragma once

#include <string>
#include <vector>

namespace jov {

struct CompiledModel;

// In the program's symbol order: values that no other symbol refers to, that are neither
// strings, aliases nor flagged 0x10, and whose names contain neither "Link_" nor "_Dummy".
std::vector<std::string> get_pay_candidates(const CompiledModel& model);

}  // namespace jov
