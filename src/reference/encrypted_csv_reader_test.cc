#include "reference/encrypted_csv_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "reference/reference_fixture.h"

namespace ktl {
namespace {

using Records = std::vector<std::vector<std::string>>;

class EncryptedCsvReaderTest : public testing::Test {
 protected:
  // Writes plain as the encrypted file under test.
  void Write(const std::string& plain) { writeEncryptedFile(path_, plain); }
  // Writes the file's bytes as they are.
  void WriteRaw(const std::string& bytes) { writeRawFile(path_, bytes); }

  // Every record of the file, up to the end of the data.
  Records Read(const CsvOptions& options = kStandardCsv) {
    EncryptedCsvReader reader;
    EXPECT_TRUE(reader.open(path_, kFixtureKey, options));
    Records records;
    for (std::int32_t count; (count = reader.readRecord()) != 0;) {
      EXPECT_EQ(static_cast<std::size_t>(count), reader.fields().size());
      records.push_back(reader.fields());
    }
    EXPECT_EQ(reader.readRecord(), 0) << "the end of the data stays the end";
    return records;
  }

  ScratchFolder folder_;
  const std::string path_ = folder_.file("test.csv.enc");
};

// The dialect applied to a whole text at once, without chunks: what the chunked reader must
// give for any text.
Records parseWhole(const std::string& text) {
  Records records;
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      fields.back() += c;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      records.push_back(fields);
      fields.assign(1, "");
    } else {
      fields.back() += c;
    }
  }
  if (!fields.back().empty()) records.push_back(fields);
  return records;
}

TEST_F(EncryptedCsvReaderTest, Dialect) {
  struct Case {
    const char* name;
    std::string plain;
    Records records;
  };
  const Case kCases[] = {
      {"ends_with_lf", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"last_line_without_lf", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"last_line_ends_in_separator", "a,b\nc,", {{"a", "b"}}},
      {"blank_line_is_one_empty_field", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"quoted_separator", "a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
      {"two_quoted_parts", "\"x\"\"y\"\n", {{"xy"}}},
      {"quote_in_mid_field", "ab\"c,d\"e\n", {{"abc,de"}}},
      {"quoted_lf", "\"a\nb\",c\n", {{"a\nb", "c"}}},
      {"cr_is_data", "a,b\r\n", {{"a", "b\r"}}},
      {"nul_is_data", std::string("a\0b\n", 4), {{std::string("a\0b", 3)}}},
      {"spaces_kept", " a , b \n", {{" a ", " b "}}},
      {"unclosed_quote_takes_the_rest", "a,\"b\nc,d\n", {{"a", "b\nc,d\n"}}},
      {"unclosed_quote_with_nothing_after", "a\nb,\"", {{"a"}}},
      {"empty_file", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(c.plain);
    EXPECT_EQ(Read(), c.records);
  }
}

TEST_F(EncryptedCsvReaderTest, SkipsHeader) {
  struct Case {
    const char* name;
    std::string plain;
    Records records;
  };
  const Case kCases[] = {
      {"header_dropped_whatever_it_holds", "a,b\nc,d\n", {{"c", "d"}}},
      {"no_lf_at_all", "a,b,c", {}},
      {"empty_file", "", {}},
      {"header_longer_than_a_chunk", std::string(5000, 'h') + "\nx\n", {{"x"}}},
      {"header_ends_at_chunk_end", std::string(4095, 'h') + "\nx\n", {{"x"}}},
      {"quotes_do_not_protect_the_header_lf", "\"a\nb\"\nc\n", {{"b\nc\n"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(c.plain);
    EXPECT_EQ(Read(kHeaderCsv), c.records);
  }
}

TEST_F(EncryptedCsvReaderTest, AssemblesRecordsAcrossChunks) {
  const std::string longField(5000, 'x');
  Write("a," + longField + "\n" + std::string(4090, 'y') + ",z\nlast\n");
  EXPECT_EQ(Read(), (Records{{"a", longField}, {std::string(4090, 'y'), "z"}, {"last"}}));
}

TEST_F(EncryptedCsvReaderTest, ChunkedReadingMatchesWholeText) {
  std::mt19937 random(20191920);
  // Quotes everywhere, and quotes seldom, as in reference files: records of plain fields that
  // end within a chunk, across its end, and beside quoted ones.
  const std::string alphabets[] = {"ab,\"\n\r ", "abcdefgh,,\n" + std::string(60, 'x') + "\""};
  for (const std::string& alphabet : alphabets) {
    for (std::size_t size : {4095u, 4096u, 4097u, 8192u, 12289u}) {
      SCOPED_TRACE(size);
      std::string text;
      for (std::size_t i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
      Write(text);
      EXPECT_EQ(Read(), parseWhole(text));
    }
  }
}

TEST_F(EncryptedCsvReaderTest, ReadsMultiChunkSample) {
  const std::string dir = std::string(KTL_REFERENCE_TESTDATA) + "blowfish/";
  std::ifstream plainIn(dir + "multichunk.csv", std::ios::binary);
  const std::string plain((std::istreambuf_iterator<char>(plainIn)),
                          std::istreambuf_iterator<char>());
  EncryptedCsvReader reader;
  ASSERT_TRUE(reader.open(dir + "multichunk.csv.enc", "Sample16ByteKey!", kStandardCsv));
  Records records;
  while (reader.readRecord() != 0) records.push_back(reader.fields());
  EXPECT_EQ(records, parseWhole(plain));
  EXPECT_GT(records.size(), 100u);
}

TEST_F(EncryptedCsvReaderTest, DropsTrailingPartialBlock) {
  WriteRaw(encryptText("a\nb\n") + "xyz");
  EXPECT_EQ(Read(), (Records{{"a"}, {"b"}}));
  WriteRaw(encryptText(std::string(4096, 'q')) + "xyz");
  EXPECT_EQ(Read(), (Records{{std::string(4096, 'q')}}));
  WriteRaw("xyz");
  EXPECT_EQ(Read(), Records{});
}

// Failures

TEST_F(EncryptedCsvReaderTest, MissingFileDoesNotOpen) {
  EncryptedCsvReader reader;
  EXPECT_FALSE(reader.open(folder_.file("absent.csv.enc"), kFixtureKey, kStandardCsv));
  EXPECT_EQ(reader.problem(), "does not exist");
  EXPECT_EQ(reader.readRecord(), 0);
}

TEST_F(EncryptedCsvReaderTest, FolderDoesNotOpen) {
  EncryptedCsvReader reader;
  EXPECT_FALSE(reader.open(folder_.prefix(), kFixtureKey, kHeaderCsv));
  EXPECT_EQ(reader.problem(), "is a folder, not a file");
  EXPECT_EQ(reader.readRecord(), 0);
}

TEST_F(EncryptedCsvReaderTest, EmptyKeyDoesNotOpen) {
  Write("a\n");
  EncryptedCsvReader reader;
  EXPECT_FALSE(reader.open(path_, "", kStandardCsv));
  EXPECT_EQ(reader.readRecord(), 0);
}

TEST_F(EncryptedCsvReaderTest, RecordAboveLimitEndsTheData) {
  constexpr std::size_t kLimit = EncryptedCsvReader::kMaxRecordSize;
  struct Case {
    const char* name;
    std::string plain;
    Records records;
    bool tooLong;
  };
  const std::string big(kLimit - 1, 'x');  // with its line end, just at the limit
  const Case kCases[] = {
      {"at_limit", big + "\nb\n", {{big}, {"b"}}, false},
      {"one_field_above", "a\n" + std::string(kLimit + 1, 'y') + "\nb\n", {{"a"}}, true},
      {"many_fields_above", "a\n" + std::string(kLimit + 1, ','), {{"a"}}, true},
      {"quoted_line_ends_above", "\"" + std::string(kLimit + 1, '\n'), {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(c.plain);
    EncryptedCsvReader reader;
    ASSERT_TRUE(reader.open(path_, kFixtureKey, kStandardCsv));
    Records records;
    while (reader.readRecord() != 0) records.push_back(reader.fields());
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(reader.recordTooLong(), c.tooLong);
    EXPECT_EQ(reader.problem(), c.tooLong ? "is longer than 1 MiB" : "");
    EXPECT_EQ(reader.readRecord(), 0);
  }
}

TEST_F(EncryptedCsvReaderTest, TellsWhetherTheKeyGivesText) {
  Write("ADMIMETH,11\nSEX,1\tx\r\n" + std::string(5000, 'z') + "\n");
  EncryptedCsvReader right;
  ASSERT_TRUE(right.open(path_, kFixtureKey, kStandardCsv));
  EXPECT_TRUE(right.looksLikeText()) << "nothing read yet";
  while (right.readRecord() != 0) {
  }
  EXPECT_TRUE(right.looksLikeText());
  EncryptedCsvReader wrong;
  ASSERT_TRUE(wrong.open(path_, "WrongKey16Bytes!", kStandardCsv));
  while (wrong.readRecord() != 0) {
  }
  EXPECT_FALSE(wrong.looksLikeText());
  EXPECT_EQ(wrong.problem(), "");
}

TEST_F(EncryptedCsvReaderTest, WrongKeyGivesOtherRecordsAndEnds) {
  Write("list,code,value\nA,1,2\n");
  EncryptedCsvReader reader;
  ASSERT_TRUE(reader.open(path_, "WrongKey16Bytes!", kStandardCsv));
  std::int32_t count = reader.readRecord();
  if (count != 0) {
    EXPECT_NE(reader.fields(), (std::vector<std::string>{"list", "code", "value"}));
  }
  for (int i = 0; i < 100 && count != 0; ++i) count = reader.readRecord();
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace ktl
