// secrets.enc: encoding, cipher, file reader, load/save on real files in a temporary folder,
// the interrupted save and the file modes.
#include "secrets/secrets_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "base/command.hpp"
#include "base/text.hpp"
#include "secrets/crypto.hpp"
#include "support/store_env.hpp"

namespace vt::secrets {
namespace {

using testing::error_of;
using testing::fingerprint_a;
using testing::kLabel;
using testing::read_file;
using testing::StoreEnv;
using testing::write_file;

// Two digits make one byte, so "feff" gives 0xfe 0xff. Testing i + 1 against the size keeps an
// empty input out of the loop and drops an odd last digit; a pair that does not start with a hex
// digit makes std::stoi throw.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// Builds a fixed-size key or nonce from hex. The copy runs to the end of the decoded bytes, so the
// text must not decode to more than Array holds; a shorter text leaves the remaining elements
// zero.
template <typename Array>
Array array_of(std::string_view h) {
  Array out{};
  const std::string bytes = unhex(h);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The lengths cover all three remainders modulo 3: one byte over gives two padding signs, two
// bytes over give one, none gives no padding. The last two rows reach the symbols that are neither
// letters nor digits: ff fe fd splits into the six-bit values 63, 63, 59, 61, which is "//79".
TEST(Base64, Rfc4648VectorsRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe\xfd", "//79"},
                                                         {"\xfb\xff", "+/8="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(crypto::base64_encode(plain), encoded);
    EXPECT_EQ(crypto::base64_decode(encoded), plain) << encoded;
  }
}

// The decoder takes one spelling for each byte string. In "Zh==" the h stands for 33, binary
// 100001, whose last four bits belong to no byte and must be zero; "Zg==" is the accepted form.
// The number in a message is the character's byte value (h is 104) and the offset counts from 0.
TEST(Base64, NonCanonicalFormsRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm9vY", "Invalid input length"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits not zero
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9 v", "Invalid symbol 32, offset 3."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"-_8=", "Invalid symbol 45, offset 0."},  // URL-safe alphabet
  };
  for (const auto& [text, description] : cases) {
    // Reaching the line after the call means the text was decoded, which is recorded without
    // leaving the loop. An exception of another type is not caught here and fails the test.
    try {
      crypto::base64_decode(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const crypto::Base64Error& e) {
      EXPECT_STREQ(e.what(), description) << text;
    }
  }
}

// With key and nonce both given, the sealed bytes are fully determined and can be compared whole.
// The empty plaintext is included because it gives a tag with no ciphertext before it.
TEST(Cipher, GcmKnownAnswersWithInjectedNonce) {
  struct Vector {
    const char *key, *nonce, *plaintext, *ciphertext, *tag;
  } vectors[] = {
      // The published AES-256-GCM test cases without associated data.
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& v : vectors) {
    const auto key = array_of<crypto::Key>(v.key);
    const auto nonce = array_of<crypto::Nonce>(v.nonce);
    const std::string blob = crypto::seal(key, nonce, unhex(v.plaintext));
    // The blob is the nonce, then the ciphertext, then the tag, with nothing between them. The
    // vectors are in lower case, so text::hex has to produce lower case too.
    EXPECT_EQ(vt::text::hex(blob), std::string(v.nonce) + v.ciphertext + v.tag);
    // Opening needs just the key, since the nonce is read back from the front of the blob.
    EXPECT_EQ(crypto::open(key, blob), unhex(v.plaintext));
  }
}

TEST(SecretsFile, WrittenCompactInMemberOrder) {
  EXPECT_EQ(write_secrets_file({"ab12", "QUJD"}), R"({"fingerprint_hash":"ab12","data":"QUJD"})");
}

// An empty `fields` means the text must be refused. Members may come in either order, and unknown
// ones are skipped even when they repeat names inside, but a repeated known member is refused even
// if both values agree. An array of exactly two strings is read as hash, then data. Text after the
// value and a leading byte order mark are refused, while surrounding white space is not.
TEST(SecretsFile, ReaderTable) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {R"({"fingerprint_hash":"h","data":"d"})", {{"h", "d"}}},
      {R"({"data":"d","fingerprint_hash":"h"})", {{"h", "d"}}},
      {" \r\n\t{ \"fingerprint_hash\" : \"h\" , \"data\" : \"d\" } \n", {{"h", "d"}}},
      {R"({"fingerprint_hash":"h","data":"d","extra":{"x":1,"x":2},"more":[1,null]})",
       {{"h", "d"}}},
      {R"(["h","d"])", {{"h", "d"}}},
      {R"({"fingerprint_hash":"h","data":"d","data":"e"})", std::nullopt},
      {R"({"fingerprint_hash":"h","fingerprint_hash":"h","data":"d"})", std::nullopt},
      {R"({"fingerprint_hash":"h"})", std::nullopt},
      {R"({"fingerprint_hash":"h","data":5})", std::nullopt},
      {R"({"fingerprint_hash":null,"data":"d"})", std::nullopt},
      {R"({"fingerprint_hash":"h","data":"d"}x)", std::nullopt},
      {R"({"fingerprint_hash":"h","data":"d"}{})", std::nullopt},
      {R"(["h"])", std::nullopt},
      {R"(["h","d","e"])", std::nullopt},
      {R"(["h",1])", std::nullopt},
      {"\xEF\xBB\xBF{\"fingerprint_hash\":\"h\",\"data\":\"d\"}", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"\"h\"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_secrets_file(c.text);
    if (!c.fields) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    // An assertion, not an expectation, because the next lines dereference the optional; a failure
    // here ends the whole table.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->fingerprint_hash, c.fields->first) << c.text;
    EXPECT_EQ(got->data, c.fields->second) << c.text;
  }
}

// The second label contains a blank and a tilde, the two ends of the printable ASCII range, so
// both bounds are inclusive. The one ending in a newline has the right length and fails on that
// character alone.
TEST(StoreLabel, ExactlyEighteenPrintableAsciiBytes) {
  EXPECT_TRUE(valid_store_label("test-label-18bytes"));
  EXPECT_TRUE(valid_store_label("~ !\"#$%&'()*+,-./0"));
  EXPECT_FALSE(valid_store_label("test-label-17byte"));
  EXPECT_FALSE(valid_store_label("test-label-19bytes!"));
  EXPECT_FALSE(valid_store_label("test-label-18byte\n"));
  EXPECT_FALSE(valid_store_label("test-label-18by\xc3\xa9"));  // 18 bytes, not ASCII
}

// ---- load and save on real files ------------------------------------------------------------

class SecretsFileStore : public ::testing::Test {
 protected:
  // A file with this machine's hash and the given data member.
  void put_data(const std::string& data) {
    std::filesystem::create_directories(env.dir());
    write_file(env.file(), write_secrets_file({crypto::sha256_hex(fingerprint_a()), data}));
  }
  // Makes a data member the way a save would, but from any plaintext, including ones that
  // save_secrets could not produce. The fixed nonce makes the result repeatable, and another label
  // derives another key, so load_secrets cannot decrypt the result.
  std::string sealed(std::string_view plaintext, std::string_view label = kLabel) {
    const auto key = derive_secrets_key(fingerprint_a(), label);
    return crypto::base64_encode(crypto::seal(key, crypto::Nonce{}, plaintext));
  }
  // gtest constructs a new fixture object for each test, so each test gets a StoreEnv of its own.
  StoreEnv env;
};

// The texts are those that JSON escaping or UTF-8 handling could change: quotes, backslashes, line
// ends, Chinese, an empty key with an empty value, and control characters.
TEST_F(SecretsFileStore, RoundTripOfAwkwardTexts) {
  const SecretsMap map = {{"quote\"key", "va\"lue"},
                          {"back\\slash", "C:\\path\\"},
                          {"lines\n", "one\r\ntwo\n"},
                          {"中文键", "数字人工作台"},
                          {"", ""},
                          {"ctl", std::string("\x01\x1f\x7f", 3)}};
  save_secrets(map, fingerprint_a());
  EXPECT_EQ(load_secrets(fingerprint_a()), map);

  // The exact shape of the file: compact, members in order, this machine's hash.
  const std::string content = read_file(env.file());
  // The pattern accepts any number of padding signs, so the check of the length modulo 4 further
  // down completes it.
  static const std::regex shape(
      R"re(\{"fingerprint_hash":"([0-9a-f]{64})","data":"([A-Za-z0-9+/]+=*)"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(content, m, shape)) << content;
  EXPECT_EQ(m[1].str(), crypto::sha256_hex(fingerprint_a()));
  EXPECT_EQ(m[2].str().size() % 4, 0u);

  // Each save draws a new nonce.
  save_secrets(map, fingerprint_a());
  // Map, fingerprint and label are the same for both saves, so the nonce is what makes the files
  // differ.
  EXPECT_NE(read_file(env.file()), content);
}

// Decrypts the file by hand instead of calling load_secrets, because parsing would hide how the
// text was escaped. Quotes, backslashes, the newline and 0x01 are escaped; the slash and the
// Chinese character are written as they are.
TEST_F(SecretsFileStore, PlaintextIsCompactJsonWithStandardEscapes) {
  set_nonce_source_for_tests([] { return crypto::Nonce{}; });
  save_secrets({{"a\"b", "x\\y\n/中"}, {"k", "\x01"}}, fingerprint_a());
  const auto fields = read_secrets_file(read_file(env.file()));
  ASSERT_TRUE(fields);
  const auto key = derive_secrets_key(fingerprint_a(), kLabel);
  EXPECT_EQ(crypto::open(key, crypto::base64_decode(fields->data)),
            "{\"a\\\"b\":\"x\\\\y\\n/中\",\"k\":\"\\u0001\"}");
}

TEST_F(SecretsFileStore, EmptyMapGivesFortyCharactersAndItsLine) {
  ::testing::internal::CaptureStdout();
  save_secrets({}, fingerprint_a());
  // Compares everything that was printed, so an additional line from the save would fail here as
  // well.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Secrets] ✅ 已加密保存 0 个密钥\n");
  const auto fields = read_secrets_file(read_file(env.file()));
  ASSERT_TRUE(fields);
  // The plaintext is "{}", 2 bytes; with 12 bytes of nonce and 16 of tag that makes 30, and base64
  // turns 30 bytes into 40 characters without padding.
  EXPECT_EQ(fields->data.size(), 40u);
  EXPECT_EQ(crypto::base64_decode(fields->data).size(), 30u);
  EXPECT_TRUE(load_secrets(fingerprint_a()).empty());
}

// A missing file is the normal state before the first save, so it yields an empty map and no
// error. The folder is there after the load, the file is not.
TEST_F(SecretsFileStore, MissingFileIsAnEmptyStoreAndCreatesNone) {
  EXPECT_TRUE(load_secrets(fingerprint_a()).empty());
  EXPECT_TRUE(std::filesystem::is_directory(env.dir()));
  EXPECT_FALSE(std::filesystem::exists(env.file()));
}

// The data would decrypt with this machine's key in both rounds, so the hash alone decides. It is
// compared case-sensitively, and a mismatch gives an empty map instead of an error.
TEST_F(SecretsFileStore, ForeignOrUpperCaseHashDeletesTheFile) {
  for (const std::string& hash : {crypto::sha256_hex("another machine's fingerprint"), [] {
                                    std::string upper = crypto::sha256_hex(fingerprint_a());
                                    for (auto& c : upper)
                                      c = char(std::toupper(static_cast<unsigned char>(c)));
                                    return upper;
                                  }()}) {
    std::filesystem::create_directories(env.dir());
    // Written anew in each round because the load before it removed the file.
    write_file(env.file(), write_secrets_file({hash, sealed(R"({"k":"v"})")}));
    EXPECT_TRUE(load_secrets(fingerprint_a()).empty()) << hash;
    EXPECT_FALSE(std::filesystem::exists(env.file())) << hash;
  }
}

// Unlike a file with a foreign hash, one that carries this machine's hash but cannot be read gives
// an error and is kept byte for byte.
TEST_F(SecretsFileStore, DamagedFilesFailAndStayAsTheyWere) {
  const std::string good = sealed(R"({"k":"v"})");
  std::string flipped = good;  // one base64 character changed inside the ciphertext
  // The 12-byte nonce fills characters 0 to 15, and the 9 bytes of ciphertext start at character
  // 16. Character 20 holds bits of byte 15, so it is the ciphertext that changes. Choosing between
  // A and B ensures that the character really differs.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  const std::string hash = crypto::sha256_hex(fingerprint_a());
  // The cases follow the order in which a load can fail: reading, file format, base64, length,
  // decryption, then the plaintext. 28 bytes are a nonce and a tag with nothing between, refused
  // before decryption; 29 bytes are the shortest that reach it. The blank replaces a character
  // instead of being inserted, so the length stays valid.
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // exact, or a prefix when it ends in ": "
  } cases[] = {
      {"empty file", "", "密钥文件格式错误"},
      {"empty object", "{}", "密钥文件格式错误"},
      {"not json", "garbage", "密钥文件格式错误"},
      {"not utf-8", "{\"fingerprint_hash\":\"\xff\",\"data\":\"\"}", "读取密钥文件失败: "},
      {"28 bytes", write_secrets_file({hash, crypto::base64_encode(std::string(28, 'x'))}),
       "加密数据损坏"},
      {"29 bytes, wrong tag",
       write_secrets_file({hash, crypto::base64_encode(std::string(29, 'x'))}),
       "解密失败：密钥不匹配或数据已损坏"},
      {"changed character", write_secrets_file({hash, flipped}),
       "解密失败：密钥不匹配或数据已损坏"},
      {"blank in data", write_secrets_file({hash, good.substr(0, 8) + " " + good.substr(9)}),
       "Base64 解码失败: "},
      {"other label", write_secrets_file({hash, sealed(R"({"k":"v"})", "other-label-18byte")}),
       "解密失败：密钥不匹配或数据已损坏"},
      {"plaintext array", write_secrets_file({hash, sealed("[]")}), "反序列化失败: "},
      {"plaintext number value", write_secrets_file({hash, sealed(R"({"k":5})")}),
       "反序列化失败: invalid type: integer `5`, expected a string"},
      {"plaintext trailing text", write_secrets_file({hash, sealed(R"({"k":"v"} x)")}),
       "反序列化失败: "},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(env.dir());
    write_file(env.file(), c.content);
    const std::string error = error_of([] { load_secrets(fingerprint_a()); });
    // For a prefix, some detail must follow it, but its wording is left open.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size())
          << c.name << ": " << error;
    else
      EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(read_file(env.file()), c.content) << c.name;
  }
}

TEST_F(SecretsFileStore, OnlyARegularFileIsRead) {
  // A valid store of this machine elsewhere, and something else in the file's place: a link to
  // it (also a dangling one), or a pipe that no one writes to. None is read or waited on.
  save_secrets({{"k", "elsewhere"}}, fingerprint_a());
  // Moved out of the store folder but still valid for this machine, so a load that followed the
  // link would succeed and return "elsewhere" instead of an error.
  const auto elsewhere = env.root() / "planted.enc";
  std::filesystem::rename(env.file(), elsewhere);
  const std::string planted = read_file(elsewhere);
  // The dangling link must give the same error as the good one. If it were followed, it would look
  // like a missing file, which counts as an empty store. Error 40 is ELOOP on Linux.
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"link", [&] { std::filesystem::create_symlink(elsewhere, env.file()); },
       "读取密钥文件失败: Too many levels of symbolic links (os error 40)"},
      {"dangling link", [&] { std::filesystem::create_symlink(env.root() / "gone", env.file()); },
       "读取密钥文件失败: Too many levels of symbolic links (os error 40)"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(env.file().c_str(), 0600), 0); },
       "读取密钥文件失败: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside the lambda returns from the lambda only; the loop body still goes on.
    c.plant();
    // On a thread of its own, so that a load that waits fails the test instead of hanging it.
    auto outcome = std::make_shared<std::promise<std::string>>();
    // The future is taken before the thread starts. The thread holds its own shared pointer to the
    // promise, so a load that is still waiting when the test gives up does not leave it with a
    // destroyed object.
    auto result = outcome->get_future();
    std::thread([outcome] {
      outcome->set_value(error_of([] { load_secrets(fingerprint_a()); }));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), c.error);
    // A save puts a file of its own in the link's place; the target stays as it was.
    save_secrets({{"k", "here"}}, fingerprint_a());
    EXPECT_EQ(load_secrets(fingerprint_a()).at("k"), "here");
    EXPECT_EQ(read_file(elsewhere), planted);
    // The name must be free again, since neither create_symlink nor mkfifo replaces an existing
    // entry.
    std::filesystem::remove(env.file());
  }
}

TEST_F(SecretsFileStore, ExtraMemberIgnored) {
  std::filesystem::create_directories(env.dir());
  // The unknown member comes first and the two known ones are in reverse order, so the values must
  // be found by name.
  write_file(env.file(), "{\"version\":2,\"data\":\"" + sealed(R"({"k":"v"})") +
                             "\",\"fingerprint_hash\":\"" + crypto::sha256_hex(fingerprint_a()) +
                             "\"}");
  EXPECT_EQ(load_secrets(fingerprint_a()), (SecretsMap{{"k", "v"}}));
}

// The first round has no label, the second one of 11 characters where 18 are needed. Both must
// fail before a store file appears, and the error text must not repeat the rejected value.
TEST_F(SecretsFileStore, LabelSettingMissingOrInvalidFailsWithoutShowingIt) {
  for (const std::optional<std::string>& label :
       {std::optional<std::string>{}, std::optional<std::string>{"short-label"}}) {
    env.set_label(label);
    const std::string error = error_of([] { save_secrets({{"k", "v"}}, fingerprint_a()); });
    EXPECT_TRUE(error.starts_with("创建密钥失败")) << error;
    if (label) {
      EXPECT_EQ(error.find(*label), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(env.file()));
  }
}

TEST_F(SecretsFileStore, NoRandomBytesNoSave) {
  save_secrets({{"k", "old"}}, fingerprint_a());
  const std::string before = read_file(env.file());
  // The lambda names the optional type because an empty result is how the source reports that it
  // has no random bytes. It is installed after the first save, which needs a working source to
  // create the old file.
  set_nonce_source_for_tests([] { return std::optional<crypto::Nonce>{}; });
  EXPECT_EQ(error_of([] { save_secrets({{"k", "new"}}, fingerprint_a()); }), "生成随机数失败");
  EXPECT_EQ(read_file(env.file()), before);
}

// The rename is the point where a save takes effect: a failure up to and including it leaves the
// old map and reports an error, a failure after it leaves the new map and reports none.
TEST_F(SecretsFileStore, SaveInterruptedAtEachStepKeepsAReadableFile) {
  const SaveStep steps[] = {SaveStep::OpenTemp,  SaveStep::Write,  SaveStep::SyncFile,
                            SaveStep::CloseFile, SaveStep::Rename, SaveStep::SyncDir};
  for (const SaveStep step : steps) {
    // Restores the old value in each round, so that the map read afterwards shows which side of
    // the rename the save reached.
    save_secrets({{"k", "old"}}, fingerprint_a());
    // The hook is asked at each step and returns an errno value to fail with, or 0 to carry on.
    set_save_fault_for_tests([step](SaveStep s) { return s == step ? EIO : 0; });
    const std::string error = error_of([] { save_secrets({{"k", "new"}}, fingerprint_a()); });
    // Cleared before the next round, whose first save would otherwise fail at the same step.
    set_save_fault_for_tests(nullptr);
    const auto map = load_secrets(fingerprint_a());
    if (step == SaveStep::SyncDir) {
      // The new file is already in place; an unflushed folder does not undo the save.
      EXPECT_EQ(error, "");
      EXPECT_EQ(map.at("k"), "new");
    } else {
      EXPECT_TRUE(error.starts_with("写入密钥文件失败: ")) << int(step) << error;
      EXPECT_EQ(map.at("k"), "old") << int(step);
    }
    // No temporary file is left beside the store.
    std::size_t entries = 0;
    // Counts whatever is in the folder, so a leftover is found under any name; the one entry
    // allowed is the store itself.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(env.dir())) ++entries;
    EXPECT_EQ(entries, 1u) << int(step);
  }
}

TEST_F(SecretsFileStore, FolderAndFileArePrivate) {
  // With an empty mask the system removes no permission bits, so the modes checked below are those
  // the save chose. The mask belongs to the whole process and is put back right after the save.
  const mode_t old_mask = ::umask(0);
  save_secrets({{"k", "v"}}, fingerprint_a());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(env.dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(env.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder and a file left open to others by an earlier version are closed on the next save.
  ::chmod(env.dir().c_str(), 0755);
  ::chmod(env.file().c_str(), 0644);
  // The folder already exists, so a mode given at creation would have no effect on it; the save
  // has to narrow it explicitly.
  save_secrets({{"k", "v2"}}, fingerprint_a());
  ASSERT_EQ(::stat(env.dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(env.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A plain file where a folder is needed makes creation fail whatever the user's rights are.
// Loading and saving both report it with the same prefix, and even an empty map does not skip the
// step.
TEST_F(SecretsFileStore, FolderThatCannotBeCreated) {
  write_file(env.root() / "config", "a file where the folder should be");
  EXPECT_TRUE(error_of([] { load_secrets(fingerprint_a()); }).starts_with("创建配置目录失败: "));
  EXPECT_TRUE(
      error_of([] { save_secrets({}, fingerprint_a()); }).starts_with("创建配置目录失败: "));
}

}  // namespace
}  // namespace vt::secrets
