/*
 * Turns a string of fuzz bytes into a bounded series of calls on one runtime object.
 * run_object_input wraps the bytes in a provider and hands them to a new Session, whose run() sets
 * up a runtime, creates the object and repeats step() until the bytes, the step limit or the work
 * budget run out. Costly steps pass through charge() first, while note() and fill_signal() decide
 * whether process() may still demand finite output. Choices are drawn from the provider in
 * sequence, so reordering the draws or changing their ranges gives saved inputs another meaning.
 */
#include "tests/fuzz/object_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace tamberlyn::fuzz {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Several neighbours straddle a limit: 2147483647 fits a 32-bit int and 2147483648 does not,
// 3.4e38 fits a float and 3.5e38 does not. 1e-40 is subnormal as a float, 1e-310 already as a
// double.
const double interesting_numbers[] = {0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      0.5,
                                      -0.5,
                                      0.999,
                                      1.0001,
                                      1.5,
                                      2.0,
                                      2.9,
                                      3.0,
                                      4.0,
                                      4.9,
                                      8.0,
                                      16.0,
                                      64.0,
                                      100.0,
                                      256.0,
                                      440.0,
                                      500.0,
                                      1000.0,
                                      2000.0,
                                      4000.0,
                                      8192.0,
                                      8193.0,
                                      16384.0,
                                      22050.0,
                                      65536.0,
                                      1e6,
                                      -1e6,
                                      1e9,
                                      3e9,
                                      -3e9,
                                      2147483647.0,
                                      2147483648.0,
                                      -2147483649.0,
                                      4294967296.0,
                                      1e30,
                                      -1e30,
                                      3.4e38,
                                      3.5e38,
                                      std::numeric_limits<double>::max(),
                                      -std::numeric_limits<double>::max(),
                                      1e-40,
                                      -1e-40,
                                      1e-310,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      infinity,
                                      -infinity};

// Steps one input may take after creating its object.
constexpr int max_steps = 48;

// All are positive and finite, but they run far outside audio use, and 44100.7 and 0.25 are not
// whole numbers.
const float sampling_rates[] = {44100.0f, 48000.0f, 22050.0f, 8000.0f, 96000.0f, 192000.0f,
                                44100.7f, 1.0f,     0.25f,    1e-30f,  3e9f,     3.4e38f};

// Vector sizes 1 to 256 for most byte values; from 240 on, 512 to 16384.
int fuzzed_vector_size(FuzzedDataProvider &input) {
    const auto choice = input.ConsumeIntegral<std::uint8_t>();
    // The result is a power of two in both branches: 239 gives 1 << 5 = 32, 240 gives 1 << 9 =
    // 512, and 245 gives 1 << 14 = 16384.
    return choice < 240 ? 1 << (choice % 9) : 1 << (9 + (choice - 240) % 6);
}

float fuzzed_sampling_rate(FuzzedDataProvider &input) {
    return sampling_rates[input.ConsumeIntegralInRange<std::size_t>(0, std::size(sampling_rates) - 1)];
}

// The shapes a run of vectors may feed an inlet.
enum class Shape { zero, constant, noise, sine, subnormal_noise, noise_with_specials, impulse, small_noise };

// Uniform noise in [-1, 1) from a linear congruential generator: cheap, so
// that the fuzzer's time goes into the objects.
class Noise {
public:
    // Any seed works, 0 included, because the generator adds a nonzero increment at each call.
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    float operator()() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state_ = state_ * 1664525u + 1013904223u;
        // Dropping the low byte discards the weakest bits of such a generator and leaves 24, which
        // a float holds exactly. Scaling by 2^-23 maps 0 to -1, 8388608 to 0 and 16777215 to just
        // under 1.
        return static_cast<float>(state_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }

private:
    std::uint32_t state_;
};

// Fills `samples` with one shape. With `stride` above 1 only every stride-th
// sample is written (the first of each vector, for control inlets); the rest
// stay 0. Returns false if a written sample is not finite or beyond ±1000.
bool fill_signal(FuzzedDataProvider &input, std::vector<float> &samples, std::size_t stride) {
    // The buffers still hold the previous run's samples, and strided or zero shapes do not
    // overwrite them all.
    std::fill(samples.begin(), samples.end(), 0.0f);
    const std::size_t length = samples.size();
    // The range must match the enumerators of Shape, whose order fixes which byte value selects
    // which shape.
    const auto shape = static_cast<Shape>(input.ConsumeIntegralInRange<int>(0, 7));
    // The seed is drawn even for shapes without noise, so the bytes that follow keep their place
    // when only the shape changes.
    Noise unit(input.ConsumeIntegral<std::uint32_t>());
    bool bounded = true;
    switch (shape) {
    case Shape::zero: break;
    case Shape::constant: {
        const auto value = static_cast<float>(fuzzed_number(input));
        // A NaN fails this comparison as well, so it counts as unbounded along with the
        // infinities.
        bounded = std::fabs(value) <= 1000.0f;
        for (std::size_t i = 0; i < length; i += stride) samples[i] = value;
        break;
    }
    case Shape::noise:
        for (std::size_t i = 0; i < length; i += stride) samples[i] = 1000.0f * unit();
        break;
    case Shape::sine: {
        // A rotating phasor instead of a sine call per sample.
        const double step = 6.283185307179586 * input.ConsumeFloatingPointInRange<double>(0.0, 0.5) * stride;
        const double amplitude = input.ConsumeFloatingPointInRange<double>(0.0, 1000.0);
        // The step already includes the stride, so the frequency per sample is the same for
        // control inlets: 0.01 turns per sample at stride 64 advances 0.64 turns between written
        // samples.
        const double c = std::cos(step), s = std::sin(step);
        double re = amplitude, im = 0.0;
        for (std::size_t i = 0; i < length; i += stride) {
            samples[i] = static_cast<float>(im);
            // Both new components need the old `re`, so it is replaced only after `im` has been
            // computed.
            const double next = re * c - im * s;
            im = re * s + im * c;
            re = next;
        }
        break;
    }
    case Shape::subnormal_noise:
        // The smallest normal float is about 1.18e-38, so every product here is subnormal or zero.
        for (std::size_t i = 0; i < length; i += stride) samples[i] = 1e-39f * unit();
        break;
    case Shape::noise_with_specials: {
        for (std::size_t i = 0; i < length; i += stride) samples[i] = unit();
        const auto specials = input.ConsumeIntegralInRange<int>(1, 4);
        // Rounds up to the number of samples actually written: length 128 with stride 64 gives 2
        // slots, at 0 and 64. Specials land only on those.
        const std::size_t slots = (length + stride - 1) / stride;
        for (int i = 0; i < specials && slots > 0; ++i) {
            const auto value = static_cast<float>(fuzzed_number(input));
            // A large value still counts when a later special overwrites its slot, which at worst
            // skips the output check for this instance.
            bounded = bounded && std::fabs(value) <= 1000.0f;
            samples[stride * input.ConsumeIntegralInRange<std::size_t>(0, slots - 1)] = value;
        }
        break;
    }
    case Shape::impulse:
        if (length > 0) samples[0] = 1000.0f;
        break;
    case Shape::small_noise:
        for (std::size_t i = 0; i < length; i += stride) samples[i] = unit();
        break;
    }
    return bounded;
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

// Discards console lines: a long input must not pile them up.
class NullConsole final : public ConsoleSink {
public:
    void write(LineKind, std::string_view) override {}
};

// Options of every input's runtime; finding the plug-in folder once keeps a
// new runtime cheap.
RuntimeOptions fuzz_options(bool in_place) {
    static const auto search_path = default_search_path();
    RuntimeOptions options;
    options.search_path = search_path;
    options.in_place = in_place;
    options.console = std::make_shared<NullConsole>();
    return options;
}

// Signal buffers reused from input to input.
struct Buffers {
    // Indexed by position in signal_inlets_, not by inlet number: with inlets 0 and 2 routed,
    // inputs[1] feeds inlet 2.
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
};

// Plays one input from start to end. It keeps references, so the object, provider and buffers must
// outlive it, and it serves a single run() because the work budget is never refilled.
class Session {
public:
    Session(const FuzzedObject &object, FuzzedDataProvider &input, Buffers &buffers)
        : object_(object), input_(input), buffers_(buffers) {}

    int run() {
        large_ = input_.ConsumeIntegralInRange<int>(0, 31) == 0;
        const float rate = fuzzed_sampling_rate(input_);
        const int size = fuzzed_vector_size(input_);
        runtime_ = std::make_unique<Runtime>(fuzz_options(input_.ConsumeBool()));
        runtime_->set_sampling_rate(rate);
        runtime_->set_vector_size(size);
        // A refused creation is an ordinary outcome, not a finding, so the input simply ends.
        if (!create()) return 0;
        // Once the bytes are gone the provider returns the lowest value of each integral range, so
        // going on would only repeat the same kind of step.
        for (int steps = 0; steps < max_steps && input_.remaining_bytes() > 0 && work_left_ > 0; ++steps)
            step();
        return 0;
    }

private:
    bool create() {
        std::vector<Value> arguments;
        const int count = input_.ConsumeIntegralInRange<int>(0, object_.creation_arguments);
        for (int i = 0; i < count; ++i) arguments.push_back(number_value(fuzzed_number(input_)));
        // The cost is charged before the runtime allocates anything, so an oversized request is
        // dropped without being tried.
        if (object_.creation_work &&
            !charge(object_.creation_work(arguments, runtime_->sampling_rate(), runtime_->vector_size())))
            return false;
        try {
            id_ = runtime_->create(object_.class_name, arguments);
        } catch (const RuntimeError &) {
            return false;
        }
        // This also runs after a destroy, so what the previous instance received must be forgotten
        // before the new arguments are noted.
        tainted_ = false;
        for (const Value &argument : arguments) note(argument);
        signal_inlets_.clear();
        // Inlet 0 always gets a signal and draws no byte for it; the others are routed by choice.
        for (int inlet = 0; inlet < runtime_->inlet_count(id_); ++inlet)
            if (inlet == 0 || input_.ConsumeBool()) {
                // The size before the push is the new channel's index, so routing must come first.
                // process() passes its buffers in this same order.
                runtime_->route_input(static_cast<int>(signal_inlets_.size()), id_, inlet);
                signal_inlets_.push_back(inlet);
            }
        for (int outlet = 0; outlet < runtime_->outlet_count(id_); ++outlet)
            runtime_->route_output(id_, outlet, outlet);
        return true;
    }

    // An integral value in the 32-bit range goes as an int now and then, as a patch would type it.
    Value number_value(double number) {
        // Infinities pass the first test but fail the second, and NaN fails the first. So 64.0 may
        // go as an int, while 2.9 stays a double.
        if (number == std::trunc(number) && std::fabs(number) < 2147483647.0 && input_.ConsumeBool())
            return static_cast<std::int32_t>(number);
        return number;
    }

    void note(const Value &value) {
        // Only non-finite values taint: a setting of 1e30 leaves the flag alone, and the output
        // must still be finite.
        if (const auto *number = std::get_if<double>(&value); number && !std::isfinite(*number))
            tainted_ = true;
    }

    void send(const Message &message) {
        // Noted before sending, so a message counts even if the object ignores it.
        for (const Value &argument : message.arguments) note(argument);
        runtime_->send(id_, message);
    }

    // Twelve equally likely choices: named messages and numbers take two each, and running vectors
    // takes the remaining three through the default.
    void step() {
        switch (input_.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
        case 1: named_message(); break;
        case 2:
        case 3: {
            // The range reaches one below the first inlet and one past the last, to try numbers
            // for inlets that do not exist.
            const int inlet = input_.ConsumeIntegralInRange<int>(-1, runtime_->inlet_count(id_));
            const double number = fuzzed_number(input_);
            // The bound keeps the cast defined, NaN included, since it fails the comparison.
            // Fractions are cut off here, so 2.9 can arrive as the int 2.
            if (input_.ConsumeBool() && std::fabs(number) < 2147483648.0)
                send(Message::number_int(inlet, static_cast<std::int32_t>(number)));
            else
                send(Message::number_float(inlet, number));
            break;
        }
        case 4: send(Message::bang(input_.ConsumeIntegralInRange<int>(0, runtime_->inlet_count(id_)))); break;
        case 5: {
            const int kind = input_.ConsumeIntegralInRange<int>(-1, 3);
            const int index = input_.ConsumeIntegralInRange<int>(-2, 6);
            // The text must be strictly shorter than the capacity; equal length already fails.
            if (runtime_->assist(id_, kind, index).size() >= ASSIST_TEXT_CAPACITY)
                fail("assist text too long");
            break;
        }
        case 6: resize(); break;
        case 7: runtime_->set_disabled(id_, input_.ConsumeBool()); break;
        case 8:
            runtime_->destroy(id_);
            // Without a new instance id_ no longer names a live object, so the budget is zeroed to
            // stop the loop in run() before another step uses it.
            if (!create()) work_left_ = 0;
            break;
        default: process(); break;
        }
    }

    void named_message() {
        // With no messages, size() - 1 below would wrap round to a huge index.
        if (object_.messages.empty()) return;
        const FuzzedMessage &chosen =
            object_.messages[input_.ConsumeIntegralInRange<std::size_t>(0, object_.messages.size() - 1)];
        Message message = Message::named(chosen.selector);
        // One time in eight the number is left out, so the object also sees its message without
        // the argument.
        if (chosen.numbers > 0 && input_.ConsumeIntegralInRange<int>(0, 7) != 0)
            message.arguments.push_back(number_value(fuzzed_number(input_)));
        // Now and then one the runtime must refuse: a word, or one number too many.
        switch (input_.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: message.arguments.push_back(std::string("word")); break;
        case 1: message.arguments.push_back(1.0); break;
        default: break;
        }
        // The estimate needs the finished message, since its arguments can set the size asked for.
        // If the cost does not fit, the message is dropped and the input goes on.
        if (object_.resize_work &&
            !charge(object_.resize_work(runtime_->record(id_),
                                        {runtime_->sampling_rate(), runtime_->vector_size(), &message})))
            return;
        send(message);
    }

    void resize() {
        float rate = runtime_->sampling_rate();
        int size = runtime_->vector_size();
        if (input_.ConsumeBool())
            rate = fuzzed_sampling_rate(input_);
        else
            size = fuzzed_vector_size(input_);
        // The cost is asked for the new pair while the record still describes the old sizes, so
        // this has to precede the setters.
        if (object_.resize_work && !charge(object_.resize_work(runtime_->record(id_), {rate, size, nullptr})))
            return;
        runtime_->set_sampling_rate(rate);
        runtime_->set_vector_size(size);
        // Starting comes after both setters, so a first start already sees the new values.
        if (!runtime_->started()) runtime_->start();
    }

    // Charges a step's work to the input. In an input that may take a large
    // step, work beyond what is left may draw on large_step_budget; that step
    // is the input's last. False: the step costs more (or asks for more
    // memory than the fuzzer allows) and is left out.
    bool charge(double work) {
        // From a budget of 60000, work of 50000 leaves 10000. A refusal changes nothing, so
        // cheaper steps can still follow.
        if (work <= work_left_) {
            work_left_ -= work;
            return true;
        }
        // Infinite work fails this test too, so a request marked as too large for memory is
        // refused even here.
        if (large_ && work <= work_left_ + large_step_budget) {
            work_left_ = 0;
            return true;
        }
        return false;
    }

    // Runs vectors within the input's budget; a run that does not fit runs one
    // vector as the input's last step, if that fits.
    void process() {
        const int size = runtime_->vector_size();
        long vectors = input_.ConsumeIntegralInRange<long>(1, 16);
        // The object's work, and the engine's: a vector's fixed cost, its signals and the output check.
        const double per_vector =
            object_.work_per_vector(runtime_->record(id_), size) + 64.0 +
            static_cast<double>(size) *
                static_cast<double>(signal_inlets_.size() + runtime_->outlet_count(id_));
        // With object work equal to the size, two signal inlets and one outlet, a vector of 64
        // costs 64 + 64 + 192 = 320, so 16 cost 5120. At 16384 one vector costs 65600, above the
        // default budget of 60000.
        if (vectors * per_vector > work_left_) vectors = 1;
        if (!charge(vectors * per_vector)) {
            // Unlike a refused message or resize, a run that does not fit even as one vector ends
            // the input.
            work_left_ = 0;
            return;
        }
        const std::size_t length = static_cast<std::size_t>(vectors) * static_cast<std::size_t>(size);
        buffers_.inputs.resize(signal_inlets_.size());
        for (std::size_t i = 0; i < signal_inlets_.size(); ++i) {
            const bool control = std::find(object_.control_inlets.begin(), object_.control_inlets.end(),
                                           signal_inlets_[i]) != object_.control_inlets.end();
            // Has to happen before the pointers are collected below, since growing a vector can
            // move its samples.
            buffers_.inputs[i].resize(length);
            // For a control inlet the stride is the vector size, so one sample per vector is
            // written. An unbounded signal taints the instance until it is created anew.
            if (!fill_signal(input_, buffers_.inputs[i], control ? static_cast<std::size_t>(size) : 1))
                tainted_ = true;
        }
        buffers_.outputs.resize(static_cast<std::size_t>(runtime_->outlet_count(id_)));
        // Cleared on each run, so the check below cannot read samples left by an earlier one.
        for (auto &channel : buffers_.outputs) channel.assign(length, 0.0f);
        std::vector<const float *> in;
        for (const auto &channel : buffers_.inputs) in.push_back(channel.data());
        std::vector<float *> out;
        for (auto &channel : buffers_.outputs) out.push_back(channel.data());
        runtime_->process(in, out, vectors);
        // The run itself still happens with tainted input, leaving bad memory accesses to the
        // sanitizers; only the demand for finite output is dropped.
        if (tainted_) return;
        for (std::size_t outlet = 0; outlet < buffers_.outputs.size(); ++outlet)
            for (std::size_t i = 0; i < length; ++i)
                if (!std::isfinite(buffers_.outputs[outlet][i]))
                    fail(object_.class_name + ": outlet " + std::to_string(outlet) + " sample " +
                         std::to_string(i) + " is " + std::to_string(buffers_.outputs[outlet][i]) +
                         " for finite input and settings");
    }

    const FuzzedObject &object_;
    FuzzedDataProvider &input_;
    Buffers &buffers_;
    std::unique_ptr<Runtime> runtime_;
    InstanceId id_ = -1;
    std::vector<int> signal_inlets_;
    bool large_ = false;    // the input may take one step beyond its budget
    bool tainted_ = false;  // the instance has received a non-finite number or an unbounded sample
    // The initializer reads object_, which must stay declared above it because members are
    // initialized in declaration order.
    double work_left_ = object_.work_budget;  // samples of work this input may still cost
};

}  // namespace

// A symbol and a real 0 give the same result, so callers that must tell them apart have to look at
// the value itself.
double number_of(const Value &value) {
    if (const auto *i = std::get_if<std::int32_t>(&value)) return *i;
    if (const auto *d = std::get_if<double>(&value)) return *d;
    return 0;
}

double fuzzed_number(FuzzedDataProvider &input) {
    // The provider's unrestricted double lies between the lowest and highest finite values, so NaN
    // and the infinities come only from the table.
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) return input.ConsumeFloatingPoint<double>();
    return interesting_numbers[input.ConsumeIntegralInRange<std::size_t>(0,
                                                                         std::size(interesting_numbers) - 1)];
}

int run_object_input(const FuzzedObject &object, const std::uint8_t *data, std::size_t size) {
    // Static so that the allocated capacity carries over between inputs, which also means that
    // only one input may run at a time in a process.
    static Buffers buffers;
    FuzzedDataProvider input(data, size);
    // The temporary Session is destroyed with its runtime at the end of this statement, so no
    // object survives into the next input.
    return Session(object, input, buffers).run();
}

}  // namespace tamberlyn::fuzz
