/* The host contract (host/object_api.h, host/audio_api.h) in an LV2 plug-in.
 *
 * Each object is built from its unchanged sources into its own binary in
 * tamberlyn.lv2/ (nimbrel.so, quellory.so, trembalk.so): the object's files,
 * its entry (`main` and `object_description`), contract.cpp and plugin.cpp,
 * linked together in a plain link, so that the object's calls of `setup`,
 * `post`, `dsp_add` and the rest bind to contract.cpp's definitions at link
 * time (linked as "tamberlyn_<name>", host/object_api.h). Everything is
 * compiled with hidden visibility and a version script leaves
 * `lv2_descriptor` the one export, so that neither the entry's `main` nor the
 * contract's names meet a host's or another plug-in's. The Pd adapter is
 * built the same way.
 *
 *   contract.cpp  the contract's functions: the class's registration, the
 *                 argument rules, limits and texts are the runtime's own
 *                 (host/runtime/class_info.h, contract_checks.h,
 *                 dispatch.h); it keeps what is LV2's: the instance whose
 *                 routine a thread runs, the chain "dsp" adds, the lock
 *                 around loading and creation.
 *   plugin.cpp    the LV2 side: ports, the fixed vector, controls, worker,
 *                 state; it reaches the object only through Object below.
 *
 * Threads. Creation, "dsp" and the rebuilding messages run in LV2's
 * instantiation class or in the worker; perform routines and the other
 * messages in `run`. Object never allocates, locks or waits in perform(),
 * deliver() or the console calls a handler makes there. */
#ifndef TAMBERLYN_HOST_LV2_ADAPTER_H
#define TAMBERLYN_HOST_LV2_ADAPTER_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio_api.h"
#include "host/description.h"

namespace tamberlyn::lv2 {

// Where an object's console lines go: one call per line, `error` for error().
class Console {
public:
    virtual ~Console() = default;
    virtual void line(bool error, std::string_view text) = 0;
};

// A message resolved once, to be delivered with one number (or none)
// without looking anything up or allocating.
struct Delivery {
    enum class Call { none, number, numbers, bang } call = Call::none;
    Method handler = nullptr;  // Call::numbers
    int inlet = 0;             // Call::number
    int count = 0;             // Call::numbers: how many numbers the handler takes (0 or 1 used)
};

// One instance of the plug-in's class.
class Object {
public:
    // Runs the plug-in's entry once per process (the class is registered on
    // the first call), then creates an instance with no arguments, to run at
    // the given rate and vector size (what sys_getsr and sys_getblksize
    // answer). Returns null after writing why to `console`.
    static std::unique_ptr<Object> create(const char *class_name, float sampling_rate, int vector_size,
                                          Console &console);
    ~Object();  // the free routine
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    int inlets() const { return inlets_; }
    int outlets() const { return outlets_; }
    const ObjectDescription *description() const;

    // Sends "dsp" with one buffer of `vector_size` samples per inlet, then
    // per outlet, and a connection count per inlet (1 for audio, 0 for the
    // rest), and keeps the chain it adds. Not real-time.
    bool start(float sampling_rate, int vector_size, std::span<float *const> buffers,
               std::span<const std::int16_t> counts);
    // One vector of the chain. Real-time.
    void perform();

    // `selector` into `inlet` ("float", "bang" or a message name). A
    // resolution with Call::none names no handler of the class.
    Delivery resolve(std::string_view selector, int inlet) const;
    // Delivers a resolved message with `value`. Real-time for every handler
    // that does not rebuild buffers.
    void deliver(const Delivery &delivery, double value);

    // The object's whole state as its description's state routines write
    // it, and back; false when it has none, or (restore) refuses the bytes.
    // Not real-time, and never while another call into the object runs.
    bool save_state(std::vector<unsigned char> &bytes);
    bool restore_state(std::span<const unsigned char> bytes);

    // Where console lines of this object's calls go from now on.
    void set_console(Console &console) { console_ = &console; }

    // For contract.cpp: the instance whose routine is running on this thread.
    SignalObjectHeader *record_ = nullptr;  // the plug-in's record, from newobject
    Console *console_ = nullptr;
    int inlets_ = 0;
    int outlets_ = 0;
    bool dsp_freed_ = false;
    float sampling_rate_ = 0.0f;
    int vector_size_ = 0;
    // The chain "dsp" added: for each routine, its words after a slot that
    // holds the routine, as perform routines expect w[1] ... w[count].
    std::vector<DspWord> chain_;
    std::vector<std::size_t> chain_starts_;

private:
    Object() = default;
};

}  // namespace tamberlyn::lv2

#endif
