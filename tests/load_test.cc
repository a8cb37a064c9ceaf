// Loads the built plug-in at run time, by its file name, and calls its exports exactly as a
// host does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ktl1920/plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constexpr char kUnknownRequest[] = R"({"Group":"XXX","Spell":{"Id":"1","Episodes":[{"Id":"11"}]}})";
constexpr char kUnknownResponse[] =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, )"
    R"(please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"11",)"
    R"("Success":false}]})";
constexpr char kEmptySchema[] =
    R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})";

// The library, opened once for the whole program as a host keeps it open.
class Plugin {
 public:
  Plugin() {
#if defined(_WIN32)
    handle_ = LoadLibraryA(KTL_PLUGIN_PATH);
#else
    handle_ = dlopen(KTL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool isLoaded() const { return handle_ != nullptr; }

  // The export of that name as a function of type F, or null.
  template <typename F>
  F* find(const char* name) const {
    if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<F*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return reinterpret_cast<F*>(dlsym(handle_, name));
#endif
  }

 private:
  void* handle_ = nullptr;
};

const Plugin& plugin() {
  static const Plugin loaded;
  return loaded;
}

using ProcessFn = int(int, const char*, char*, size_t);
using BufferFn = int(char*, size_t);
using TextFn = const char*();
using IntFn = int();

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin().isLoaded()) << KTL_PLUGIN_PATH;
    process_ = plugin().find<ProcessFn>("CS_Process");
    schema_ = plugin().find<BufferFn>("CS_GetSchema");
    ASSERT_NE(process_, nullptr);
    ASSERT_NE(schema_, nullptr);
  }

  // Calls CS_Process over a buffer with 16 sentinel bytes past capacity; returns the text
  // up to the first NUL.
  std::string process(const char* request, std::size_t capacity = 4096) {
    buffer_.assign(capacity + 16, '#');
    result_ = process_(0, request, buffer_.data(), capacity);
    return buffer_.substr(0, buffer_.find('\0'));
  }

  ProcessFn* process_ = nullptr;
  BufferFn* schema_ = nullptr;
  std::string buffer_;
  int result_ = 0;
};

TEST_F(LoadTest, DescriptiveExports) {
  EXPECT_STREQ(plugin().find<TextFn>("CS_PluginName")(), "KTL_1920");
  EXPECT_STREQ(plugin().find<TextFn>("CS_ProtocolFormat")(), "JSON");
  EXPECT_STREQ(plugin().find<TextFn>("CS_Description")(), "KTL 2019/20 Planning Tool");
  EXPECT_EQ(plugin().find<IntFn>("CS_VersionMjr")(), 1);
  EXPECT_EQ(plugin().find<IntFn>("CS_VersionMnr")(), 0);
  EXPECT_EQ(plugin().find<IntFn>("GetVersion")(), 11);

  unsigned char record[40];
  std::memset(record, 0xAB, sizeof record);
  auto* info = plugin().find<PluginInfo*(PluginInfo*)>("Info");
  ASSERT_NE(info, nullptr);
  PluginInfo* const asInfo = reinterpret_cast<PluginInfo*>(record);
  EXPECT_EQ(info(asInfo), asInfo);
  const unsigned char one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record, one, sizeof one), 0);
  EXPECT_STREQ(asInfo->name, "KTL_1920");
  EXPECT_STREQ(asInfo->type, "Processor");
  EXPECT_STREQ(asInfo->protocol, "JSON");
  EXPECT_STREQ(asInfo->description, "KTL 2019/20 Planning Tool");
}

TEST_F(LoadTest, OneProcessorBehindExportAndObject) {
  auto* getPlugin = plugin().find<IProcessor*()>("GetPlugin");
  ASSERT_NE(getPlugin, nullptr);
  IProcessor* const object = getPlugin();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(getPlugin(), object);

  const std::string byExport = process(kUnknownRequest);
  std::string buffer(4096, '#');
  EXPECT_EQ(object->Process(0, kUnknownRequest, buffer.data(), buffer.size()), result_);
  EXPECT_EQ(buffer.substr(0, buffer.find('\0')), byExport);
  EXPECT_EQ(object->GetSchema(buffer.data(), buffer.size()), 87);
  EXPECT_EQ(object->Prepare(nullptr), false);
}

TEST_F(LoadTest, UnpreparedResponse) {
  EXPECT_EQ(process(kUnknownRequest), kUnknownResponse);
  EXPECT_EQ(result_, 187);
  EXPECT_EQ(buffer_[186], '\0');
  EXPECT_EQ(buffer_.substr(187, 8), "########");
}

TEST_F(LoadTest, CapacityFloorIs256) {
  buffer_.assign(300, '#');
  EXPECT_EQ(process_(0, kUnknownRequest, buffer_.data(), 255), 0);
  EXPECT_EQ(buffer_, std::string(300, '#'));
  EXPECT_EQ(process_(0, kUnknownRequest, nullptr, 4096), 0);
  EXPECT_EQ(process(kUnknownRequest, 256), kUnknownResponse);
  EXPECT_EQ(result_, 187);
}

TEST_F(LoadTest, LongResponseIsTruncated) {
  std::string request = R"({"Group":"XXX","Spell":{"Id":"1","Episodes":[)";
  for (int i = 0; i < 10; ++i) request += R"({"Id":"1)" + std::to_string(i) + "\"},";
  request.back() = ']';
  request += "}}";
  const std::string whole = process(request.c_str());
  ASSERT_EQ(result_, static_cast<int>(whole.size() + 1));
  ASSERT_GT(whole.size(), 300u);

  EXPECT_EQ(process(request.c_str(), 300), whole.substr(0, 299));
  EXPECT_EQ(result_, static_cast<int>(whole.size()));
  EXPECT_EQ(buffer_.substr(299), std::string(1, '\0') + std::string(16, '#'));
}

TEST_F(LoadTest, Schema) {
  std::string buffer(120, '#');
  EXPECT_EQ(schema_(buffer.data(), 100), 87);
  EXPECT_EQ(buffer.substr(0, 87), std::string(kEmptySchema) + '\0');
  EXPECT_EQ(buffer.substr(87), std::string(33, '#'));
  // Too small a buffer gets the start of the document and its full length.
  buffer.assign(120, '#');
  EXPECT_EQ(schema_(buffer.data(), 40), 86);
  EXPECT_EQ(buffer.substr(0, 41), std::string(kEmptySchema).substr(0, 39) + '\0' + '#');
  EXPECT_EQ(schema_(nullptr, 0), 86);
  buffer.assign(8, '#');
  EXPECT_EQ(schema_(buffer.data(), 0), 86);
  EXPECT_EQ(buffer, "########");
}

TEST_F(LoadTest, FailedPrepareIsReported) {
  auto* prepare = plugin().find<bool(const char*)>("CS_Prepare");
  auto* report = plugin().find<BufferFn>("CS_PrepareReport");
  ASSERT_NE(prepare, nullptr);
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(prepare(nullptr));
  EXPECT_FALSE(prepare("no-such-folder/"));
  const int length = report(nullptr, 0);
  ASSERT_GT(length, 2);
  std::string buffer(static_cast<std::size_t>(length) + 1, '#');
  EXPECT_EQ(report(buffer.data(), buffer.size()), length + 1);
  EXPECT_EQ(buffer.substr(0, 32), R"({"Attempted":true,"Success":fals)");
  // A failed preparation registers no mode.
  EXPECT_EQ(process(kUnknownRequest), kUnknownResponse);
  EXPECT_EQ(schema_(nullptr, 0), 86);
}

// Every case of the JSON parsing suite goes through CS_Process. None is a request, so every
// one is answered with {}: the invalid ones (n_) because they do not parse.
TEST_F(LoadTest, JsonParsingSuite) {
  int invalid = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KTL_JSON_SUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string response = process(text.c_str());
    ASSERT_LT(static_cast<std::size_t>(result_), buffer_.size());
    if (name.rfind("n_", 0) == 0) {
      ++invalid;
      EXPECT_EQ(response, "{}");
      EXPECT_EQ(result_, 3);
    } else {
      EXPECT_EQ(response, "{}");  // valid JSON, but not a request
    }
  }
  EXPECT_GE(invalid, 180);
}

TEST_F(LoadTest, DeepNestingGetsAResponse) {
  const std::string arrays = std::string(100000, '[') + std::string(100000, ']');
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(100000, '}');
  EXPECT_EQ(process(arrays.c_str()), "{}");
  EXPECT_EQ(process(objects.c_str()), "{}");
  EXPECT_EQ(process(std::string(100000, '[').c_str()), "{}");

  const std::string inEpisode =
      R"({"Group":"XXX","Spell":{"Id":"1","Episodes":[{"Id":"11","Diagnosis":)" + arrays +
      R"(,"Nested":)" + objects + "}]}}";
  EXPECT_EQ(process(inEpisode.c_str()), kUnknownResponse);
  EXPECT_EQ(result_, 187);
}

}  // namespace
