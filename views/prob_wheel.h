// The probability wheel's arithmetic: a row of a discrete chance node's probabilities as the
// sectors of a pie (each sector's first border as an angle, counter-clockwise from the positive
// x axis), and the row written back from the borders after the analyst dragged them.
#pragma once

#include <string>
#include <vector>

namespace jov {

inline constexpr double kWheelTwoPi = 6.283185307179586;
// The largest start a last sector may have, just below 2 pi.
inline constexpr double kWheelLastStart = 6.283185307179585;
// A zero probability is a sliver so that its two borders stay apart.
inline constexpr double kWheelSliver = 1e-15;
// How near (radians) to a border the pointer grabs it: 3 pi / 100.
inline constexpr double kWheelGrab = 0.09424777960769379;
// How far a row's sum may lie from 1.
inline constexpr double kWheelDefaultTolerance = 1e-3;

inline constexpr char kWheelRefused[] =
    "The wheel can only be used on a discrete distribution with constant probabilities";

// The borders of the row's sectors: starts[i] is 2 pi times the sum of the probabilities
// before sector i. An empty first cell makes every sector 1/n (all cells must then be empty);
// an empty last cell stands for what the others leave. False when the row is no plain
// discrete distribution (a named distribution, an expression, a negative value, an empty cell
// before the last, a sum away from 1 by more than the tolerance).
bool wheel_sectors(const std::vector<std::string>& cells, double tolerance, std::vector<double>& starts);

// The sweep of sector i (up to the next border, the last one up to 2 pi).
double wheel_sweep(const std::vector<double>& starts, std::size_t i);

// The row's texts from the borders: each but the last with 3 significant digits, the last with
// 15 so that the row sums to 1 after the others' rounding.
std::vector<std::string> wheel_texts(const std::vector<double>& starts);

// Moves border i to the angle, kept at least a sliver away from its neighbours (angles taken
// modulo 2 pi).
void wheel_move_border(std::vector<double>& starts, std::size_t i, double angle);

// The border nearest to the angle (distance folded into 0 .. pi), and that distance.
std::size_t wheel_nearest_border(const std::vector<double>& starts, double angle, double& distance);

}  // namespace jov
