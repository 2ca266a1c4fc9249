// Timed messages: due by an integer sample clock, exactly at any length, and
// delivered in time order with equal times in the order given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/runtime/schedule.h"

namespace tamberlyn {
namespace {

struct SampleCase {
    double seconds;
    double rate;
    std::int64_t sample;
};

void PrintTo(const SampleCase &c, std::ostream *out) { *out << c.seconds << " s at " << c.rate << " Hz"; }

class FirstSampleAt : public ::testing::TestWithParam<SampleCase> {};

TEST_P(FirstSampleAt, IsTheFirstWholeSampleAtOrAfterTheTime) {
    EXPECT_EQ(first_sample_at(GetParam().seconds, GetParam().rate), GetParam().sample);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSampleAt,
    ::testing::Values(SampleCase{0.0, 44100, 0}, SampleCase{320, 44100, 14112000},
                      SampleCase{1600, 44100, 70560000}, SampleCase{320, 48000, 15360000},
                      SampleCase{3200, 48000, 153600000}, SampleCase{36000, 192000, 6912000000},
                      SampleCase{0.1, 44100, 4410},           // decimal times land on the sample they name
                      SampleCase{0.3, 10, 3},                 // 0.3 × 10 is 3.0000000000000004 in double
                      SampleCase{123.456, 44100, 5444410},    // 5444409.6
                      SampleCase{0.5 / 44100, 44100, 1},      // half a sample in: the next one
                      SampleCase{1e300, 44100, INT64_MAX}));  // never

// A class without signals whose "stamp N" records N and the runtime's
// sample clock when it arrives.
struct Stamp {
    double number;
    std::int64_t sample;
};
Runtime *stamping_runtime = nullptr;
std::vector<Stamp> stamps;
HostClass *stamp_class = nullptr;

struct StampObject {
    SignalObjectHeader header;
};

void *stamp_new() { return newobject(stamp_class); }
void stamp_stamp(StampObject *, double number) {
    stamps.push_back({number, stamping_runtime->samples_since_change()});
}
int stamp_main() {
    setup(&stamp_class, reinterpret_cast<Method>(stamp_new), nullptr, sizeof(StampObject), nullptr, ARG_END);
    addmess(reinterpret_cast<Method>(stamp_stamp), "stamp", ARG_NUMBER, ARG_END);
    return 0;
}

class Timing : public ::testing::Test {
protected:
    Timing() { register_builtin_class("stamp~", stamp_main); }
    ~Timing() override { stamping_runtime = nullptr; }
    void make(float rate, int vector_size) {
        runtime = std::make_unique<Runtime>(
            RuntimeOptions{.sampling_rate = rate, .vector_size = vector_size, .console = console});
        stamping_runtime = runtime.get();
        stamps.clear();
        id = runtime->create("stamp~");
    }
    void run(long vectors) { runtime->process({}, {}, vectors); }

    std::shared_ptr<CapturedConsole> console = std::make_shared<CapturedConsole>();
    std::unique_ptr<Runtime> runtime;
    InstanceId id = -1;
};

TEST_F(Timing, MessagesLandOnTheirVectorAfterHoursOfAudio) {
    // At 44.1 kHz a vector of 16384 lasts 0.3715... s; 163.84 s is 441 vectors exactly.
    struct Case {
        double time;
        std::int64_t vector;  // first vector starting at or after the time
    };
    const Case cases[] = {{163.84, 441}, {3604.48, 9702}, {3604.4801, 9703}, {36000.0, 96900}};
    make(44100.0f, 16384);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        runtime->schedule(cases[i].time, id, Message::named("stamp", {static_cast<double>(i)}));
    run(96901);
    ASSERT_EQ(stamps.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].time);
        EXPECT_EQ(stamps[i].number, static_cast<double>(i));
        EXPECT_EQ(stamps[i].sample, cases[i].vector * 16384);
    }
}

TEST_F(Timing, TheClockStartsAgainWhenTheRateOrVectorSizeChanges) {
    make(1000.0f, 16);
    runtime->schedule(0.2, id, Message::named("stamp", {1.0}));
    runtime->schedule(0.3, id, Message::named("stamp", {2.0}));
    run(10);  // 0.16 s
    runtime->set_sampling_rate(2000.0f);
    EXPECT_EQ(runtime->samples_since_change(), 0);
    EXPECT_DOUBLE_EQ(runtime->time(), 0.16);
    run(6);                        // 0.2 s is 80 samples on at 2 kHz: the sixth vector
    runtime->set_vector_size(32);  // at 0.208 s; 0.3 s is 184 samples on: the vector starting at 192
    run(7);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0].sample, 80);
    EXPECT_EQ(stamps[1].sample, 192);
}

TEST_F(Timing, MessagesGivenInAnyOrderArriveByTimeAndEqualTimesInTheOrderGiven) {
    make(1000.0f, 8);
    const double times[] = {0.02, 0.01, 0.02, 0.0, 0.01, 0.015};
    for (std::size_t i = 0; i < std::size(times); ++i)
        runtime->schedule(times[i], id, Message::named("stamp", {static_cast<double>(i)}));
    run(2);
    // Given while running: sorted among those still waiting, after the equal ones.
    runtime->schedule(0.01, id, Message::named("stamp", {6.0}));
    runtime->schedule(0.0, id, Message::named("stamp", {7.0}));
    run(2);
    std::vector<double> order;
    for (const auto &stamp : stamps) order.push_back(stamp.number);
    EXPECT_EQ(order, (std::vector<double>{3, 7, 1, 4, 6, 5, 0, 2}));
}

TEST_F(Timing, MessagesAreResolvedWhenScheduledAndDroppedWithTheirInstance) {
    make(1000.0f, 8);
    EXPECT_THROW(runtime->schedule(0.0, id, Message::named("nothing")), RuntimeError);
    EXPECT_THROW(runtime->schedule(std::nan(""), id, Message::named("stamp", {1.0})), RuntimeError);
    runtime->schedule(0.0, id, Message::named("stamp", {1.0}));
    runtime->destroy(id);
    run(1);
    EXPECT_TRUE(stamps.empty());
}

TEST(MessageSchedule, SortsOnceAndMergesLaterMessagesStably) {
    MessageSchedule schedule;
    EXPECT_EQ(schedule.next(), nullptr);
    for (int i = 0; i < 4; ++i) schedule.add({static_cast<double>(i % 2), i, {}});  // 0 1 0 1
    ASSERT_NE(schedule.next(), nullptr);
    EXPECT_EQ(schedule.next()->id, 0);
    schedule.pop();
    schedule.add({0.0, 4, {}});
    schedule.add({1.0, 5, {}});
    std::vector<InstanceId> order;
    for (const TimedMessage *next; (next = schedule.next()) != nullptr; schedule.pop())
        order.push_back(next->id);
    EXPECT_EQ(order, (std::vector<InstanceId>{2, 4, 1, 3, 5}));
}

}  // namespace
}  // namespace tamberlyn
