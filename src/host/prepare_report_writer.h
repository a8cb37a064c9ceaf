// What the last preparation did, and its writer: the CS_PrepareReport document, each
// reference file in load order with what it held, then each mode's initialisation.
#ifndef HOST_PREPARE_REPORT_WRITER_H_
#define HOST_PREPARE_REPORT_WRITER_H_

#include <cstddef>
#include <string>
#include <vector>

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

// Writes report as one compact JSON object, with the buffer and result rules of writeSchema
// (host/schema_writer.h).
int writePrepareReport(const PrepareReport& report, char* buffer, std::size_t capacity);

}  // namespace ktl

#endif  // HOST_PREPARE_REPORT_WRITER_H_
