#include "TimeStamp.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace {

// The process's time zone for one test, given as a POSIX TZ rule (no zone files needed).
class TimeZone {
public:
    explicit TimeZone(const char* rule) {
        if (const char* was = getenv("TZ")) {
            previous_ = was;
        }
        setenv("TZ", rule, 1);
        tzset();
    }
    ~TimeZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

struct StampRow {
    const char* name;
    const char* zone;
    std::chrono::milliseconds sinceEpoch;
    std::string stamp;
};

void PrintTo(const StampRow& row, std::ostream* os) {
    *os << row.name;
}

class IsoTimeStampTest : public testing::TestWithParam<StampRow> {};

TEST_P(IsoTimeStampTest, IsLocalTimeWithTheZonesOffset) {
    const TimeZone zone(GetParam().zone);
    EXPECT_EQ(quorvel::IsoTimeStamp(std::chrono::system_clock::time_point(GetParam().sinceEpoch)),
              GetParam().stamp);
}

using std::chrono::milliseconds;

INSTANTIATE_TEST_SUITE_P(
    Rows, IsoTimeStampTest,
    testing::Values(StampRow{"Utc", "UTC0", milliseconds(1700000000500),
                             "2023-11-14T22:13:20.500+00:00"},
                    StampRow{"EastOfUtc", "CET-1", milliseconds(1700000000500),
                             "2023-11-14T23:13:20.500+01:00"},
                    StampRow{"WestOfUtcByHalfHours", "NST+3:30", milliseconds(1700000000007),
                             "2023-11-14T18:43:20.007-03:30"},
                    StampRow{"MillisecondsBeforeTheNextSecond", "UTC0", milliseconds(999),
                             "1970-01-01T00:00:00.999+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
