// The state that calls start with, published whole by one writer while any number of calls
// hold the one they started with, without a shared count or a lock on the calls' path.
#ifndef HOST_PUBLISHED_STATE_H_
#define HOST_PUBLISHED_STATE_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

namespace ktl {

// A call in flight holds its state in a slot of its own, so that calls on many threads share
// no count and take no lock: the slot names the state, and publish releases a state it
// replaced only once no slot names it.
template <typename State>
class PublishedState {
 public:
  explicit PublishedState(std::shared_ptr<const State> initial)
      : state_(std::move(initial)), current_{state_.get()} {}
  // Identity matters: held states point at the slots.
  PublishedState(const PublishedState&) = delete;
  PublishedState& operator=(const PublishedState&) = delete;

  // The state the next call starts with, shared.
  std::shared_ptr<const State> current() const { return std::atomic_load(&state_); }

  // Makes state the one later calls start with; returns once no call holds the one it
  // replaced by a slot. Publishers must not overlap.
  void publish(std::shared_ptr<const State> state);

 private:
  // A slot fills a cache line by its size: an over-aligned member would need an over-aligned
  // owner, which not every compiler places right on the stack.
  struct Slot {
    std::atomic<const State*> held{nullptr};
    char padding[64 - sizeof(std::atomic<const State*>)] = {};
  };
  static constexpr std::size_t kSlots = 64;

 public:
  // The state of one call, held by a slot, or by a reference when every slot is taken. Lives
  // on the calling thread's stack, no longer than published.
  class Held {
   public:
    explicit Held(PublishedState& published);
    ~Held() {
      if (slot_ != nullptr) slot_->held.store(nullptr, std::memory_order_release);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    const State& operator*() const { return *state_; }

   private:
    Slot* slot_ = nullptr;
    const State* state_ = nullptr;
    std::shared_ptr<const State> owned_;
  };

 private:
  // Read and replaced only with std::atomic_load and std::atomic_store.
  std::shared_ptr<const State> state_;
  // state_'s state, for the calls that hold theirs by a slot; read by every call, so on a
  // line of its own, apart from the slots they write.
  Slot current_;
  std::array<Slot, kSlots> slots_;
};

template <typename State>
void PublishedState<State>::publish(std::shared_ptr<const State> state) {
  const std::shared_ptr<const State> replaced = std::atomic_load(&state_);
  current_.held.store(state.get());
  std::atomic_store(&state_, std::move(state));
  // A call that named the replaced state in its slot before the store above is seen here;
  // one that names it later sees the new state when it checks, and lets it go.
  for (const Slot& slot : slots_) {
    // A call takes microseconds, a long request longer: the wait backs off to sleeping.
    for (int tries = 0; slot.held.load() == replaced.get(); ++tries) {
      if (tries < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }
}

template <typename State>
PublishedState<State>::Held::Held(PublishedState& published) {
  // A thread's stack lies apart from every other's: its address spreads the threads over the
  // slots, and one thread's calls find the same slot each time.
  const auto place = reinterpret_cast<std::uintptr_t>(this) >> 12;
  const std::size_t first = ((place * 0x9E3779B97F4A7C15ull) >> 32) % kSlots;
  for (std::size_t k = 0; k < kSlots; ++k) {
    Slot& slot = published.slots_[(first + k) % kSlots];
    const State* named = published.current_.held.load();
    const State* free = nullptr;
    if (!slot.held.compare_exchange_strong(free, named)) continue;
    // Named before checking: a publish that replaced it in between waits for this slot.
    for (const State* now = published.current_.held.load(); now != named;
         now = published.current_.held.load()) {
      named = now;
      slot.held.store(named);
    }
    slot_ = &slot;
    state_ = named;
    return;
  }
  owned_ = published.current();
  state_ = owned_.get();
}

}  // namespace ktl

#endif  // HOST_PUBLISHED_STATE_H_
