#include "ref_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>

#include "arguments.h"
#include "check_command.h"
#include "diff_command.h"
#include "output_file.h"
#include "platform.h"
#include "ref_manifest.h"
#include "util/path_text.h"
#include "reference/blowfish.h"
#include "reference/reference_data.h"
#include "reference/reference_file.h"
#include "reference/reference_key.h"
#include "text_encoding.h"

namespace ktl {

namespace {

namespace fs = std::filesystem;

// check: the folder is not the set its manifest describes.
constexpr int kExitManifestMismatch = 2;

constexpr const char* kUsage =
    "usage: ktl-ref [--key-file FILE] COMMAND ARGS\n"
    "\n"
    "Commands:\n"
    "  encrypt IN OUT            encrypt one plain CSV file\n"
    "  decrypt [--raw] IN OUT    decrypt one encrypted reference file\n"
    "  pack [--partial] [--name NAME --version VERSION] PLAINDIR OUTDIR\n"
    "                            encrypt the six plain files (Lists.csv, ...) of PLAINDIR\n"
    "                            into OUTDIR (Lists.csv.enc, ...), and sign the set off\n"
    "  unpack [--partial] [--raw] ENCDIR OUTDIR\n"
    "                            decrypt the six reference files of ENCDIR into OUTDIR\n"
    "  manifest --name NAME --version VERSION DIR\n"
    "                            sign off the reference folder DIR: write DIR/MANIFEST.json\n"
    "  check [--no-verify] DIR   verify DIR against its manifest, load it as the plug-in\n"
    "                            does and list every problem\n"
    "  diff OLD NEW              list what changed from the folder OLD to the folder NEW\n"
    "\n"
    "Exit status: 0 success, 1 failure (for check: problems found; for diff: the folders\n"
    "differ), 2 wrong usage (for check also: the folder does not match its manifest; for\n"
    "diff: a folder does not load).\n"
    "\n"
    "The key is read from --key-file FILE, or else from KTL_REFERENCE_KEY (the key text) or\n"
    "the file that KTL_REFERENCE_KEY_FILE names. It must have exactly 16 bytes; one trailing\n"
    "line end of a key file is ignored. No output may be an input or the key file (exit 2).\n"
    "Outputs are written under temporary names and renamed once complete and on disk; pack\n"
    "and unpack put their files in place as one set. Plain reference data (decrypt, unpack)\n"
    "is written with mode 0600. 'ktl-ref COMMAND --help' describes one command.\n";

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
     "usage: ktl-ref [--key-file FILE] pack [--partial] [--name NAME --version VERSION\n"
     "                                       [--made-at TIME]] PLAINDIR OUTDIR\n"
     "Encrypts the six plain files of PLAINDIR (ValidationLists.csv, Lists.csv, RuleDefs.csv,\n"
     "TriggerAndRulesToHrg.csv, ServiceLineToNPoC.csv, ServiceLineToOutputCode.csv) into OUTDIR\n"
     "as the six reference files (each name with .enc added). All six must be there unless\n"
     "--partial is given, which packs those present. With --name and --version the packed set\n"
     "is signed off as by 'ktl-ref manifest OUTDIR'.\n"},
    {"manifest",
     "usage: ktl-ref [--key-file FILE] manifest --name NAME --version VERSION [--made-at TIME]\n"
     "                                          DIR\n"
     "Signs off the reference folder DIR: loads it as the plug-in does and writes\n"
     "DIR/MANIFEST.json with the set's name and version, when it was made (now, or --made-at\n"
     "TIME, a UTC time written YYYY-MM-DDTHH:MM:SSZ) and, per reference file, its size, SHA-256\n"
     "and the records the loader reads. ktl and 'ktl-ref check' then verify the folder against\n"
     "it before use. Only a set that loads whole is signed off: a file that is missing, ends\n"
     "early or holds no records, or a set the plug-in would not prepare with, is refused.\n"
     "The plug-in itself ignores the file.\n"},
    {"unpack",
     "usage: ktl-ref [--key-file FILE] unpack [--partial] [--raw] ENCDIR OUTDIR\n"
     "Decrypts the six reference files of ENCDIR into OUTDIR as plain files (.enc dropped).\n"
     "All six must be there unless --partial is given. --raw as for decrypt.\n"},
    {"check",
     "usage: ktl-ref [--key-file FILE] check [--no-verify] DIR\n"
     "Loads the reference folder DIR as the plug-in does and sets up its two grouping modes,\n"
     "then lists per file the records loaded and every problem. Errors are what makes the\n"
     "plug-in refuse DIR: a file that is missing, not a regular file (a folder, a FIFO, a\n"
     "device), above 512 MiB or holding a record above 1 MiB; lists named by rules but\n"
     "missing; rule sets named by triggers but missing; a mode that cannot be set up (a list\n"
     "it needs, or its trigger rows, missing). Warnings are what loads but looks wrong: a file\n"
     "that does not decrypt to text (a wrong key), ends early or holds no records, rule type\n"
     "names that match no type, number columns that fell back, validation lists missing or\n"
     "empty, trigger rows no mode uses, service lines without an NPoC or an output code.\n"
     "When DIR holds a manifest (MANIFEST.json), DIR must first hold every file it lists, with\n"
     "its size and SHA-256, and no other .enc file, and then give the records it lists; each\n"
     "file that differs is named. --no-verify skips this and says so; without a manifest the set "
     "is\n"
     "shown as unverified. Exits with 1 exactly when the plug-in would not prepare with DIR\n"
     "and the key, 2 when DIR does not match its manifest, 0 otherwise.\n"},
    {"diff",
     "usage: ktl-ref [--key-file FILE] diff OLD NEW\n"
     "Loads the reference folders OLD and NEW with the one key and lists, one line each, what\n"
     "changed: validation lists and lists with their codes added or removed (and list values\n"
     "changed), rule sets added, removed or changed (with the old and new rules), trigger rows\n"
     "added or removed, and service lines added, removed or changed in the NPoC and output\n"
     "code tables; then the count of differences. Exits with 0 when the folders hold the same\n"
     "tables, 1 when they differ, 2 when one does not load.\n"},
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
  bool noVerify = false;
  std::string name;
  std::string version;
  std::string madeAt;
  bool signOff = false;            // --name, --version or --made-at given
  std::vector<std::string> words;  // command and its operands
};

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::vector<unsigned char> readInput(const std::string& path) {
  // As the plug-in opens reference files: a FIFO or a device is refused at once.
  std::string problem;
  std::FILE* file = openRegularFile(path, kMaxReferenceFileSize, problem);
  if (file == nullptr) throw CommandError{"cannot open " + inQuotes(path) + ": it " + problem};
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw CommandError{"cannot read " + inQuotes(path)};
  return bytes;
}

// Writes a set of outputs, put in place together once every one is on disk. Plain reference
// data (ownerOnly) gets mode 0600.
void writeOutputs(const std::vector<std::string>& paths,
                  const std::vector<std::vector<unsigned char>>& contents, bool ownerOnly) {
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<OutputFile*> set;
  std::string error;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    files.push_back(std::make_unique<OutputFile>());
    const auto& bytes = contents[i];
    if (!files.back()->open(paths[i], &error, ownerOnly) ||
        !files.back()->write(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      throw CommandError{error.empty() ? "cannot write " + inQuotes(paths[i]) : error};
    }
    set.push_back(files.back().get());
  }
  if (commitOutputSet(set, &error) != SetState::Committed) throw CommandError{error};
}

void writeOutput(const std::string& path, const std::vector<unsigned char>& bytes, bool ownerOnly) {
  writeOutputs({path}, {bytes}, ownerOnly);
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

// The key file the command reads, if the key comes from a file.
std::vector<NamedInput> keyInputs(const Options& options) {
  if (options.keyFileGiven) return {{"the key file", options.keyFile}};
  const char* key = std::getenv("KTL_REFERENCE_KEY");
  const char* file = std::getenv("KTL_REFERENCE_KEY_FILE");
  if ((key == nullptr || *key == '\0') && file != nullptr && *file != '\0')
    return {{"the key file", file}};
  return {};
}

// Refuses to write over a file the command reads (after following links): its contents would
// be lost.
void requireNotAnInput(const std::string& out, const std::vector<NamedInput>& inputs) {
  // The refusal every writer gives (ktl's too).
  const std::string refusal = outputSetRefusal({{out, outputWho(out), "output"}}, inputs);
  if (!refusal.empty()) throw UsageError{refusal};
}

void requireDistinct(const Options& options, const std::string& in, const std::string& out) {
  std::vector<NamedInput> inputs = keyInputs(options);
  inputs.push_back({"the input file", in});
  requireNotAnInput(out, inputs);
}

// --name and --version sign a set off; they are checked before anything is written.
void requireSignOff(const Options& options) {
  if (options.name.empty() && options.version.empty()) {
    throw UsageError{options.words[0] + " signs the set off with --name NAME --version VERSION"};
  }
  std::string error;
  if (!checkManifestLabel("--name", options.name, &error) ||
      !checkManifestLabel("--version", options.version, &error)) {
    throw UsageError{error};
  }
  if (!options.madeAt.empty() && !isManifestTime(options.madeAt)) {
    throw UsageError{"--made-at takes a UTC time written YYYY-MM-DDTHH:MM:SSZ"};
  }
}

// Writes folder's manifest (folder ends with a separator) from what its files hold now.
void signOffFolder(const Options& options, const std::string& folder, const ReferenceKey& key,
                   std::ostream& out) {
  const std::string madeAt = options.madeAt.empty() ? utcNow() : options.madeAt;
  ReferenceManifest manifest;
  std::string error;
  if (!makeReferenceManifest(folder, key.key.view(), options.name, options.version, madeAt,
                             &manifest, &error)) {
    throw CommandError{error};
  }
  const std::string text = manifestJson(manifest);
  writeOutput(folder + kManifestFileName, std::vector<unsigned char>(text.begin(), text.end()),
              false);
  out << "signed off " << folder << kManifestFileName << ": " << manifest.name << ", version "
      << manifest.version << ", made " << manifest.madeAt << "\n";
}

int runEncrypt(const Options& options, std::ostream& out) {
  requireOperands(options, 2);
  requireDistinct(options, options.words[1], options.words[2]);
  const ReferenceKey key = findKey(options);
  Blowfish cipher;
  setUpCipher(cipher, key);
  writeOutput(options.words[2], encryptBytes(readInput(options.words[1]), cipher), false);
  out << "encrypted " << options.words[1] << " into " << options.words[2] << "\n";
  return 0;
}

int runDecrypt(const Options& options, std::ostream& out) {
  requireOperands(options, 2);
  requireDistinct(options, options.words[1], options.words[2]);
  const ReferenceKey key = findKey(options);
  Blowfish cipher;
  setUpCipher(cipher, key);
  const std::string& in = options.words[1];
  writeOutput(options.words[2], decryptBytes(readInput(in), cipher, in, options.raw), true);
  out << "decrypted " << in << " into " << options.words[2] << "\n";
  return 0;
}

// The files pack or unpack converts, each with its target, and the names of those missing.
struct FolderWork {
  std::vector<std::pair<fs::path, fs::path>> files;  // source, target
  std::vector<std::string> missing;
};

void checkFolderOptions(const Options& options, bool encrypt) {
  requireOperands(options, 2);
  if (!options.signOff) return;
  if (!encrypt) throw UsageError{"unpack takes no --name, --version or --made-at"};
  if (options.partial) throw UsageError{"a manifest signs off all six files: drop --partial"};
  requireSignOff(options);
}

// The files of the six names in from, each with its target in to; fails when from is no
// folder, or lacks a file and --partial is not given, or lacks them all.
FolderWork findFolderWork(const Options& options, const fs::path& from, const fs::path& to,
                          bool encrypt) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) throw CommandError{"no folder " + inQuotes(fsName(from))};
  FolderWork work;
  for (const char* name : kReferenceFileNames) {
    const std::string plain = plainNameOf(name);
    fs::path source = from / (encrypt ? plain : std::string(name));
    fs::path target = to / (encrypt ? std::string(name) : plain);
    if (fs::is_regular_file(source, ec)) {
      work.files.emplace_back(source, target);
    } else {
      work.missing.push_back(fsName(source.filename()));
    }
  }
  if (work.files.empty() || (!work.missing.empty() && !options.partial)) {
    std::string list;
    for (const std::string& name : work.missing) list += (list.empty() ? "" : ", ") + name;
    throw CommandError{inQuotes(fsName(from)) + " lacks " + list +
                       (work.files.empty() ? "" : " (--partial handles the files present)")};
  }
  return work;
}

void requireTargetsNotInputs(const Options& options, const FolderWork& work) {
  std::vector<NamedInput> inputs = keyInputs(options);
  for (const auto& [source, target] : work.files)
    inputs.push_back({"the input file", fsName(source)});
  for (const auto& [source, target] : work.files) requireNotAnInput(fsName(target), inputs);
}

// Every file read and converted, before anything is written.
std::vector<std::vector<unsigned char>> convertFolderFiles(const Options& options,
                                                           const FolderWork& work,
                                                           const Blowfish& cipher, bool encrypt) {
  std::vector<std::vector<unsigned char>> outputs;
  for (const auto& [source, target] : work.files) {
    std::vector<unsigned char> bytes = readInput(fsName(source));
    outputs.push_back(encrypt
                          ? encryptBytes(std::move(bytes), cipher)
                          : decryptBytes(std::move(bytes), cipher, fsName(source), options.raw));
  }
  return outputs;
}

void writeFolderFiles(const fs::path& to, const FolderWork& work,
                      const std::vector<std::vector<unsigned char>>& outputs, bool encrypt,
                      std::ostream& out) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) throw CommandError{"cannot create the folder " + inQuotes(fsName(to))};
  std::vector<std::string> targets;
  for (const auto& [source, target] : work.files) targets.push_back(fsName(target));
  // Plain reference data is for its owner's eyes only.
  writeOutputs(targets, outputs, !encrypt);
  for (const std::string& target : targets)
    out << (encrypt ? "packed " : "unpacked ") << target << "\n";
  for (const std::string& name : work.missing) out << "skipped " << name << " (not present)\n";
}

// Signs the packed set off when asked to, else says when an earlier manifest is now stale.
void finishFolderManifest(const Options& options, const fs::path& to, const ReferenceKey& key,
                          bool encrypt, std::ostream& out) {
  std::error_code ec;
  if (options.signOff) {
    signOffFolder(options, fsName(to / ""), key, out);
  } else if (encrypt && fs::exists(to / kManifestFileName, ec)) {
    out << "note: " << fsName(to / kManifestFileName)
        << " describes the files as they were before; sign the set off again with --name and "
           "--version\n";
  }
}

// pack and unpack: the same walk over the six names, in either direction.
int runFolder(const Options& options, std::ostream& out, bool encrypt) {
  checkFolderOptions(options, encrypt);
  const fs::path from = fsPath(options.words[1]);
  const fs::path to = fsPath(options.words[2]);
  const FolderWork work = findFolderWork(options, from, to, encrypt);
  requireTargetsNotInputs(options, work);
  const ReferenceKey key = findKey(options);
  Blowfish cipher;
  setUpCipher(cipher, key);
  writeFolderFiles(to, work, convertFolderFiles(options, work, cipher, encrypt), encrypt, out);
  finishFolderManifest(options, to, key, encrypt, out);
  return 0;
}

// A folder operand as the loader takes it: with its separator.
std::string folderOperand(const std::string& operand) {
  std::error_code ec;
  if (!fs::is_directory(fsPath(operand), ec)) throw CommandError{"no folder " + inQuotes(operand)};
  std::string folder = operand;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

int runManifest(const Options& options, std::ostream& out) {
  requireOperands(options, 1);
  requireSignOff(options);
  const std::string folder = folderOperand(options.words[1]);
  signOffFolder(options, folder, findKey(options), out);
  return 0;
}

// Prints what folder's manifest says and whether the folder holds the files it lists as listed.
// False when it does not (or the manifest cannot be used): nothing is loaded then.
bool verifyAgainstManifest(const Options& options, const std::string& folder,
                           const FolderManifest& manifest, std::ostream& out) {
  if (manifest.state == FolderManifest::State::Absent) {
    out << "manifest: none, so the set is unverified ('ktl-ref manifest' signs it off)\n";
    return true;
  }
  const ReferenceManifest& m = manifest.manifest;
  const std::string label = manifest.state == FolderManifest::State::Read
                                ? m.name + ", version " + m.version + ", made " + m.madeAt + ": "
                                : std::string();
  if (options.noVerify) {
    out << "manifest: " << label << "not verified (--no-verify)\n";
    return true;
  }
  std::vector<ManifestMismatch> mismatches;
  if (manifest.state == FolderManifest::State::Invalid) {
    out << "manifest: error: " << manifest.problem << "\n";
  } else {
    mismatches = verifyFolder(folder, m);
    out << "manifest: " << label
        << (mismatches.empty() ? "every file matches\n" : "the folder does not match it\n");
    for (const ManifestMismatch& mismatch : mismatches) out << "  error: " << mismatch.text << "\n";
    if (mismatches.empty()) return true;
  }
  const std::size_t errors = std::max<std::size_t>(mismatches.size(), 1);
  out << errors << (errors == 1 ? " error" : " errors")
      << "; the folder is not the set its manifest describes, so it was not loaded "
         "(--no-verify loads it anyway)\n";
  return false;
}

int runCheck(const Options& options, std::ostream& out) {
  requireOperands(options, 1);
  const std::string folder = folderOperand(options.words[1]);
  const ReferenceKey key = findKey(options);
  const FolderManifest manifest = readFolderManifest(folder);
  if (!verifyAgainstManifest(options, folder, manifest, out)) return kExitManifestMismatch;
  const bool compareRecords = manifest.state == FolderManifest::State::Read && !options.noVerify;
  return checkReferenceFolder(folder, key.key.view(), out,
                              compareRecords ? &manifest.manifest : nullptr);
}

int runDiff(const Options& options, std::ostream& out, std::ostream& err) {
  requireOperands(options, 2);
  // A folder that is not there, or no key to decrypt with, is a folder that does not load.
  try {
    const std::string before = folderOperand(options.words[1]);
    const std::string after = folderOperand(options.words[2]);
    const ReferenceKey key = findKey(options);
    return diffReferenceFolders(before, after, key.key.view(), out, err);
  } catch (const CommandError& error) {
    err << "ktl-ref: " << terminalText(error.message) << "\n";
    return 2;
  }
}

Options parseArguments(const std::vector<std::string>& args) {
  Options options;
  bool nameGiven = false, versionGiven = false, madeAtGiven = false;
  OptionParser parser("ktl-ref");
  // --help is a flag here: "ktl-ref COMMAND --help" and "ktl-ref --help COMMAND" both describe
  // the command.
  parser.text({"--key-file"}, &options.keyFile, &options.keyFileGiven)
      .flag({"--raw"}, &options.raw)
      .flag({"--partial"}, &options.partial)
      .flag({"--no-verify"}, &options.noVerify)
      .text({"--name"}, &options.name, &nameGiven)
      .text({"--version"}, &options.version, &versionGiven)
      .text({"--made-at"}, &options.madeAt, &madeAtGiven)
      .flag({"--help", "-h"}, &options.help)
      .operands(std::numeric_limits<std::size_t>::max(), &options.words);
  std::string error;
  if (!parser.parse(args, &error)) throw UsageError{error};
  options.signOff = nameGiven || versionGiven || madeAtGiven;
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
      if (options.signOff && command != "pack" && command != "manifest") {
        throw UsageError{"--name, --version and --made-at are for pack and manifest"};
      }
      if (options.noVerify && command != "check") throw UsageError{"--no-verify is for check"};
      if (command == "encrypt") return runEncrypt(options, out);
      if (command == "decrypt") return runDecrypt(options, out);
      if (command == "pack") return runFolder(options, out, true);
      if (command == "unpack") return runFolder(options, out, false);
      if (command == "manifest") return runManifest(options, out);
      if (command == "check") return runCheck(options, out);
      if (command == "diff") return runDiff(options, out, err);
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
