// The one object behind the plug-in's exports: it owns the reference data and the registry
// of grouping modes, and runs the three working operations.
#ifndef HOST_PROCESSOR_H_
#define HOST_PROCESSOR_H_

#include <cstddef>
#include <memory>
#include <mutex>

#include "host/mode_processor.h"
#include "host/prepare_report_writer.h"
#include "host/published_state.h"
#include "host/request_pool.h"
#include "ktl1920/plugin.h"
#include "modes/grouping_modes.h"
#include "reference/reference_data.h"

namespace ktl {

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

// Requests are processed with state local to the call (records of its own, which later
// calls reuse once it is done with them). Prepare builds new tables beside the ones in use
// and publishes them at once when it is done; every call works to its end with the state it
// started with, so a Prepare may overlap Process and GetSchema calls. Prepare calls are
// serialised. None of the operations lets an exception out.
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
  // What later calls start with; replaced only with prepareMutex_ held.
  PublishedState<ProcessingState> state_{std::make_shared<const ProcessingState>()};
  std::mutex prepareMutex_;
  PrepareReport prepareReport_;
  // The requests Process reads into, kept from one call to the next.
  RequestPool requests_;
};

// The process-wide processor, built on first use and destroyed when the library unloads.
Processor& sharedProcessor();

}  // namespace ktl

#endif  // HOST_PROCESSOR_H_
