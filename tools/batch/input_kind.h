// Tells the kind of a `ktl group` input — JSON requests or an episode extract — from its first
// line, or from its name when it has none to read.
#ifndef TOOLS_BATCH_INPUT_KIND_H_
#define TOOLS_BATCH_INPUT_KIND_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace ktl {
namespace batch {

// "jsonl" when firstLine opens a JSON object (after a byte order mark and blanks), "csv"
// otherwise: an extract's header never starts with '{'.
const char* inputFormatOfLine(std::string_view firstLine);

// The format a name suggests: "csv" for .csv, .txt, .tsv and .psv in any case, also before
// .gz, .gzip, .zst or .zstd, else "jsonl".
const char* inputFormatOfName(const std::string& name);

// The name without the extensions that inputFormatOfName reads as an extract's, and without a
// compressed file's extension ("a.csv.gz" is "a", "b.jsonl.zst" is "b.jsonl").
std::string withoutExtractExtension(const std::string& name);

// Reads the first line of file, decompressed (ByteSource), at most maxBytes of it, into *line;
// the bytes taken from file go to *taken when it is not null. Returns false when the stream
// holds nothing.
bool readFirstLine(std::FILE* file, std::size_t maxBytes, std::string* line, std::string* taken);

// The format of input ("-" for standard input) from its first line, decompressed. A named
// file is read and closed again; the bytes taken from standard input are kept in *taken, for the run to read
// first. Falls back on the name for an empty or unreadable input (whose opening then fails)
// and for a terminal, which is not read ahead.
std::string detectInputFormat(const std::string& input, std::string* taken);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_INPUT_KIND_H_
