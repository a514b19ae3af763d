// Models for tests of the policy readers: the survey model (test for a signal before investing)
// and random decision trees (events taken in a fixed order, every path through all of them, the
// payoff a table over every event's state) with the model text that compiles them and a plain
// recursive rollback of the same tree.
#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace jov {

// Test (at a cost of 5) for a signal on the market before investing, or invest blind.
inline constexpr char kSurveyModel[] =
    "decision Test.{test, skip};\n"
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "chance Signal.{pos, neg} given Market = {0.8}, {0.3};\n"
    "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
    "sequence:\n"
    "decide to Test.test then pay 5 then gamble on Signal then decide on Invest then gamble "
    "on Market then get Payoff\n"
    "       to Test.skip then decide on Invest then gamble on Market then get Payoff\n";

inline std::string fixed(double v, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, v);
    return text;
}

// A decision tree over events taken in a fixed order, every path through all of them, the
// payoff a table over every event's state (first event slowest).
struct RandomModel {
    struct Ev {
        std::string name;
        bool decision;
        std::vector<std::string> states;
        std::vector<double> p;  // chance: the probability of each state
    };
    std::vector<Ev> events;
    std::vector<double> payoff;  // row-major over the events' states

    std::string Text() const {
        std::string t;
        for (const Ev& e : events) {
            t += e.decision ? "decision " : "chance ";
            t += e.name + ".{";
            for (std::size_t i = 0; i < e.states.size(); ++i) t += (i ? ", " : "") + e.states[i];
            t += "}";
            if (!e.decision) {
                t += " = {";
                for (std::size_t i = 0; i + 1 < e.p.size(); ++i) t += (i ? ", " : "") + fixed(e.p[i], 2);
                t += "}";
            }
            t += ";\n";
        }
        t += "value Payoff given ";
        for (std::size_t i = 0; i < events.size(); ++i) t += (i ? ", " : "") + events[i].name;
        t += " = ";
        for (std::size_t i = 0; i < payoff.size(); ++i) t += (i ? ", " : "") + fixed(payoff[i], 2);
        t += ";\nsequence:\n";
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Ev& e = events[i];
            if (i) t += " then ";
            t += e.decision ? "decide on " : "gamble on ";
            t += e.name;
        }
        t += " then get Payoff\n";
        return t;
    }

    // The value of the subtree below a path of states (a prefix of the event order).
    double Value(std::vector<int>& path) const {
        if (path.size() == events.size()) {
            std::size_t index = 0;
            for (std::size_t i = 0; i < events.size(); ++i)
                index = index * events[i].states.size() + static_cast<std::size_t>(path[i]);
            return payoff[index];
        }
        const Ev& e = events[path.size()];
        double best = 0.0;
        double sum = 0.0;
        for (std::size_t s = 0; s < e.states.size(); ++s) {
            path.push_back(static_cast<int>(s));
            const double v = Value(path);
            path.pop_back();
            if (e.decision) {
                if (s == 0 || v > best) best = v;
            } else {
                sum += e.p[s] * v;
            }
        }
        return e.decision ? best : sum;
    }
};

inline RandomModel random_model(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(2, 4), states(2, 3), coin(0, 1);
    std::uniform_int_distribution<int> cents(-10000, 10000), tenth(1, 8);
    RandomModel m;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        RandomModel::Ev e;
        e.decision = coin(rng) == 1;
        e.name = (e.decision ? "D" : "C") + std::to_string(i + 1);
        const int k = states(rng);
        for (int s = 0; s < k; ++s) e.states.push_back(std::string(1, static_cast<char>('a' + s)));
        if (!e.decision) {
            // Probabilities in tenths that sum to 1.
            double left = 1.0;
            for (int s = 0; s + 1 < k; ++s) {
                double q = tenth(rng) / 10.0;
                if (q > left - 0.1 * (k - 1 - s)) q = std::round((left - 0.1 * (k - 1 - s)) * 10) / 10;
                e.p.push_back(q);
                left -= q;
            }
            e.p.push_back(std::round(left * 100) / 100);
        }
        m.events.push_back(e);
    }
    std::size_t cells = 1;
    for (const auto& e : m.events) cells *= e.states.size();
    for (std::size_t c = 0; c < cells; ++c) m.payoff.push_back(cents(rng) / 100.0);
    return m;
}

}  // namespace jov
