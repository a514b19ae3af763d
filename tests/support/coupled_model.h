// A coupled decision tree as a program for runs at any size: `events` chance events of `states`
// states each, every event's probabilities depending on the state of the one before, each event
// with a value of its states, and a payoff that combines every event's value (so that no two
// endpoints share their payoff and each one costs a little arithmetic).
#pragma once

#include <cstdio>
#include <string>

namespace jov::fixture {

inline std::string decimal(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

inline std::string coupled_model(int events, int states) {
    // The probabilities of an event: (s + 1) / T for s = 0 .. states-1, rotated by the state
    // of the event before; the last one is implied.
    const double total = states * (states + 1) / 2.0;
    const auto probabilities = [&](int rotation) {
        std::string text = "{";
        for (int s = 0; s + 1 < states; ++s) {
            if (s > 0) text += ", ";
            text += decimal(((s + rotation) % states + 1) / total);
        }
        return text + "}";
    };
    std::string program;
    for (int e = 1; e <= events; ++e) {
        program += "chance E" + std::to_string(e) + ".{";
        for (int s = 1; s <= states; ++s) program += (s > 1 ? ", s" : "s") + std::to_string(s);
        program += "}";
        if (e == 1) {
            program += " = " + probabilities(0) + ";\n";
        } else {
            program += " given E" + std::to_string(e - 1) + " = ";
            for (int j = 0; j < states; ++j) program += (j > 0 ? ", " : "") + probabilities(j);
            program += ";\n";
        }
        program += "value X" + std::to_string(e) + " given E" + std::to_string(e) + " = ";
        for (int s = 0; s < states; ++s)
            program += (s > 0 ? ", " : "") + decimal(1.5 + 0.37 * s + 0.113 * e);
        program += ";\n";
    }
    program += "value V = 0";
    for (int e = 1; e <= events; ++e) {
        const std::string x = "X" + std::to_string(e);
        const std::string next = "X" + std::to_string(e % events + 1);
        program += " + @ln(1 + " + x + " * " + next + ") * " + x;
    }
    program += ";\nsequence:\n";
    for (int e = 1; e <= events; ++e) program += "gamble on E" + std::to_string(e) + " then ";
    program += "get V\n";
    return program;
}

}  // namespace jov::fixture
