#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>
#include <tuple>

#include "platform.h"
#include "util/path_text.h"

namespace ktl {

namespace fs = std::filesystem;

// More links than this in one chain is a loop.
constexpr int kMostLinks = 40;
// Names tried before giving up on a folder where every new name is taken.
constexpr int kNameAttempts = 16;

// "TARGET.KIND-PID-NONCE": unique to this process, and unguessable, so that nothing can be
// planted at it in advance and two runs never share one.
static std::string uniqueName(const std::string& target, const char* kind) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::uint64_t nonce = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  nonce ^= nonce >> 29;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(nonce));
  return target + "." + kind + "-" + std::to_string(processId()) + "-" + text;
}

// Creates a new file under a fresh unique name beside target. With removedOnSignal the name is
// given to the termination handler before the file exists, so that a signal on any thread
// between the two cannot leave it behind.
static std::FILE* createBeside(const std::string& target, const char* kind, bool ownerOnly,
                               std::string* name, std::string* error,
                               bool removedOnSignal = false) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = uniqueName(target, kind);
    if (removedOnSignal) removeOnSignal(*name);
    std::FILE* file = createNewFile(*name, ownerOnly, error);
    if (file != nullptr) return file;
    if (removedOnSignal) forgetOnSignal(*name);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fsPath(*name), ec))) break;  // not a clash: a real failure
  }
  name->clear();
  return nullptr;
}

// Follows every link of a chain; the last name may not exist yet.
static bool followLinks(const std::string& path, std::string* target, std::string* error) {
  fs::path current = fsPath(path);
  for (int hops = 0; hops < kMostLinks; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) {
      *target = fsName(current);
      return true;
    }
    fs::path next = fs::read_symlink(current, ec);
    if (ec) {
      *error = "cannot read the link " + fsName(current) + ": " + ec.message();
      return false;
    }
    current = next.is_absolute() ? next : (current.parent_path() / next).lexically_normal();
  }
  *error = path + " is a chain of more than " + std::to_string(kMostLinks) + " links (a loop?)";
  return false;
}

static std::string folderOf(const std::string& path) {
  const std::string folder = fsName(fsPath(path).parent_path());
  return folder.empty() ? std::string(".") : folder;
}

OutputFile::~OutputFile() {
  if (toStdout_) return;
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty() && !placed_) {
    std::error_code ignored;
    fs::remove(fsPath(temporary_), ignored);
    forgetOnSignal(temporary_);
  }
}

bool OutputFile::open(const std::string& path, std::string* error, bool ownerOnly) {
  path_ = path;
  target_ = path;
  if (path == "-") {
    toStdout_ = true;
    file_ = stdout;
    return true;
  }
  // What the system reaches through every link: a device or a pipe is written as named, since
  // a name like /dev/stdout may lead through links to a pipe that has no name of its own.
  std::error_code ec;
  const fs::file_status reached = fs::status(fsPath(path), ec);
  const bool special =
      fs::exists(reached) && !fs::is_regular_file(reached) && !fs::is_directory(reached);
  // A link is written through, so the link stays and its last target gets the output.
  if (!special && !followLinks(path, &target_, error)) return false;
  const fs::file_status status = fs::status(fsPath(target_), ec);
  if (fs::is_directory(status)) {
    *error = target_ + " is a folder: name a file to write";
    return false;
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe (/dev/null, a FIFO) cannot be replaced by a rename: write to it.
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) {
      *error = "cannot write " + target_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::string reason;
  file_ = createBeside(target_, "partial", ownerOnly, &temporary_, &reason, true);
  if (file_ == nullptr) {
    *error = "cannot write beside " + target_ + ": " + reason +
             " (check that the folder exists and is writable)";
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  return true;
}

bool OutputFile::write(std::string_view text) {
  if (failed_ || file_ == nullptr) return false;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    failed_ = true;
  written_ += text.size();
  if (!failed_ && !temporary_.empty() && written_ - writtenBack_ >= kWriteBackBytes) {
    failed_ = !startWriteBack(file_, writtenBack_);
    writtenBack_ = written_;
  }
  return !failed_;
}

bool OutputFile::finish(std::string* error) {
  if (toStdout_) {
    if (!failed_ && std::fflush(stdout) == 0) return true;
    *error = "writing standard output failed";
    return false;
  }
  const std::string shown = temporary_.empty() ? target_ : temporary_;
  if (finished_) return true;
  if (file_ == nullptr) {
    *error = "nothing was opened for " + path_;
    return false;
  }
  bool ok = !failed_ && (temporary_.empty() ? std::fflush(file_) == 0 : flushToDisk(file_));
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  finished_ = ok;
  if (ok) return true;
  failed_ = true;
  *error = "writing " + shown + " failed (is the disk full?)";
  return false;
}

bool OutputFile::commit(std::string* error) {
  return commitOutputSet({this}, error) == SetState::Committed;
}

// The steps of commitOutputSet, with what they did so far, so that a failure can undo them.
class OutputSetCommit {
 public:
  OutputSetCommit(const std::vector<OutputFile*>& files, const CommitFault& fault)
      : files_(files), fault_(fault), aside_(files.size()), placed_(files.size(), false) {}

  SetState run(std::string* error) {
    for (OutputFile* file : files_) {
      if (!file->finish(error)) return SetState::Unchanged;
    }
    const std::vector<std::string> folders = foldersToLock();
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const std::string& folder : folders) locks.push_back(std::make_unique<FolderLock>(folder));
    const SignalsHeld held;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!moveAside(i, error)) return undo(error);
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!place(i, error)) return undo(error);
    }
    for (const std::string& old : aside_) {
      std::error_code ignored;
      if (!old.empty()) fs::remove(fsPath(old), ignored);
    }
    for (const std::string& folder : folders) syncFolder(folder);
    return SetState::Committed;
  }

 private:
  // The folders of the files that replace others, each once however its name is written (".",
  // "out" and "/abs/out" may be one folder, and a second lock on it would wait for the first),
  // in one order for every run, so that two runs locking the same folders cannot deadlock.
  std::vector<std::string> foldersToLock() const {
    struct Folder {
      FileIdentity identity;
      bool known = false;
      std::string name;
    };
    std::vector<Folder> found;
    for (OutputFile* file : files_) {
      if (!file->replacesFile()) continue;
      Folder folder;
      folder.name = folderOf(file->target());
      folder.known = identifyFile(folder.name, &folder.identity);
      found.push_back(std::move(folder));
    }
    const auto order = [](const Folder& a, const Folder& b) {
      return std::tie(a.known, a.identity.device, a.identity.file, a.name) <
             std::tie(b.known, b.identity.device, b.identity.file, b.name);
    };
    const auto same = [](const Folder& a, const Folder& b) {
      return a.known && b.known ? a.identity == b.identity : a.name == b.name;
    };
    std::sort(found.begin(), found.end(), order);
    found.erase(std::unique(found.begin(), found.end(), same), found.end());
    std::vector<std::string> folders;
    for (Folder& folder : found) folders.push_back(std::move(folder.name));
    return folders;
  }

  bool step(CommitStep kind, std::size_t i, std::string* error) const {
    if (!fault_ || fault_(kind, i)) return true;
    *error = "a test stopped the step for " + files_[i]->target();
    return false;
  }

  bool moveAside(std::size_t i, std::string* error) {
    const OutputFile& file = *files_[i];
    std::error_code ec;
    if (!file.replacesFile() || !fs::exists(fs::symlink_status(fsPath(file.target()), ec))) return true;
    // The name is taken exclusively first, so the rename replaces only our own empty file.
    std::string name, reason;
    std::FILE* reserved = createBeside(file.target(), "previous", true, &name, &reason);
    if (reserved == nullptr) {
      *error = "cannot move " + file.target() + " aside: " + reason;
      return false;
    }
    std::fclose(reserved);
    if (!step(CommitStep::MoveAside, i, error) || !replaceFile(file.target(), name, &reason)) {
      if (error->empty()) *error = "cannot move " + file.target() + " aside: " + reason;
      fs::remove(fsPath(name), ec);
      return false;
    }
    aside_[i] = name;
    return true;
  }

  bool place(std::size_t i, std::string* error) {
    OutputFile& file = *files_[i];
    if (!file.replacesFile()) return true;
    std::string reason;
    if (!step(CommitStep::Place, i, error) ||
        !replaceFile(file.temporaryPath(), file.target(), &reason)) {
      if (error->empty())
        *error = "cannot rename " + file.temporaryPath() + " to " + file.target() + ": " + reason;
      return false;
    }
    file.placed_ = true;
    placed_[i] = true;
    forgetOnSignal(file.temporaryPath());
    return true;
  }

  // Takes the new files out and puts the old ones back.
  SetState undo(std::string* error) {
    std::string lost;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const std::string& target = files_[i]->target();
      std::error_code ignored;
      if (placed_[i] && aside_[i].empty()) fs::remove(fsPath(target), ignored);
      if (aside_[i].empty()) continue;
      std::string reason;
      if (step(CommitStep::Restore, i, &reason) && replaceFile(aside_[i], target, &reason))
        continue;
      if (placed_[i]) fs::remove(fsPath(target), ignored);
      lost += "; " + target + " is missing, its earlier content is in " + aside_[i];
    }
    if (lost.empty()) {
      *error += "; the earlier outputs are unchanged";
      return SetState::Unchanged;
    }
    *error += "; the outputs are incomplete" + lost;
    return SetState::Incomplete;
  }

  const std::vector<OutputFile*>& files_;
  const CommitFault& fault_;
  std::vector<std::string> aside_;  // where each old file was moved, or empty
  std::vector<bool> placed_;
};

SetState commitOutputSet(const std::vector<OutputFile*>& files, std::string* error,
                         const CommitFault& fault) {
  error->clear();
  return OutputSetCommit(files, fault).run(error);
}

const NamedInput* inputWrittenBy(const std::string& output, const std::vector<NamedInput>& inputs) {
  FileIdentity written;
  const bool known =
      output == "-" ? identifyStream(stdout, &written) : identifyFile(output, &written);
  if (!known || !written.regular) return nullptr;
  for (const NamedInput& input : inputs) {
    FileIdentity read;
    const bool readKnown =
        input.path == "-" ? identifyStream(stdin, &read) : identifyFile(input.path, &read);
    if (readKnown && read == written) return &input;
  }
  return nullptr;
}

std::string outputWho(const std::string& path) {
  return path == "-" ? std::string("standard output") : "the output " + path;
}

std::string outputSetRefusal(const std::vector<NamedOutput>& outputs,
                             const std::vector<NamedInput>& inputs) {
  for (const NamedOutput& output : outputs) {
    const NamedInput* input = inputWrittenBy(output.path, inputs);
    if (input == nullptr) continue;
    // The input and standard input need no path: the command line names them once.
    const bool named = input->what != "the input" && input->what != "standard input";
    return output.who + " is " + input->what + (named ? " " + input->path : "") +
           "; choose another " + output.option;
  }
  for (std::size_t later = 1; later < outputs.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const std::string& a = outputs[later].path;
      const std::string& b = outputs[earlier].path;
      if (a == "-" || b == "-" ? a == b : sameTarget(a, b)) {
        return outputs[later].who + " is " + outputs[earlier].who + "; choose another " +
               outputs[later].option;
      }
    }
  }
  return std::string();
}

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return fs::equivalent(fsPath(a), fsPath(b), ignored);
}

bool sameTarget(const std::string& a, const std::string& b) {
  if (samePath(a, b)) return true;
  std::error_code errorA;
  std::error_code errorB;
  const auto absoluteA = fs::absolute(fsPath(a), errorA).lexically_normal();
  const auto absoluteB = fs::absolute(fsPath(b), errorB).lexically_normal();
  return !errorA && !errorB && absoluteA == absoluteB;
}

bool readWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  *bytes = std::move(content).str();
  return true;
}

}  // namespace ktl
