// The one object behind the plug-in's exports: it owns the reference data and the registry
// of grouping modes, and runs the three working operations.
#ifndef HOST_PROCESSOR_H_
#define HOST_PROCESSOR_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/mode_processor.h"
#include "ktl1920/plugin.h"
#include "modes/apc_processor.h"
#include "modes/nac_processor.h"
#include "reference/reference_data.h"

namespace ktl {

// How one mode's initialisation ended during the last preparation.
struct ModeInitReport {
  std::string name;
  bool ok = false;
  std::string missing;  // the first reference list or trigger map it lacked, or ""
};

// What the last preparation did, for CS_PrepareReport. Holds no key material.
struct PrepareReport {
  bool attempted = false;  // false until the first Prepare
  bool ok = false;         // Prepare's result
  LoadReport load;
  std::vector<ModeInitReport> modes;  // in registry order
};

// What one successful preparation built: the store and the two modes that refer into it.
// Never changed once published.
struct PreparedTables {
  ReferenceData referenceData;
  NacProcessor nac;
  ApcProcessor apc;
};

// What a call reads: the registry and the tables its modes refer into (null when none).
struct ProcessingState {
  std::shared_ptr<const PreparedTables> tables;
  ModeRegistry modes;
};

// Requests are processed with state local to the call. Prepare builds new tables beside the
// ones in use and publishes them at once when it is done; every call works to its end with
// the state it started with, so a Prepare may overlap Process and GetSchema calls. Prepare
// calls are serialised. None of the operations lets an exception out.
class Processor : public IProcessor {
 public:
  Processor() = default;
  // Identity matters: the registry points at modes the processor owns.
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;
  // Virtual where IProcessor's destructor is; on Windows slot 0 stands in for it (plugin.h).
  ~Processor();

  // Groups one spell. Writes nothing and returns 0 when buffer is null or capacity is below
  // kMinimumCapacity. Otherwise the result is the response length plus 1 when it and its NUL
  // fit, or else the full length with the buffer holding its first capacity - 1 characters
  // and a NUL. A request that cannot be read, or a failure while processing it, gets {}.
  int Process(int reserved, const char* request, char* buffer, std::size_t capacity) override;
  // Groups one spell as Process does and answers {"Response": Process's response, byte for
  // byte, "Trace": what each step decided (see host/trace_writer.h)}, with Process's buffer
  // and result rules.
  int ProcessTrace(int reserved, const char* request, char* buffer, std::size_t capacity);
  // Writes the schema document (result rules in host/schema_writer.h).
  int GetSchema(char* buffer, std::size_t capacity) override;
  // Loads the reference data from folder into new tables, registers their NAC and APC in
  // place of earlier ones and initialises every registered mode in registry order, each
  // whatever the others gave; true when the load and every initialisation succeeded. A null
  // folder gives false and changes nothing; a load that fails empties the registry for the
  // calls that start after it.
  bool Prepare(const char* folder) override;

  const PrepareReport& prepareReport() const { return prepareReport_; }

  // The state the next call starts with.
  std::shared_ptr<const ProcessingState> state() const;
  // Adds mode (not owned; it must outlive every later call) to the registry, e.g. for tests.
  void registerMode(IModeProcessor* mode);

  static constexpr std::size_t kMinimumCapacity = 256;

 private:
  // A call in flight holds its state in a slot of its own, so that calls on many threads
  // share no count and take no lock: the slot names the state, and publish releases a state
  // it replaced only once no slot names it. A slot fills a cache line by its size: an
  // over-aligned member would need an over-aligned Processor, which not every compiler
  // places right on the stack.
  struct StateSlot {
    std::atomic<const ProcessingState*> held{nullptr};
    char padding[64 - sizeof(std::atomic<const ProcessingState*>)] = {};
  };
  static constexpr std::size_t kStateSlots = 64;
  class HeldState;

  // Makes state the one later calls start with; returns once no call holds the one it
  // replaced by a slot. Called with prepareMutex_ held.
  void publish(std::shared_ptr<const ProcessingState> state);

  // Read and replaced only with std::atomic_load and std::atomic_store.
  std::shared_ptr<const ProcessingState> state_ = std::make_shared<const ProcessingState>();
  // state_'s state, for the calls that hold theirs by a slot; read by every call, so on a
  // line of its own, apart from the slots they write.
  StateSlot current_{state_.get()};
  std::array<StateSlot, kStateSlots> slots_;
  std::mutex prepareMutex_;
  PrepareReport prepareReport_;
};

// Writes report as one compact JSON object, with the buffer and result rules of GetSchema.
int writePrepareReport(const PrepareReport& report, char* buffer, std::size_t capacity);

// The process-wide processor, built on first use and destroyed when the library unloads.
Processor& sharedProcessor();

}  // namespace ktl

#endif  // HOST_PROCESSOR_H_
