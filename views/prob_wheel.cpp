/*
 * Converts a row of probability texts to border angles and back. wheel_sectors fills the starts
 * vector that the other functions work on: wheel_nearest_border picks a border, wheel_move_border
 * shifts it in place and wheel_texts turns the result into cell texts. The sectors wrap round, so
 * the last one ends a full turn after the first border, which need not stay at 0 once it has been
 * moved.
 */
#include "views/prob_wheel.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace jov {

namespace {

// A text that is exactly one unsigned number (blanks around it allowed).
bool plain_number(const std::string& text, double& value) {
    std::size_t a = text.find_first_not_of(" \t");
    std::size_t b = text.find_last_not_of(" \t");
    if (a == std::string::npos) return false;
    const char* first = text.data() + a;
    const char* last = text.data() + b + 1;
    if (*first == '-' || *first == '+') return false;
    // from_chars also reads "inf" and "nan", hence the isfinite test; end must reach last so that
    // "0.5x" is refused.
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && std::isfinite(value);
}

// fmod keeps the sign of its argument, so a negative remainder needs a turn added: -pi/2 becomes 3
// pi/2.
double fold(double a) {
    a = std::fmod(a, kWheelTwoPi);
    return a < 0 ? a + kWheelTwoPi : a;
}

}  // namespace

bool wheel_sectors(const std::vector<std::string>& cells, double tolerance, std::vector<double>& starts) {
    starts.clear();
    const std::size_t n = cells.size();
    if (n == 0) return false;
    if (cells.front().empty()) {
        for (const std::string& c : cells)
            if (!c.empty()) return false;
        for (std::size_t i = 0; i < n; ++i) starts.push_back(kWheelTwoPi * static_cast<double>(i) / static_cast<double>(n));
        return true;
    }
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& text = cells[i];
        double v = 0.0;
        if (!text.empty() && static_cast<unsigned char>(text.front()) >= 0x80) return false;
        if (text.empty()) {
            if (i + 1 != n) return false;
            // The cells 0.2, 0.5 and an empty one give 0.3 here, and starts of 0, 0.4 pi and 1.4
            // pi.
            v = 1.0 - s;
            if (v < 0) return false;
        } else if (!plain_number(text, v)) {
            return false;
        }
        if (v == 0.0) v = kWheelSliver;
        starts.push_back(kWheelTwoPi * s);
        s += v;
    }
    if (std::fabs(s - 1.0) > tolerance) {
        starts.clear();
        return false;
    }
    // A last probability of 0 would otherwise start at 2 pi, the same direction as the first
    // border at 0.
    if (starts.back() > kWheelLastStart) starts.back() = kWheelLastStart;
    return true;
}

double wheel_sweep(const std::vector<double>& starts, std::size_t i) {
    const double next = i + 1 < starts.size() ? starts[i + 1] : kWheelTwoPi + starts.front();
    double d = next - starts[i];
    if (d < 0) d += kWheelTwoPi;
    return d;
}

std::vector<std::string> wheel_texts(const std::vector<double>& starts) {
    std::vector<std::string> out;
    double t = 0.0;
    char buffer[64];
    for (std::size_t i = 0; i < starts.size(); ++i) {
        double p;
        int precision;
        if (i + 1 < starts.size()) {
            double d = starts[i + 1] - starts[i];
            if (d < 0) d += kWheelTwoPi;
            p = d / kWheelTwoPi;
            precision = 3;
        } else {
            // Subtracting the printed values rather than the exact ones makes the texts add up:
            // three equal sectors give 0.333, 0.333 and 0.334.
            p = std::max(1.0 - t, 0.0);
            precision = 15;
        }
        std::snprintf(buffer, sizeof buffer, "%.*lg", precision, p);
        out.emplace_back(buffer);
        t += std::strtod(buffer, nullptr);
    }
    return out;
}

void wheel_move_border(std::vector<double>& starts, std::size_t i, double angle) {
    const std::size_t n = starts.size();
    if (i >= n || n < 2) return;
    const double prev = i > 0 ? starts[i - 1] : starts.back() - kWheelTwoPi;
    const double next = i + 1 < n ? starts[i + 1] : starts.front() + kWheelTwoPi;
    // Places the angle in the turn that begins at prev, so one comparison with next shows whether
    // it fits. With prev 0 and next pi, 5 pi/4 is pi/4 past next and 3 pi/4 from prev, so it stops
    // just below next; 7 pi/4 stops just above prev.
    double a = prev + fold(angle - prev);
    if (a > next - kWheelSliver) {
        // Past the next border: nearer to which end of the sector's room?
        const double over = a - next, under = prev + kWheelTwoPi - a;
        a = over < under ? next - kWheelSliver : prev + kWheelSliver;
    }
    if (a < prev + kWheelSliver) a = prev + kWheelSliver;
    starts[i] = a;
}

std::size_t wheel_nearest_border(const std::vector<double>& starts, double angle, double& distance) {
    std::size_t best = 0;
    distance = 10.0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Angles 0.1 and 6.2 differ by 6.1, which the next line folds to about 0.18, the short way
        // across 0.
        double d = std::fabs(fold(angle) - fold(starts[i]));
        if (d > kWheelTwoPi / 2) d = kWheelTwoPi - d;
        if (d < distance) {
            distance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace jov
