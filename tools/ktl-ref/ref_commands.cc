#include "ref_commands.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "arguments.h"
#include "output_file.h"
#include "reference/blowfish.h"
#include "reference/encrypted_csv_reader.h"
#include "reference/reference_data.h"
#include "reference/reference_key.h"

namespace ktl {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: ktl-ref [--key-file FILE] COMMAND ARGS\n"
    "\n"
    "Commands:\n"
    "  encrypt IN OUT            encrypt one plain CSV file\n"
    "  decrypt [--raw] IN OUT    decrypt one encrypted reference file\n"
    "  pack [--partial] PLAINDIR OUTDIR\n"
    "                            encrypt the six plain files (Lists.csv, ...) of PLAINDIR\n"
    "                            into OUTDIR (Lists.csv.enc, ...)\n"
    "  unpack [--partial] [--raw] ENCDIR OUTDIR\n"
    "                            decrypt the six reference files of ENCDIR into OUTDIR\n"
    "  check DIR                 load DIR as the plug-in does and list every problem\n"
    "\n"
    "The key is read from --key-file FILE, or else from KTL_REFERENCE_KEY (the key text) or\n"
    "the file that KTL_REFERENCE_KEY_FILE names. It must have exactly 16 bytes; one trailing\n"
    "line end of a key file is ignored. 'ktl-ref COMMAND --help' describes one command.\n";

struct CommandHelp {
  const char* name;
  const char* text;
};

constexpr CommandHelp kCommandHelp[] = {
    {"encrypt",
     "usage: ktl-ref [--key-file FILE] encrypt IN OUT\n"
     "Encrypts the plain file IN into OUT. The text is padded to whole 8-byte blocks with\n"
     "quote bytes, which the reader never stores, so no record changes.\n"},
    {"decrypt",
     "usage: ktl-ref [--key-file FILE] decrypt [--raw] IN OUT\n"
     "Decrypts IN into OUT. IN must be a whole number of 8-byte blocks. Quote bytes of the\n"
     "block padding after the last line end are removed; --raw keeps every byte.\n"},
    {"pack",
     "usage: ktl-ref [--key-file FILE] pack [--partial] PLAINDIR OUTDIR\n"
     "Encrypts the six plain files of PLAINDIR (ValidationLists.csv, Lists.csv, RuleDefs.csv,\n"
     "TriggerAndRulesToHrg.csv, ServiceLineToNPoC.csv, ServiceLineToOutputCode.csv) into OUTDIR\n"
     "as the six reference files (each name with .enc added). All six must be there unless\n"
     "--partial is given, which packs those present.\n"},
    {"unpack",
     "usage: ktl-ref [--key-file FILE] unpack [--partial] [--raw] ENCDIR OUTDIR\n"
     "Decrypts the six reference files of ENCDIR into OUTDIR as plain files (.enc dropped).\n"
     "All six must be there unless --partial is given. --raw as for decrypt.\n"},
    {"check",
     "usage: ktl-ref [--key-file FILE] check DIR\n"
     "Loads the reference folder DIR as the plug-in does and lists, per file, the records\n"
     "loaded and every problem: a file that is missing or ended early (a wrong key shows as a\n"
     "file ending at its first record), rule type names that match no type, number columns\n"
     "that fell back, lists named by rules but missing, rule sets named by triggers but\n"
     "missing, and service lines without an NPoC or an output code. Exits with 1 when the\n"
     "plug-in would not prepare with DIR or a file ended early, 0 otherwise.\n"},
};

// A failure that ends the command with a one-line message.
struct CommandError {
  std::string message;
};

// A command line that does not say what to do.
struct UsageError {
  std::string message;
};

struct Options {
  std::string keyFile;
  bool keyFileGiven = false;
  bool raw = false;
  bool partial = false;
  bool help = false;
  std::vector<std::string> words;  // command and its operands
};

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::vector<unsigned char> readInput(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw CommandError{inQuotes(path) + " is a folder, not a file"};
  if (!fs::exists(path, ec)) throw CommandError{"cannot open " + inQuotes(path)};
  std::string bytes;
  if (!cli::readWholeFile(path, &bytes)) throw CommandError{"cannot read " + inQuotes(path)};
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

void writeOutput(const std::string& path, const std::vector<unsigned char>& bytes) {
  cli::OutputFile file;
  std::string error;
  if (!file.open(path, &error) ||
      !file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) ||
      !file.commit(&error)) {
    throw CommandError{error.empty() ? "cannot write " + inQuotes(path) : error};
  }
}

ReferenceKey findKey(const Options& options) {
  ReferenceKey key =
      options.keyFileGiven ? readReferenceKeyFile(options.keyFile) : readReferenceKey();
  if (!key.found) throw CommandError{key.problem};
  return key;
}

void setUpCipher(Blowfish& cipher, const ReferenceKey& key) {
  cipher.setKey(reinterpret_cast<const unsigned char*>(key.key.view().data()), key.key.size());
}

std::vector<unsigned char> encryptBytes(std::vector<unsigned char> bytes, const Blowfish& cipher) {
  // Quote bytes only toggle quoted mode and are never stored, so the padding changes no
  // record; a line end would turn an unterminated last line into a record.
  while (bytes.size() % Blowfish::kBlockSize != 0) bytes.push_back('"');
  cipher.encryptBuffer(bytes.data(), bytes.data(), bytes.size());
  return bytes;
}

std::vector<unsigned char> decryptBytes(std::vector<unsigned char> bytes, const Blowfish& cipher,
                                        const std::string& path, bool raw) {
  if (bytes.size() % Blowfish::kBlockSize != 0) {
    throw CommandError{inQuotes(path) + " has " + std::to_string(bytes.size()) +
                       " bytes, not a whole number of 8-byte blocks: it is not an encrypted "
                       "reference file"};
  }
  cipher.decryptBuffer(bytes.data(), bytes.data(), bytes.size());
  if (!raw) {
    std::size_t quotes = 0;
    while (quotes < bytes.size() && quotes < Blowfish::kBlockSize - 1 &&
           bytes[bytes.size() - 1 - quotes] == '"') {
      ++quotes;
    }
    if (quotes > 0 && quotes < bytes.size() && bytes[bytes.size() - 1 - quotes] == '\n') {
      bytes.resize(bytes.size() - quotes);
    }
  }
  return bytes;
}

std::string plainNameOf(const char* encryptedName) {
  const std::string name = encryptedName;
  return name.substr(0, name.size() - 4);  // without ".enc"
}

void requireOperands(const Options& options, std::size_t count) {
  if (options.words.size() != count + 1) {
    throw UsageError{options.words[0] + " takes " + std::to_string(count) +
                     (count == 1 ? " operand" : " operands") + "; see ktl-ref " + options.words[0] +
                     " --help"};
  }
}

// Refuses to write over the file being read: its contents would be lost.
void requireDistinct(const std::string& in, const std::string& out) {
  if (cli::samePath(in, out)) {
    throw CommandError{inQuotes(out) + " is the input file; choose another output"};
  }
}

int runEncrypt(const Options& options, std::ostream& out) {
  requireOperands(options, 2);
  requireDistinct(options.words[1], options.words[2]);
  const ReferenceKey key = findKey(options);
  Blowfish cipher;
  setUpCipher(cipher, key);
  writeOutput(options.words[2], encryptBytes(readInput(options.words[1]), cipher));
  out << "encrypted " << options.words[1] << " into " << options.words[2] << "\n";
  return 0;
}

int runDecrypt(const Options& options, std::ostream& out) {
  requireOperands(options, 2);
  requireDistinct(options.words[1], options.words[2]);
  const ReferenceKey key = findKey(options);
  Blowfish cipher;
  setUpCipher(cipher, key);
  const std::string& in = options.words[1];
  writeOutput(options.words[2], decryptBytes(readInput(in), cipher, in, options.raw));
  out << "decrypted " << in << " into " << options.words[2] << "\n";
  return 0;
}

// pack and unpack: the same walk over the six names, in either direction.
int runFolder(const Options& options, std::ostream& out, bool encrypt) {
  requireOperands(options, 2);
  const fs::path from = options.words[1];
  const fs::path to = options.words[2];
  std::error_code ec;
  if (!fs::is_directory(from, ec)) throw CommandError{"no folder " + inQuotes(from.string())};
  std::vector<std::pair<fs::path, fs::path>> work;
  std::vector<std::string> missing;
  for (const char* name : kReferenceFileNames) {
    const std::string plain = plainNameOf(name);
    fs::path source = from / (encrypt ? plain : std::string(name));
    fs::path target = to / (encrypt ? std::string(name) : plain);
    if (fs::is_regular_file(source, ec)) {
      work.emplace_back(source, target);
    } else {
      missing.push_back(source.filename().string());
    }
  }
  if (work.empty() || (!missing.empty() && !options.partial)) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    throw CommandError{inQuotes(from.string()) + " lacks " + list +
                       (work.empty() ? "" : " (--partial handles the files present)")};
  }
  // Everything is read and converted before anything is written.
  const ReferenceKey key = findKey(options);
  Blowfish cipher;
  setUpCipher(cipher, key);
  std::vector<std::vector<unsigned char>> outputs;
  for (const auto& [source, target] : work) {
    std::vector<unsigned char> bytes = readInput(source.string());
    outputs.push_back(encrypt
                          ? encryptBytes(std::move(bytes), cipher)
                          : decryptBytes(std::move(bytes), cipher, source.string(), options.raw));
  }
  fs::create_directories(to, ec);
  if (ec) throw CommandError{"cannot create the folder " + inQuotes(to.string())};
  for (std::size_t i = 0; i < work.size(); ++i) {
    writeOutput(work[i].second.string(), outputs[i]);
    out << (encrypt ? "packed " : "unpacked ") << work[i].second.string() << "\n";
  }
  for (const std::string& name : missing) out << "skipped " << name << " (not present)\n";
  return 0;
}

// What the records from the one that ended a file onwards hold: whether that record is a
// blank line, and how many records follow it.
struct Remainder {
  bool blankLine = false;
  std::int64_t recordsAfter = 0;
};

Remainder readRemainder(const std::string& path, std::string_view key, const FileLoadReport& file) {
  Remainder remainder;
  EncryptedCsvReader reader;
  if (!reader.open(path, key, file.headerSkipped ? kHeaderCsv : kStandardCsv)) return remainder;
  for (std::int64_t record = 1; reader.readRecord() != 0; ++record) {
    if (record == file.stopRecord) {
      remainder.blankLine = reader.fields().size() == 1 && reader.fields()[0].empty();
    } else if (record > file.stopRecord) {
      ++remainder.recordsAfter;
    }
  }
  return remainder;
}

std::string describeRecord(const FileLoadReport& file, std::int64_t record) {
  return "record " + std::to_string(record) + (file.headerSkipped ? " after the header" : "");
}

// A file that ended before the end of its data: an error unless it only ends in blank lines.
bool describeEnd(const FileLoadReport& file, const Remainder& remainder, std::string& text) {
  const std::string expected =
      std::to_string(file.expectedFieldCount) + (file.moreFieldsAllowed ? " or more" : "");
  if (remainder.blankLine && remainder.recordsAfter == 0) {
    text = describeRecord(file, file.stopRecord) + " is a blank line at the end; nothing is lost";
    return false;
  }
  text = "ended at " + describeRecord(file, file.stopRecord) + " with " +
         std::to_string(file.stopFieldCount) + (file.stopFieldCount == 1 ? " field" : " fields") +
         " where " + expected + " are expected";
  if (file.stopRecord == 1) {
    text += "; wrong key?";
  } else {
    text += (remainder.blankLine ? "; this blank line and the " : "; it and the ") +
            std::to_string(remainder.recordsAfter) +
            (remainder.recordsAfter == 1 ? " record" : " records") + " after it are not loaded";
  }
  return true;
}

// The problems a check found, counted as it writes them.
struct CheckTally {
  std::size_t errors = 0;
  std::size_t warnings = 0;
};

// What one reference file gave: its records and every problem of it.
void checkFile(const FileLoadReport& file, const std::string& folder, std::string_view key,
               std::ostream& out, CheckTally& tally) {
  if (!file.opened) {
    out << file.name << ": error: missing or cannot be opened\n";
    ++tally.errors;
    return;
  }
  out << file.name << ": " << file.recordsUsed << (file.recordsUsed == 1 ? " record" : " records")
      << "\n";
  if (!file.endOfData && !file.endedByError) {
    std::string text;
    const bool lost = describeEnd(file, readRemainder(folder + file.name, key, file), text);
    out << (lost ? "  error: " : "  warning: ") << text << "\n";
    ++(lost ? tally.errors : tally.warnings);
  } else if (file.recordsUsed == 0) {
    out << "  warning: the file holds no records (an empty file, or a wrong key?)\n";
    ++tally.warnings;
  }
  for (const std::string& error : file.errors) out << "  error: " << error << "\n";
  tally.errors += file.errors.size();
  for (const std::string& note : file.notes) out << "  warning: " << note << "\n";
  tally.warnings += file.notes.size();
  if (file.notesDropped > 0) {
    out << "  (" << file.notesDropped << " more problems of this file not shown)\n";
    tally.warnings += static_cast<std::size_t>(file.notesDropped);
  }
}

// Service lines the trigger table can give, with the modes that give them.
std::map<std::string, std::set<std::string>> serviceLinesOf(const ReferenceData& store) {
  std::map<std::string, std::set<std::string>> serviceLines;
  for (const auto& [mode, kinds] : store.triggers) {
    for (const auto& [kind, keys] : kinds) {
      for (const auto& [triggerKey, groups] : keys) {
        for (const TriggerGroup& group : groups) {
          for (const TriggerEntry& entry : group.entries) {
            serviceLines[entry.serviceLine].insert(mode);
          }
        }
      }
    }
  }
  return serviceLines;
}

// Each service line the triggers give needs an NPoC and an output code.
void checkServiceLines(const ReferenceData& store, std::ostream& out, CheckTally& tally) {
  for (const auto& [serviceLine, modes] : serviceLinesOf(store)) {
    if (store.serviceLineToNpoc.count(serviceLine) == 0) {
      out << "service line " << inQuotes(serviceLine) << ": warning: no NPoC in "
          << kReferenceFileNames[4] << "\n";
      ++tally.warnings;
    }
    if (store.serviceLineToOutputCode.count(serviceLine) == 0) {
      out << "service line " << inQuotes(serviceLine) << ": warning: no output code in "
          << kReferenceFileNames[5] << "\n";
      ++tally.warnings;
    }
    // NAC marks its dominant service line before translating it.
    if (modes.count("NAC") != 0 && store.serviceLineToOutputCode.count("NCB" + serviceLine) == 0) {
      out << "service line " << inQuotes(serviceLine) << ": warning: no output code for the NAC "
          << "dominant service line " << inQuotes("NCB" + serviceLine) << "\n";
      ++tally.warnings;
    }
  }
}

int runCheck(const Options& options, std::ostream& out) {
  requireOperands(options, 1);
  std::string folder = options.words[1];
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CommandError{"no folder " + inQuotes(folder)};
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  const ReferenceKey key = findKey(options);
  ReferenceData store;
  store.setCollectAllProblems(true);
  const bool loaded = store.load(folder, key.key.view());
  const LoadReport& report = store.report();
  CheckTally tally;
  for (const FileLoadReport& file : report.files)
    checkFile(file, folder, key.key.view(), out, tally);
  checkServiceLines(store, out, tally);
  if (!loaded && tally.errors == 0) ++tally.errors;
  out << tally.errors << (tally.errors == 1 ? " error, " : " errors, ") << tally.warnings
      << (tally.warnings == 1 ? " warning" : " warnings") << "\n";
  if (!loaded) {
    out << "the plug-in would not prepare with this folder: "
        << (report.error.empty() ? "a reference file is missing" : report.error) << "\n";
  }
  return tally.errors == 0 ? 0 : 1;
}

Options parseArguments(const std::vector<std::string>& args) {
  Options options;
  cli::OptionParser parser("ktl-ref");
  // --help is a flag here: "ktl-ref COMMAND --help" and "ktl-ref --help COMMAND" both describe
  // the command.
  parser.text({"--key-file"}, &options.keyFile, &options.keyFileGiven)
      .flag({"--raw"}, &options.raw)
      .flag({"--partial"}, &options.partial)
      .flag({"--help", "-h"}, &options.help)
      .operands(std::numeric_limits<std::size_t>::max(), &options.words);
  std::string error;
  if (!parser.parse(args, &error)) throw UsageError{error};
  return options;
}

}  // namespace

int runKtlRef(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    Options options;
    try {
      options = parseArguments(args);
    } catch (const UsageError& error) {
      err << "ktl-ref: " << error.message << "\n" << kUsage;
      return 2;
    }
    if (options.words.empty()) {
      (options.help ? out : err) << kUsage;
      return options.help ? 0 : 2;
    }
    const std::string& command = options.words[0];
    if (options.help) {
      for (const CommandHelp& help : kCommandHelp) {
        if (command == help.name) {
          out << help.text;
          return 0;
        }
      }
    }
    try {
      if (command == "encrypt") return runEncrypt(options, out);
      if (command == "decrypt") return runDecrypt(options, out);
      if (command == "pack") return runFolder(options, out, true);
      if (command == "unpack") return runFolder(options, out, false);
      if (command == "check") return runCheck(options, out);
    } catch (const CommandError& error) {
      err << "ktl-ref: " << error.message << "\n";
      return 1;
    } catch (const UsageError& error) {
      err << "ktl-ref: " << error.message << "\n";
      return 2;
    }
    err << "ktl-ref: unknown command " << command << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "ktl-ref: " << error.what() << "\n";
    return 1;
  } catch (...) {
    err << "ktl-ref: unexpected failure\n";
    return 1;
  }
}

}  // namespace ktl
