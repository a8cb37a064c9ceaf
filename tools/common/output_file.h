// The files the tools write and read whole: an output file written under a temporary name of
// its own beside its final one and renamed only when it is complete and on disk, a set of such
// files put in place together, and the checks that keep an output off every input.
#ifndef TOOLS_COMMON_OUTPUT_FILE_H_
#define TOOLS_COMMON_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ktl {

// How much an output file holds before what it holds is handed on to be put on disk.
constexpr std::uint64_t kWriteBackBytes = 8 << 20;

class OutputFile {
 public:
  OutputFile() = default;
  // Removes the temporary file unless it was put in place.
  ~OutputFile();
  // Owns an open file and a temporary name on disk.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the output path for writing: standard output when path is "-", which is then
  // written straight away. Otherwise every link of a chain is followed to the final target; a
  // target that is a device or a pipe is written straight away too, and a regular file (or a
  // name not yet taken) is written under a new temporary name in the target's folder,
  // "TARGET.partial-PID-NONCE", created exclusively so that nothing planted there is written
  // through. The temporary file is removed on SIGINT, SIGTERM and SIGHUP. ownerOnly gives
  // the new file mode 0600. False with the reason in *error.
  bool open(const std::string& path, std::string* error, bool ownerOnly = false);
  // False once any write has failed (a full disk, say); the error is kept for finish().
  // A file written under a temporary name is handed on to be put on disk every
  // kWriteBackBytes, while the run goes on, so that finish() has little left to wait for.
  bool write(std::string_view text);
  // Flushes the file to disk and closes it (standard output and devices are only flushed).
  // False with the reason in *error.
  bool finish(std::string* error);
  // finish(), then renames the file to its final name: the output of a single file.
  bool commit(std::string* error);

  const std::string& path() const { return path_; }
  // The final name after every link was followed.
  const std::string& target() const { return target_; }
  // The temporary name; empty when the output is written straight away.
  const std::string& temporaryPath() const { return temporary_; }
  bool replacesFile() const { return !temporary_.empty(); }

 private:
  friend class OutputSetCommit;

  std::string path_;
  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool toStdout_ = false;
  bool failed_ = false;
  bool finished_ = false;
  bool placed_ = false;
  std::uint64_t written_ = 0;      // bytes written so far
  std::uint64_t writtenBack_ = 0;  // the bytes before this were handed on to be put on disk
};

// A step of putting a set of outputs in place, for a test's fault injection.
enum class CommitStep { MoveAside, Place, Restore };
// Called before each step with the file's index in the set; a false answer makes the step
// fail as a full disk or a lost folder would.
using CommitFault = std::function<bool(CommitStep step, std::size_t index)>;

// What became of a set of outputs.
enum class SetState {
  Committed,   // the new set is in place, whole
  Unchanged,   // nothing was put in place: what the final names held before is still there
  Incomplete,  // a failure part-way could not be undone: some final names are missing
};

// Puts a set of outputs in place so that their final names never hold a mix of old and new
// files. Every file is finished (on disk) first. Then, holding a lock on each target folder (so
// that two runs on one set take turns) and with termination signals deferred, each existing
// final file is moved aside to "TARGET.previous-PID-NONCE", each new file renamed to its final
// name, and the old files removed. A failure part-way moves the new files out and the old
// ones back (Unchanged); when even that fails, the final names whose old file could not be
// restored stay missing and *error names where the old file lies (Incomplete). Put files
// that readers look for last, such as a summary, last in files. fault is for tests only.
SetState commitOutputSet(const std::vector<OutputFile*>& files, std::string* error,
                         const CommitFault& fault = nullptr);

// A file a command reads, as its messages name it: {"the key file", "my.key"}. A path of "-"
// stands for standard input.
struct NamedInput {
  std::string what;
  std::string path;
};

// The first input that the output would write over: the same file after following links
// (device and file number), where "-" is standard output as an output and standard input as
// an input. Only a regular file can be written over; null when there is no such input.
const NamedInput* inputWrittenBy(const std::string& output, const std::vector<NamedInput>& inputs);

// A file a command writes, as its refusals name it.
struct NamedOutput {
  std::string path;    // "-" is standard output
  std::string who;     // "the output o.csv", "the summary file"
  std::string option;  // the option that names it: "-o", "--summary"
};
// How refusals name an output written by -o: "the output PATH", "standard output" for "-".
std::string outputWho(const std::string& path);

// The one refusal every writer gives before it opens anything, empty when the set may be
// written: an output that would write over an input, by any name, link or redirect ("the
// summary file is the key file k.key; choose another --summary"), or one that is an earlier
// output of the set ("the report file is the summary file; choose another --report").
std::string outputSetRefusal(const std::vector<NamedOutput>& outputs,
                             const std::vector<NamedInput>& inputs);

// True when a and b name one existing file (through links, or two spellings of one path).
bool samePath(const std::string& a, const std::string& b);
// Also true for two names of one file that does not exist yet.
bool sameTarget(const std::string& a, const std::string& b);

// Reads the whole of the file at path into *bytes. False when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string* bytes);

}  // namespace ktl

#endif  // TOOLS_COMMON_OUTPUT_FILE_H_
