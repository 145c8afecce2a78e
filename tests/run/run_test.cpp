#include <gtest/gtest.h>

#include "run/run.h"

TEST(ElapsedSeconds, SecondsAndMicrosecondsAreDifferencedSeparately) {
    struct Case {
        long startSec, startUsec, endSec, endUsec;
        float expected;
    };
    const Case cases[] = {
        {1, 900000, 2, 100000, static_cast<float>(1.0 + -800000.0 * 1e-6)},
        {0, 0, 0, 0, 0.0f},
        {3, 250000, 5, 500000, static_cast<float>(2.0 + 250000.0 * 1e-6)},
    };
    for (const Case& c : cases) EXPECT_EQ(elapsedSeconds(c.startSec, c.startUsec, c.endSec, c.endUsec), c.expected);
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(elapsedSeconds(1, 900000, 2, 100000)));
    EXPECT_STREQ(text, "0.200000");
}
