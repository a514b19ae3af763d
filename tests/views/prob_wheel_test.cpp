// The probability wheel's arithmetic: rows read as sector borders, the rows it refuses, borders
// dragged, and the row written back, each against values worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "views/prob_wheel.h"

namespace jov {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(ProbabilityWheel, RowsBecomeSectorBorders) {
    struct Case {
        const char* what;
        std::vector<std::string> cells;
        std::vector<double> starts;
    } cases[] = {
        {"three empty cells: thirds", {"", "", ""}, {0, 2 * kPi / 3, 4 * kPi / 3}},
        {"an empty last cell takes the rest", {"0.5", ""}, {0, kPi}},
        {"plain numbers", {"0.25", "0.25", "0.5"}, {0, kPi / 2, kPi}},
        {"blanks around a number", {" 0.1 ", "0.9"}, {0, 0.2 * kPi}},
    };
    for (const Case& c : cases) {
        std::vector<double> starts;
        ASSERT_TRUE(wheel_sectors(c.cells, kWheelDefaultTolerance, starts)) << c.what;
        ASSERT_EQ(starts.size(), c.starts.size()) << c.what;
        for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 1e-12) << c.what << " " << i;
    }
    // A zero is a sliver: its borders stay apart.
    std::vector<double> starts;
    ASSERT_TRUE(wheel_sectors({"0", "1"}, kWheelDefaultTolerance, starts));
    EXPECT_GT(starts[1], starts[0]);
    EXPECT_NEAR(wheel_sweep(starts, 0), 2 * kPi * 1e-15, 1e-20);
    EXPECT_NEAR(wheel_sweep(starts, 1), 2 * kPi, 1e-12);
}

TEST(ProbabilityWheel, RowsThatAreNoPlainDistributionAreRefused) {
    const std::vector<std::vector<std::string>> refused = {
        {"0.5", "0.6"},            // sums to 1.1
        {"0.2", "0.2"},            // sums to 0.4
        {"\xFDnormal;0;1;", ""},   // a named distribution
        {"0.2*2", "0.6"},          // an expression
        {"-0.5", "1.5"},           // a negative value
        {"", "0.5"},               // the first empty, another not
        {"0.5", "", "0.5"},        // an empty cell before the last
        {"p", ""},                 // a name
        {"0.7", "0.7", ""},        // the empty last cell would be negative
    };
    for (const auto& row : refused) {
        std::vector<double> starts;
        EXPECT_FALSE(wheel_sectors(row, kWheelDefaultTolerance, starts)) << row[0] << " | " << row[1];
    }
}

TEST(ProbabilityWheel, WrittenBackRowsSumToOne) {
    std::vector<double> starts;
    ASSERT_TRUE(wheel_sectors({"", "", ""}, kWheelDefaultTolerance, starts));
    // Thirds: 0.333 and 0.333 with three digits, the last 1 - 0.666.
    EXPECT_EQ(wheel_texts(starts), (std::vector<std::string>{"0.333", "0.333", "0.334"}));
    ASSERT_TRUE(wheel_sectors({"0.5", ""}, kWheelDefaultTolerance, starts));
    EXPECT_EQ(wheel_texts(starts), (std::vector<std::string>{"0.5", "0.5"}));
    // Seventeenths: 1/17 = 0.0588235..., three digits 0.0588; the last 1 - 16 x 0.0588 = 0.0592,
    // written with 15 digits so that the written row sums to 1 in doubles.
    std::vector<std::string> cells(17, "");
    ASSERT_TRUE(wheel_sectors(cells, kWheelDefaultTolerance, starts));
    const std::vector<std::string> texts = wheel_texts(starts);
    double sum = 0;
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        EXPECT_EQ(texts[i], "0.0588");
        sum += std::stod(texts[i]);
    }
    EXPECT_NEAR(std::stod(texts.back()), 0.0592, 1e-12);
    EXPECT_LE(texts.back().size(), std::string("0.").size() + 15 + 1);
    EXPECT_NEAR(sum + std::stod(texts.back()), 1.0, 1e-15);
}

TEST(ProbabilityWheel, DraggedBordersStayBetweenTheirNeighbours) {
    std::vector<double> starts;
    ASSERT_TRUE(wheel_sectors({"0.25", "0.25", "0.5"}, kWheelDefaultTolerance, starts));
    // Border 1 (at pi/2) to pi/4: the first sector is now 1/8, the second 3/8.
    wheel_move_border(starts, 1, kPi / 4);
    EXPECT_EQ(wheel_texts(starts), (std::vector<std::string>{"0.125", "0.375", "0.5"}));
    // Past the next border (at pi): held a sliver before it.
    wheel_move_border(starts, 1, 1.4 * kPi);
    EXPECT_LT(starts[1], starts[2]);
    EXPECT_NEAR(starts[1], kPi, 1e-12);
    // Border 0 moves the wheel's start: to -pi/2 (3 pi / 2), the first sector grows by a quarter
    // turn taken from the last.
    ASSERT_TRUE(wheel_sectors({"0.25", "0.25", "0.5"}, kWheelDefaultTolerance, starts));
    wheel_move_border(starts, 0, 1.75 * kPi);
    EXPECT_EQ(wheel_texts(starts), (std::vector<std::string>{"0.375", "0.25", "0.375"}));
    // The nearest border to an angle, with the distance folded across zero.
    double distance = 0;
    ASSERT_TRUE(wheel_sectors({"0.25", "0.25", "0.5"}, kWheelDefaultTolerance, starts));
    EXPECT_EQ(wheel_nearest_border(starts, 1.9 * kPi, distance), 0u);
    EXPECT_NEAR(distance, 0.1 * kPi, 1e-12);
    EXPECT_EQ(wheel_nearest_border(starts, 0.6 * kPi, distance), 1u);
}

}  // namespace
}  // namespace jov
