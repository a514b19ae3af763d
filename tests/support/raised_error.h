// The text of the error a call raises, for tests that check what an error says.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/errors.h"

namespace jov {

// Calls f, which must raise; returns the raised JovError's text. A call that raises nothing
// fails the test and gives "(nothing raised)".
template <typename F>
std::string raised_text(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const JovError& error) {
        return error.text();
    }
    ADD_FAILURE() << "no JovError was raised";
    return "(nothing raised)";
}

}  // namespace jov
