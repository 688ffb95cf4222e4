// Our JSON text must be byte for byte what Python's json.dumps writes, since
// the Blender scripts write the same files with it.
#include "core/json_text.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  json document(int depth = 0) {
    int kind = pick(depth > 3 ? 5 : 7);
    if (kind == 5) {
      json object = json::object();
      for (int i = pick(5); i > 0; --i) object[text()] = document(depth + 1);
      return object;
    }
    if (kind == 6) {
      json array = json::array();
      for (int i = pick(5); i > 0; --i) array.push_back(document(depth + 1));
      return array;
    }
    return scalar(kind);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    static const char32_t specials[] = {'"', '\\', '/', '\n', '\r', '\t', '\b', '\f', 0x01,
                                        0x1F, 0x7F, 0xE9, 0xEB, 0x20AC, 0xFFFF, 0x1F600,
                                        0x10FFFF, ' ', '[', '$', '{'};
    std::string s;
    for (int i = pick(8); i > 0; --i) {
      switch (pick(3)) {
        case 0: s += utf8(specials[pick(std::size(specials))]); break;
        case 1: s += static_cast<char>('a' + pick(26)); break;
        default: {
          char32_t c = std::uniform_int_distribution<char32_t>(0x20, 0x2FFFF)(rng_);
          if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
          s += utf8(c);
        }
      }
    }
    return s;
  }

  json number() {
    static const double floats[] = {100.0, 0.1, 1e16, 1e15, 1e-05, 0.0001, -0.0, 5e-324,
                                    1.7976931348623157e+308, 12.5, 1e22, 123456789.125,
                                    9007199254740993.0, 0.5, 2.5e-7, -3.75};
    switch (pick(5)) {
      case 0: return floats[pick(std::size(floats))];
      case 1: {
        double d;
        do {
          std::uint64_t bits = rng_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return d;
      }
      case 2: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      case 3: return static_cast<std::int64_t>(rng_());
      default: {
        static const json ints[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::uint64_t>::max(), 256};
        return ints[pick(std::size(ints))];
      }
    }
  }

  json scalar(int kind) {
    switch (kind) {
      case 0: return text();
      case 1: return number();
      case 2: return pick(2) == 0;
      case 3: return nullptr;
      default: return number();
    }
  }

  std::mt19937_64 rng_;
};

TEST(JsonText, MatchesPythonJsonDumpsOnGeneratedDocuments) {
  testing_support::TempWorkdir dir(false);
  Generator gen(20261215);
  std::vector<json> documents;
  for (int i = 0; i < 1500; ++i) documents.push_back(gen.document());
  {
    std::ofstream lines("ours.txt", std::ios::binary);
    for (const auto& d : documents) lines << json_text::dump(d) << "\n";
  }
  // Python reads each of our lines and writes it again with json.dumps.
  const char* script =
      "import json,sys\n"
      "out=open('python.txt','w')\n"
      "for line in open('ours.txt',encoding='ascii'):\n"
      "    out.write(json.dumps(json.loads(line))+'\\n')\n";
  testing_support::write_file("dump.py", script);
  ASSERT_EQ(std::system("/usr/bin/python3 dump.py"), 0);

  std::ifstream ours("ours.txt"), python("python.txt");
  std::string a, b;
  size_t n = 0;
  while (std::getline(ours, a)) {
    ASSERT_TRUE(std::getline(python, b));
    ASSERT_EQ(a, b) << "document " << n;
    EXPECT_EQ(json_text::parse(a), documents[n]) << "document " << n;
    for (unsigned char c : a) ASSERT_LT(c, 0x80) << "document " << n;
    ++n;
  }
  EXPECT_EQ(n, documents.size());
}

TEST(JsonText, KnownForms) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {json::parse(R"({"b": 1, "a": [1, 2.0, {}], "c": []})"),
       R"({"b": 1, "a": [1, 2.0, {}], "c": []})"},
      {100.0, "100.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {-0.0, "-0.0"},
      {"C:\\b\u00ebn/x", R"("C:\\b\u00ebn/x")"},
      {"\U0001F600\x7f", R"("\ud83d\ude00\u007f")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text::dump(c.value), c.text);
}

// The indented form, as Python's json.dumps(indent=4, sort_keys=True) writes
// the same documents: generated ones and a few whose keys sort differently
// by bytes than by their escaped text.
TEST(JsonText, IndentedFormMatchesPythonSortedIndentedDumps) {
  testing_support::TempWorkdir dir(false);
  Generator gen(20261216);
  std::vector<json> documents = {
      json::parse(R"({"b": [], "a": {}, "B": [1, [2, {"z": null, "y": true}]], "": 1.5})"),
      json::parse(R"({"\u00e9": 1, "\ud83d\ude00": 2, "\uffff": 3, "~": 4})"),
      json::array(), json::object(), 7, "text",
  };
  for (int i = 0; i < 300; ++i) documents.push_back(gen.document());
  {
    std::ofstream lines("ours.txt", std::ios::binary);
    for (const auto& d : documents) lines << json_text::dump(d) << "\n";
  }
  // One document a record, ended by a NUL line: the indented text spans lines.
  const char* script =
      "import json\n"
      "out=open('python.txt','w')\n"
      "for line in open('ours.txt',encoding='ascii'):\n"
      "    out.write(json.dumps(json.loads(line),indent=4,sort_keys=True)+'\\n\\0\\n')\n";
  testing_support::write_file("dump.py", script);
  ASSERT_EQ(std::system("/usr/bin/python3 dump.py"), 0);
  std::ifstream python("python.txt");
  size_t n = 0;
  std::string expected;
  for (std::string line; std::getline(python, line);) {
    if (line != std::string(1, '\0')) {
      expected += (expected.empty() ? "" : "\n") + line;
      continue;
    }
    ASSERT_LT(n, documents.size());
    ASSERT_EQ(json_text::dump_indented(documents[n]), expected) << "document " << n;
    expected.clear();
    ++n;
  }
  EXPECT_EQ(n, documents.size());
}

// Text nested `depth` levels deep: arrays, or objects with one key each.
std::string nested(int depth, bool objects) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += objects ? "{\"k\": " : "[";
  text += "1";
  for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

// Parsing builds what the library's own parser builds, in the same order,
// whatever the text: a repeated key keeps its first place and its last value,
// and bad text is refused with the library's own errors.
TEST(JsonText, ParsesAsTheLibraryDoes) {
  Generator gen(20261218);
  for (int i = 0; i < 500; ++i) {
    const std::string text = json_text::dump(gen.document());
    ASSERT_EQ(json_text::parse(text), json::parse(text)) << text;
  }
  const std::vector<std::string> texts = {
      R"({"b": 1, "a": [1, {"x": 1, "y": 2, "x": 3}], "b": {"c": null}})",
      R"([{}, [], "", 0, -0.5, 1e300, 18446744073709551615, -9223372036854775808, true])",
      R"("just a string")", R"(  {"a" : {"a": {"a": 1}}, "a": 2 } )",
  };
  for (const auto& text : texts) {
    const json ours = json_text::parse(text);
    EXPECT_EQ(ours, json::parse(text)) << text;
    EXPECT_EQ(json_text::dump(ours), json_text::dump(json::parse(text))) << text;
  }
  EXPECT_EQ(json_text::dump(json_text::parse(texts[0])),
            R"({"b": {"c": null}, "a": [1, {"x": 3, "y": 2}]})");
  for (const std::string bad : {"", "{", R"({"a" 1})", "[1,]", "nul", "1e999", "[1] 2"}) {
    EXPECT_THROW(json_text::parse(bad), json::exception) << bad;
    json ignored;
    EXPECT_THROW(ignored = json::parse(bad), json::exception) << bad;
  }
}

// Deep nesting would overflow the stack in the writer and in every copy of
// the value; it is refused as bad JSON, while the limit itself works whole.
TEST(JsonText, NestingDeeperThanTheLimitIsRefused) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    const std::string deepest = nested(json_text::kMaxDepth, objects);
    json value = json_text::parse(deepest);
    json copy = value;
    EXPECT_EQ(json_text::dump(copy), deepest);
    for (int depth : {json_text::kMaxDepth + 1, 100000})
      EXPECT_THROW(json_text::parse(nested(depth, objects)), json::parse_error) << depth;
  }
  // Brackets inside strings, also after escaped quotes, are text.
  const std::string brackets(100000, '[');
  EXPECT_EQ(json_text::parse("[\"\\\"" + brackets + "\"]"), json::array({"\"" + brackets}));
  // Unbalanced closing brackets are the parser's to refuse.
  EXPECT_THROW(json_text::parse("]]]" + nested(json_text::kMaxDepth, false)), json::parse_error);
}

}  // namespace
