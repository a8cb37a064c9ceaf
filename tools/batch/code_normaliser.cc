#include "batch/code_normaliser.h"

namespace ktl {
namespace batch {

const char* codeChangeName(CodeChange change) {
  switch (change) {
    case CodeChange::SpacesTrimmed:
      return "spaces trimmed";
    case CodeChange::DotsRemoved:
      return "dots removed";
    case CodeChange::UpperCased:
      return "upper-cased";
    case CodeChange::MarkerDropped:
      return "dagger/asterisk marker dropped";
    case CodeChange::FifthDropped:
      return "fifth character dropped";
    case CodeChange::FillerAdded:
      return "X filler added";
  }
  return "";
}

void NormaliseCounts::add(const NormaliseCounts& other) {
  diagnosisCodes += other.diagnosisCodes;
  procedureCodes += other.procedureCodes;
  for (std::size_t i = 0; i < kCodeChangeCount; ++i) changes[i] += other.changes[i];
}

bool codeKindOf(std::string_view item, CodeKind* kind) {
  if (item == "Diagnosis") {
    *kind = CodeKind::Diagnosis;
    return true;
  }
  if (item == "Procedure") {
    *kind = CodeKind::Procedure;
    return true;
  }
  return false;
}

static bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
static bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A letter and two digits: the start of every ICD-10 code.
static bool hasIcdStem(const std::string& code) {
  return code.size() >= 3 && isUpper(code[0]) && isDigit(code[1]) && isDigit(code[2]);
}

static bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

namespace {

// The changes made to one code so far.
struct Changes {
  bool made[kCodeChangeCount] = {};
  void mark(CodeChange change) { made[static_cast<std::size_t>(change)] = true; }
};

}  // namespace

// The code without surrounding spaces and dots, in upper case.
static std::string cleanedText(const std::string& code, Changes& changes) {
  std::string out;
  out.reserve(code.size());
  const std::string_view space = " \t";
  const std::size_t first = code.find_first_not_of(space);
  const std::size_t last = code.find_last_not_of(space);
  if (first == std::string::npos) {
    if (!code.empty()) changes.mark(CodeChange::SpacesTrimmed);
    return out;
  }
  if (first > 0 || last + 1 < code.size()) changes.mark(CodeChange::SpacesTrimmed);
  for (std::size_t i = first; i <= last; ++i) {
    char c = code[i];
    if (c == '.') {
      changes.mark(CodeChange::DotsRemoved);
      continue;
    }
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      changes.mark(CodeChange::UpperCased);
    }
    out.push_back(c);
  }
  return out;
}

// A diagnosis in the lists' four-character form: no marker, no fifth character, X filler.
static void shapeDiagnosis(std::string& out, Changes& changes) {
  // The marker is written as a sign after the code, or as A or D in the sixth position.
  static const std::string_view kSigns[] = {"*", "+", "\xE2\x80\xA0"};  // \xE2\x80\xA0: dagger
  for (bool again = true; again;) {
    again = false;
    for (std::string_view sign : kSigns) {
      if (endsWith(out, sign)) {
        out.resize(out.size() - sign.size());
        changes.mark(CodeChange::MarkerDropped);
        again = true;
      }
    }
  }
  if (out.size() == 6 && (out[5] == 'A' || out[5] == 'D')) {
    out.pop_back();
    changes.mark(CodeChange::MarkerDropped);
  }
  if (out.size() == 5) {
    out.pop_back();
    changes.mark(CodeChange::FifthDropped);
  }
  if (out.size() == 4 && out[3] == '-') {
    out[3] = 'X';
    changes.mark(CodeChange::FillerAdded);
  } else if (out.size() == 3) {
    out.push_back('X');
    changes.mark(CodeChange::FillerAdded);
  }
}

void normaliseCode(CodeKind kind, std::string* code, NormaliseCounts* counts) {
  Changes changes;
  std::string out = cleanedText(*code, changes);
  if (kind == CodeKind::Diagnosis && hasIcdStem(out)) shapeDiagnosis(out, changes);
  bool any = false;
  for (std::size_t i = 0; i < kCodeChangeCount; ++i) {
    if (changes.made[i]) {
      ++counts->changes[i];
      any = true;
    }
  }
  if (!any) return;
  if (kind == CodeKind::Diagnosis) {
    ++counts->diagnosisCodes;
  } else {
    ++counts->procedureCodes;
  }
  *code = std::move(out);
}

bool normalisingChanges(CodeKind kind, std::string_view code) {
  std::string copy(code);
  NormaliseCounts ignored;
  normaliseCode(kind, &copy, &ignored);
  return ignored.total() > 0;
}

}  // namespace batch
}  // namespace ktl
