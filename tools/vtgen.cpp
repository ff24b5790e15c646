// vtgen: the build-time generator of the context's tables.
//
//   vtgen --config DIR --web DIR --icon PNG --script FILE... --out FILE.cpp
//
// Validates config/ (application configuration, permission catalogue, capability set), expands
// the catalogue and resolves the capability set into flat grants, compresses every file of the
// web folder with Brotli into a perfect-hash table, decodes the window icon and embeds the
// shell's global scripts. Any defect stops the build with a message naming the file.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/asset_builder.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using vt::context::GlobPattern;

namespace {

// Every defect ends here as an exception that main prints before returning 1. Because it never
// returns, functions such as read_json may end in a call to it without a return value.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// The bytes are taken unchanged, with no newline conversion. An empty file gives an empty vector;
// only a file that cannot be opened is an error.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail(p.string(), "cannot be read");
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

// The parser's message does not say which file it was reading, so the exception is caught and
// thrown again with the path in front.
json read_json(const fs::path& p) {
  const auto bytes = read_bytes(p);
  try {
    return json::parse(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    fail(p.string(), e.what());
  }
}

// ---- typed access with build-time errors ---------------------------------------------

struct Doc {
  // Only used as the prefix of error messages. The accessors work on the value passed to them and
  // do not read the file.
  std::string file;
  // Returns a reference into obj, so the document must outlive the result; callers keep such
  // references to nested sections. A value that is not an object is reported as a missing member
  // too.
  const json& at(const json& obj, const std::string& key) const {
    if (!obj.is_object() || !obj.contains(key)) fail(file, "missing member \"" + key + "\"");
    return obj.at(key);
  }
  std::string str(const json& obj, const std::string& key) const {
    const json& v = at(obj, key);
    if (!v.is_string()) fail(file, "\"" + key + "\" must be a text");
    return v.get<std::string>();
  }
  std::optional<std::string> opt_str(const json& obj, const std::string& key) const {
    if (!obj.contains(key) || obj.at(key).is_null()) return std::nullopt;
    return str(obj, key);
  }
  bool boolean(const json& obj, const std::string& key) const {
    const json& v = at(obj, key);
    if (!v.is_boolean()) fail(file, "\"" + key + "\" must be true or false");
    return v.get<bool>();
  }
  // Accepts 0 to 100000 and cuts off a fraction, so 12.7 becomes 12. The range is checked on the
  // double, before the conversion to int could overflow.
  int length(const json& obj, const std::string& key) const {
    const json& v = at(obj, key);
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 100000) {
      fail(file, "\"" + key + "\" must be a length in logical pixels");
    }
    return static_cast<int>(v.get<double>());
  }
  // A missing member and an explicit null both mean that no length is set. Any other value has to
  // pass the same checks as a required length.
  std::optional<int> opt_length(const json& obj, const std::string& key) const {
    if (!obj.contains(key) || obj.at(key).is_null()) return std::nullopt;
    return length(obj, key);
  }
  // A missing member counts as an empty list, so callers that need at least one entry check for
  // that themselves. A member that is present must be a list holding only texts; null is refused.
  std::vector<std::string> strings(const json& obj, const std::string& key) const {
    std::vector<std::string> out;
    if (!obj.contains(key)) return out;
    const json& v = obj.at(key);
    if (!v.is_array()) fail(file, "\"" + key + "\" must be a list of texts");
    for (const auto& e : v) {
      if (!e.is_string()) fail(file, "\"" + key + "\" must be a list of texts");
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

// ---- catalogue -----------------------------------------------------------------------

struct ScopeVal {
  // The kind is "path" or "url": scope_values refuses other kinds, and the base directories
  // produce only "path".
  std::string kind, value;
  bool operator==(const ScopeVal&) const = default;
};

// Commands to allow or deny, with the scope values that go with them. A permission that names no
// command is still useful: resolve_perm gives its values to the whole group.
struct Perm {
  std::string id;
  std::vector<std::string> allow, deny;
  // These tell a scope list that is present but empty from one that is absent, which the vectors
  // alone cannot show.
  bool has_scope_allow = false, has_scope_deny = false;
  std::vector<ScopeVal> scope_allow, scope_deny;
};

// A named list of members, each the identifier of a permission or another bundle in the same
// group. Bundles of the group "core" may also name another group's default, as in "fs:default";
// check_members enforces this.
struct Bundle {
  std::string id, description;
  std::vector<std::string> members;
};

// Permissions and bundles share one set of identifiers, since a reference does not say which kind
// it means. The default bundle is kept apart because not every group has one. The maps are sorted,
// so the generated rows come out in the same order on each build.
struct Group {
  std::string name;
  std::optional<Bundle> def;
  std::map<std::string, Perm> perms;
  std::map<std::string, Bundle> bundles;
};

// Turns a command name into the form used in identifiers: "Read_File" becomes "read-file". The
// cast to unsigned char is needed because tolower is undefined for negative char values.
std::string kebab(std::string s) {
  for (char& c : s) {
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

std::vector<ScopeVal> scope_values(const Doc& d, const json& list) {
  std::vector<ScopeVal> out;
  if (!list.is_array()) fail(d.file, "scope values must be a list");
  for (const auto& v : list) {
    if (!v.is_object() || v.size() != 1 || !v.begin().value().is_string()) {
      fail(d.file, "a scope value is an object with one text member, e.g. {\"path\": \"...\"}");
    }
    const std::string kind = v.begin().key();
    if (kind != "path" && kind != "url") fail(d.file, "unknown scope value kind \"" + kind + "\"");
    out.push_back({kind, v.begin().value().get<std::string>()});
  }
  return out;
}

// Builds one group from its file: a pair of permissions per command, then the written permissions,
// those derived from base directories, the bundles and the default. Members of bundles are not
// looked up here, as they may name groups that are not loaded yet; check_members does that at the
// end.
Group load_group(const fs::path& dir, const std::string& name) {
  const fs::path file = dir / (name + ".json");
  const json j = read_json(file);
  const Doc d{file.string()};
  Group g;
  g.name = name;
  auto add_perm = [&](Perm p) {
    if (g.perms.contains(p.id) || g.bundles.contains(p.id)) {
      fail(d.file, "identifier \"" + p.id + "\" defined twice");
    }
    g.perms.emplace(p.id, std::move(p));
  };
  // "default" is reserved because Resolver::resolve handles that identifier before it looks into
  // the maps, so a bundle stored under it would not be reached.
  auto add_bundle = [&](Bundle b) {
    if (g.perms.contains(b.id) || g.bundles.contains(b.id) || b.id == "default") {
      fail(d.file, "identifier \"" + b.id + "\" defined twice");
    }
    g.bundles.emplace(b.id, std::move(b));
  };

  const std::vector<std::string> commands = d.strings(j, "commands");
  // Further commands that the generated allow permission of a command takes along. The keys must
  // be listed commands, so a misspelt one stops the build instead of being dropped.
  std::map<std::string, std::vector<std::string>> extra;
  if (j.contains("extra_allow")) {
    for (auto& [cmd, list] : j.at("extra_allow").items()) {
      if (std::find(commands.begin(), commands.end(), cmd) == commands.end()) {
        fail(d.file, "extra_allow names an unknown command \"" + cmd + "\"");
      }
      extra[cmd] = d.strings(j.at("extra_allow"), cmd);
    }
  }
  std::set<std::string> seen;
  // A command "read_file" yields "allow-read-file", which allows it and its extra commands, and
  // "deny-read-file", which denies that command alone.
  for (const auto& c : commands) {
    // The set catches repeated commands and is used again below to check the commands named by
    // written permissions.
    if (!seen.insert(c).second) fail(d.file, "command \"" + c + "\" listed twice");
    Perm allow;
    allow.id = "allow-" + kebab(c);
    allow.allow = {c};
    for (const auto& e : extra[c]) allow.allow.push_back(e);
    add_perm(std::move(allow));
    Perm deny;
    deny.id = "deny-" + kebab(c);
    deny.deny = {c};
    add_perm(std::move(deny));
  }
  if (j.contains("permissions")) {
    for (const auto& p : j.at("permissions")) {
      Perm perm;
      perm.id = d.str(p, "identifier");
      perm.allow = d.strings(p, "allow");
      perm.deny = d.strings(p, "deny");
      for (const auto& c : perm.allow) {
        // Besides the listed commands, names beginning with "scope-" are let through although they
        // are not in the command list.
        if (!seen.contains(c) && !c.starts_with("scope-")) {
          fail(d.file, perm.id + " allows an unknown command \"" + c + "\"");
        }
      }
      if (p.contains("scope")) {
        const json& s = p.at("scope");
        if (s.contains("allow")) {
          // Set as soon as the member exists, even when its list turns out to be empty.
          perm.has_scope_allow = true;
          perm.scope_allow = scope_values(d, s.at("allow"));
        }
        if (s.contains("deny")) {
          perm.has_scope_deny = true;
          perm.scope_deny = scope_values(d, s.at("deny"));
        }
      }
      add_perm(std::move(perm));
    }
  }
  if (j.contains("base_directories")) {
    // Keeps each name with its paths for the second loop, which combines them with the directory
    // bundles.
    std::vector<std::pair<std::string, std::vector<std::string>>> dirs;
    for (const auto& b : j.at("base_directories")) {
      const std::string dname = d.str(b, "name");
      const auto paths = d.strings(b, "paths");
      if (paths.empty()) fail(d.file, "base directory \"" + dname + "\" has no path");
      dirs.emplace_back(dname, paths);
      struct Form {
        const char* suffix;
        const char* glob;
      };
      for (const Form form : {Form{"", nullptr}, Form{"-index", "/*"}, Form{"-recursive", "/**"}}) {
        Perm p;
        p.id = "scope-" + dname + form.suffix;
        p.has_scope_allow = true;
        for (const auto& path : paths) {
          p.scope_allow.push_back({"path", path});
          if (form.glob) p.scope_allow.push_back({"path", path + form.glob});
        }
        add_perm(std::move(p));
      }
    }
    // Combines every directory with every entry of directory_bundles. For "docs", an entry with
    // suffix "read", aggregate "read-all" and scope "index" gives the bundle "allow-docs-read"
    // with the members "read-all" and "scope-docs-index". Once a base directory is listed,
    // directory_bundles must exist, as at() throws otherwise.
    for (const auto& [dname, paths] : dirs) {
      for (const auto& spec : j.at("directory_bundles")) {
        Bundle b;
        b.id = "allow-" + dname + "-" + d.str(spec, "suffix");
        b.members = {d.str(spec, "aggregate"), "scope-" + dname + "-" + d.str(spec, "scope")};
        add_bundle(std::move(b));
      }
    }
  }
  if (j.contains("bundles")) {
    for (const auto& b : j.at("bundles")) {
      add_bundle(
          Bundle{d.str(b, "identifier"), b.value("description", ""), d.strings(b, "members")});
    }
  }
  if (j.contains("default")) {
    // The text "all" stands for the allow permission of each listed command. Without this member
    // the group has no default, and a reference to it fails in the resolver.
    Bundle def{"default", "", {}};
    if (j.at("default").is_string()) {
      if (j.at("default").get<std::string>() != "all")
        fail(d.file, "default must be a list or \"all\"");
      for (const auto& c : commands) def.members.push_back("allow-" + kebab(c));
    } else {
      def.members = d.strings(j, "default");
    }
    g.def = std::move(def);
  }
  return g;
}

// Makes sure every member of every bundle can be resolved, also in bundles that the capability set
// does not use. It needs all groups loaded, because bundles in "core" point into other groups.
void check_members(const std::map<std::string, Group>& groups) {
  for (const auto& [name, g] : groups) {
    auto check = [&](const Bundle& b) {
      for (const auto& m : b.members) {
        const auto colon = m.find(':');
        if (colon != std::string::npos) {
          const auto other = groups.find(m.substr(0, colon));
          // Only "core" may reach into another group, and only to its default: "fs:default" passes
          // if that group has one, "fs:allow-read" does not.
          if (name != "core" || other == groups.end() || m.substr(colon + 1) != "default" ||
              !other->second.def) {
            fail("config/permissions/" + name + ".json",
                 "bundle \"" + b.id + "\" names an unknown member \"" + m + "\"");
          }
        } else if (!g.perms.contains(m) && !g.bundles.contains(m)) {
          fail("config/permissions/" + name + ".json",
               "bundle \"" + b.id + "\" names an unknown member \"" + m + "\"");
        }
      }
    };
    if (g.def) check(*g.def);
    for (const auto& [id, b] : g.bundles) check(b);
  }
}

// ---- capability resolution -----------------------------------------------------------

struct GrantEntry {
  // Where the grant applies. These fields come from the capability file and are the same in every
  // entry; only the scope differs.
  bool local = true;
  std::vector<std::string> remote_urls, windows, webviews;
  // Zero means the grant has no values of its own. Real numbers start at 1 and are keys of
  // Resolved::command_scopes.
  std::uint64_t scope = 0;
};

// What the resolver collects. Grants are keyed by "group.command", and in each pair of scope lists
// the first is allow and the second is deny.
struct Resolved {
  std::map<std::string, std::vector<GrantEntry>> granted, refused;
  std::map<std::uint64_t, std::pair<std::vector<ScopeVal>, std::vector<ScopeVal>>> command_scopes;
  // Values from permissions without commands, gathered per group from all such permissions that
  // were reached.
  std::map<std::string, std::pair<std::vector<ScopeVal>, std::vector<ScopeVal>>> group_scopes;
};

// Follows references from the capability set down to permissions: resolve finds what an identifier
// means, resolve_bundle calls it again for each member, and resolve_perm writes the result into
// out. The base entry must be filled in before the first call, since it is copied into each grant.
// The groups are held by reference and must outlive the resolver.
struct Resolver {
  const std::map<std::string, Group>& groups;
  GrantEntry base;
  Resolved out;
  std::uint64_t next_scope = 1;
  int depth = 0;

  // The extra scope values come from the reference in the capability file and are passed down
  // unchanged, so every permission below a bundle receives them.
  void resolve(const std::string& group, const std::string& id,
               const std::vector<ScopeVal>& add_allow, const std::vector<ScopeVal>& add_deny) {
    // Counts the levels that are open at the moment, not the calls made, as it is lowered again on
    // the way out. Two bundles naming each other fail at level 33 instead of using up the stack.
    if (++depth > 32) fail("config/permissions", "bundles nest too deeply (a cycle?)");
    const auto git = groups.find(group);
    if (git == groups.end()) fail("config/capabilities", "unknown command group \"" + group + "\"");
    const Group& g = git->second;
    if (id == "default") {
      if (!g.def) fail("config/capabilities", "group \"" + group + "\" has no default bundle");
      resolve_bundle(g, *g.def, add_allow, add_deny);
    } else if (const auto b = g.bundles.find(id); b != g.bundles.end()) {
      resolve_bundle(g, b->second, add_allow, add_deny);
    } else if (const auto p = g.perms.find(id); p != g.perms.end()) {
      resolve_perm(g, p->second, add_allow, add_deny);
    } else {
      fail("config/capabilities", "unknown permission \"" + group + ":" + id + "\"");
    }
    --depth;
  }

  void resolve_bundle(const Group& g, const Bundle& b, const std::vector<ScopeVal>& add_allow,
                      const std::vector<ScopeVal>& add_deny) {
    for (const auto& m : b.members) {
      const auto colon = m.find(':');
      if (colon != std::string::npos) {
        // A member such as "fs:default" continues in the group "fs"; one without a colon stays in
        // the bundle's own group.
        resolve(m.substr(0, colon), m.substr(colon + 1), add_allow, add_deny);
      } else {
        resolve(g.name, m, add_allow, add_deny);
      }
    }
  }

  // Combines the permission's own scope values with those of the reference and turns each command
  // into a grant or a refusal. A permission reached by two routes is entered twice, with a
  // separate scope number each time if it has values.
  void resolve_perm(const Group& g, const Perm& p, const std::vector<ScopeVal>& add_allow,
                    const std::vector<ScopeVal>& add_deny) {
    std::vector<ScopeVal> allow = p.scope_allow, deny = p.scope_deny;
    allow.insert(allow.end(), add_allow.begin(), add_allow.end());
    deny.insert(deny.end(), add_deny.begin(), add_deny.end());
    const bool has_values = !allow.empty() || !deny.empty();
    if (p.allow.empty() && p.deny.empty()) {
      // no command: the values belong to the whole group
      if (has_values) {
        auto& gs = out.group_scopes[g.name];
        gs.first.insert(gs.first.end(), allow.begin(), allow.end());
        gs.second.insert(gs.second.end(), deny.begin(), deny.end());
      }
      return;
    }
    GrantEntry e = base;
    if (has_values) {
      // All commands of one permission share a number. If it allows two commands and has one path,
      // both entries carry, say, scope 1, and the path is stored once under 1.
      e.scope = next_scope++;
      out.command_scopes[e.scope] = {allow, deny};
    }
    for (const auto& c : p.allow) out.granted[g.name + "." + c].push_back(e);
    for (const auto& c : p.deny) out.refused[g.name + "." + c].push_back(e);
  }
};

// ---- PNG (8-bit RGBA, not interlaced) ------------------------------------------------

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// PNG stores its numbers with the highest byte first. The bytes are widened to 32 unsigned bits
// before the shift, because shifting a promoted int by 24 could reach its sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Walks the chunks, gathers the compressed data, inflates it in one go and then undoes the row
// filters from top to bottom, since a row may be predicted from the one above it.
Image decode_png(const fs::path& file) {
  const auto data = read_bytes(file);
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  // The size is tested first because the comparison reads eight bytes.
  if (data.size() < 8 || !std::equal(kSig, kSig + 8, data.begin()))
    fail(file.string(), "not a PNG");
  Image img;
  std::vector<std::uint8_t> idat;
  std::size_t pos = 8;
  bool header = false;
  // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte checksum, so it takes 12
  // bytes beyond its body. Having that many left makes the length and type readable; the body is
  // checked once its length is known.
  while (pos + 12 <= data.size()) {
    const std::uint32_t len = be32(&data[pos]);
    const std::string type(reinterpret_cast<const char*>(&data[pos + 4]), 4);
    if (pos + 12 + len > data.size()) fail(file.string(), "truncated chunk");
    const std::uint8_t* body = &data[pos + 8];
    if (type == "IHDR") {
      img.width = static_cast<int>(be32(body));
      img.height = static_cast<int>(be32(body + 4));
      // Bytes 8, 9 and 12 of the header are the bit depth, the colour type (6 is RGBA) and the
      // interlace method. The row arithmetic below relies on four one-byte channels and on rows
      // stored in order.
      if (body[8] != 8 || body[9] != 6 || body[12] != 0) {
        fail(file.string(), "the window icon must be 8-bit RGBA, not interlaced");
      }
      header = true;
    } else if (type == "IDAT") {
      // The image data is one zlib stream that may be cut across several chunks at any byte, so
      // the pieces are joined before inflating.
      idat.insert(idat.end(), body, body + len);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + len;
  }
  // The upper bound keeps the buffers below to about 64 MiB each. A stored size too large for int
  // turns negative in the cast and is refused here as well.
  if (!header || img.width <= 0 || img.height <= 0 || img.width > 4096 || img.height > 4096) {
    fail(file.string(), "bad PNG header");
  }
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  // Every stored row has one filter byte in front of its pixels. A 32x32 icon has 129 bytes per
  // row and 4128 in all.
  std::vector<std::uint8_t> raw((stride + 1) * img.height);
  uLongf raw_len = raw.size();
  // Data that is too long makes uncompress fail, and data that is too short shows in raw_len, so
  // only an exact fit is accepted.
  if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size()) {
    fail(file.string(), "bad PNG image data");
  }
  img.rgba.assign(stride * img.height, 0);
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &img.rgba[y * stride];
    const std::uint8_t* prev = y > 0 ? &img.rgba[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // The neighbours used for prediction: a is the same channel one pixel to the left, b the
      // byte above, c the one above and to the left. They are read from the decoded rows, not the
      // filtered input, and count as 0 outside the image.
      const int a = x >= 4 ? row[x - 4] : 0;
      const int b = prev ? prev[x] : 0;
      const int c = (prev && x >= 4) ? prev[x - 4] : 0;
      int pred = 0;
      switch (filter) {
        case 0:
          pred = 0;
          break;
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          // The sum is formed in int, so it can reach 510 without wrapping before it is halved.
          pred = (a + b) / 2;
          break;
        case 4: {
          // Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b
          // = 20 and c = 12 the target is 18, the distances are 8, 2 and 6, and b is chosen.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          fail(file.string(), "bad PNG filter");
      }
      // The addition wraps at 256, as the filters require: a stored 250 with a prediction of 10
      // gives 4.
      row[x] = static_cast<std::uint8_t>(in[x] + pred);
    }
  }
  return img;
}

// ---- emission ------------------------------------------------------------------------

class Emitter {
 public:
  // The helpers below write an array here and return an expression that refers to it. As generate
  // puts this text in front of the tables, each array is declared before it is used.
  std::ostringstream decl;  // named arrays, before the tables
  // Shared by all name prefixes, so no two generated arrays get the same name.
  int counter = 0;

  // Writes a text as a C++ literal with its length beside it, so zero bytes inside the text
  // survive: a"b becomes std::string_view{"a\"b", 3}. Long texts are split into adjacent literals,
  // which the language joins again.
  static std::string lit(std::string_view s) {
    std::string out = "std::string_view{\"";
    int col = 0;
    for (unsigned char c : s) {
      // Tested before a character is written, so a split never falls inside an escape.
      if (col > 90) {
        out += "\"\n    \"";
        col = 0;
      }
      if (c == '\\' || c == '"') {
        out += '\\';
        out += static_cast<char>(c);
        col += 2;
      } else if (c == '\n') {
        out += "\\n\"\n    \"";
        // A newline also ends the source line, so an embedded script keeps its line structure in
        // the generated file.
        col = 0;
      } else if (c >= 0x20 && c < 0x7f && c != '?') {
        // The question mark is written as an octal escape so that two in a row cannot begin a
        // trigraph.
        out += static_cast<char>(c);
        ++col;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        out += buf;
        col += 4;
      }
    }
    out += "\", " + std::to_string(s.size()) + "}";
    return out;
  }

  std::string strings(const std::vector<std::string>& list) {
    // C++ has no arrays of length zero, so an empty list declares nothing and is written as an
    // empty initializer.
    if (list.empty()) return "{}";
    const std::string name = "kS" + std::to_string(counter++);
    decl << "constexpr std::string_view " << name << "[] = {";
    for (const auto& s : list) decl << lit(s) << ", ";
    decl << "};\n";
    return "std::span<const std::string_view>(" + name + ")";
  }

  std::string values(const std::vector<ScopeVal>& list) {
    if (list.empty()) return "{}";
    const std::string name = "kV" + std::to_string(counter++);
    decl << "constexpr ScopeValueRow " << name << "[] = {";
    for (const auto& v : list) decl << "{" << lit(v.kind) << ", " << lit(v.value) << "}, ";
    decl << "};\n";
    return "std::span<const ScopeValueRow>(" + name + ")";
  }

  // Byte data as one string literal: far quicker to compile than a list of numbers.
  std::string bytes(const std::vector<std::uint8_t>& data) {
    const std::string name = "kB" + std::to_string(counter++);
    // The literal ends in a zero byte that is not part of the data, which is why the returned span
    // carries the size explicitly.
    decl << "alignas(8) constexpr char " << name << "[] =\n    \"";
    int col = 0;
    for (std::uint8_t c : data) {
      if (col > 100) {
        decl << "\"\n    \"";
        col = 0;
      }
      if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
        decl << static_cast<char>(c);
        ++col;
      } else {  // three octal digits always, so a following digit cannot join the escape
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        decl << buf;
        col += 4;
      }
    }
    decl << "\";\n";
    // A reinterpret_cast is not allowed in a constant expression, so a table holding this span
    // cannot be constexpr; generate emits kAssets as const for that reason.
    return "std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(" + name + "), " +
           std::to_string(data.size()) + ")";
  }

  std::string bundle(const Bundle& b) {
    return "BundleRow{" + lit(b.id) + ", " + lit(b.description) + ", " + strings(b.members) + "}";
  }
};

std::string b(bool v) { return v ? "true" : "false"; }

// Filled by main. The scripts keep their order on the command line, which is also their order in
// the generated table.
struct Options {
  fs::path config, web, icon, out;
  std::vector<fs::path> scripts;
};

// The application configuration: checks config/app.json, declares the window rows and returns
// the application row.
std::string emit_application(const Options& opt, Emitter& em) {
  const fs::path app_file = opt.config / "app.json";
  const json app = read_json(app_file);
  const Doc d{app_file.string()};
  const std::string version = d.str(app, "version");
  try {
    // Called only to see whether it throws; the table keeps the version as text. The development
    // URL below is checked in the same way.
    vt::context::parse_semver(version);
  } catch (const std::exception& e) {
    fail(d.file, "version \"" + version + "\": " + e.what());
  }
  const json& build = d.at(app, "build");
  const std::string dev_url = d.str(build, "dev_url");
  try {
    vt::context::parse_url(dev_url);
  } catch (const std::exception& e) {
    fail(d.file, "dev_url \"" + dev_url + "\": " + e.what());
  }
  const std::string frontend_dist = d.str(build, "frontend_dist");
  {
    std::error_code ec;
    // Compares the folders on disk, not their spelling, so "../web" matches an absolute path to
    // the same place. The path is relative to the config folder. If a folder does not exist the
    // call returns false, and the same message is given.
    if (!fs::equivalent(opt.config / frontend_dist, opt.web, ec)) {
      fail(d.file,
           "frontend_dist \"" + frontend_dist + "\" is not the web folder " + opt.web.string());
    }
  }
  const json& pkg = d.at(app, "package");
  const json& appsec = d.at(app, "app");
  const json& bundle = d.at(app, "bundle");
  const auto icons = d.strings(bundle, "icons");
  for (const auto& icon : icons) {
    // Icon paths start from the folder above the config folder: with "proj/config", "icons/a.png"
    // is looked up as "proj/icons/a.png".
    if (!fs::is_regular_file(opt.config.parent_path() / icon)) {
      fail(d.file, "bundle icon \"" + icon + "\" does not exist");
    }
  }
  const json& security = d.at(appsec, "security");
  // The member has to be written out as null; leaving it out fails in at().
  if (!d.at(security, "csp").is_null()) fail(d.file, "a content security policy is not supported");
  if (d.boolean(d.at(security, "asset_protocol"), "enabled")) {
    fail(d.file, "the asset-access protocol is not supported");
  }
  // The program implements exactly this posture; anything else would be silently ignored.
  if (d.boolean(security, "freeze_prototype")) fail(d.file, "prototype freezing is not supported");
  if (d.str(security, "pattern") != "direct") fail(d.file, "only the direct pattern is supported");
  // An empty object, an empty list and null all pass, but the member must be present. The same
  // holds for the capabilities and plugin settings below.
  if (!d.at(security, "headers").empty()) fail(d.file, "extra response headers are not supported");
  if (!d.at(security, "capabilities").empty()) {
    fail(d.file, "capabilities belong in config/capabilities/");
  }
  if (!d.at(app, "plugins").empty()) fail(d.file, "plugin settings are not supported");

  std::ostringstream windows;
  std::set<std::string> labels;
  for (const auto& w : d.at(appsec, "windows")) {
    const std::string label = d.str(w, "label");
    // The second half of insert's result is false when the label was already in the set, so one
    // test covers repeated labels.
    if (label.empty() || !labels.insert(label).second)
      fail(d.file, "window labels must be distinct");
    const auto maxw = d.opt_length(w, "max_width"), maxh = d.opt_length(w, "max_height");
    // The row is an initializer by position, so the order of these values and of the flags below
    // has to match the fields of WindowRow. Two flags swapped here would still compile, as both
    // are bool.
    windows << "WindowRow{" << Emitter::lit(label) << ", " << Emitter::lit(d.str(w, "url")) << ", "
            << Emitter::lit(d.str(w, "title")) << ", " << d.length(w, "width") << ", "
            << d.length(w, "height") << ", " << d.length(w, "min_width") << ", "
            << d.length(w, "min_height") << ", " << b(maxw.has_value()) << ", " << maxw.value_or(0)
            << ", " << b(maxh.has_value()) << ", " << maxh.value_or(0);
    for (const char* flag : {"center",
                             "resizable",
                             "maximizable",
                             "minimizable",
                             "closable",
                             "fullscreen",
                             "maximized",
                             "visible",
                             "focus",
                             "focusable",
                             "transparent",
                             "decorations",
                             "shadow",
                             "always_on_top",
                             "always_on_bottom",
                             "visible_on_all_workspaces",
                             "skip_taskbar",
                             "content_protected",
                             "create",
                             "drag_drop_enabled",
                             "incognito",
                             "zoom_hotkeys_enabled",
                             "use_https_scheme",
                             "javascript_disabled"}) {
      // Each flag must be present in the configuration; there is no fallback, so a forgotten one
      // stops the build.
      windows << ", " << b(d.boolean(w, flag));
    }
    windows << "},\n";
  }
  if (labels.empty()) fail(d.file, "no window configured");
  em.decl << "constexpr WindowRow kWindows[] = {\n" << windows.str() << "};\n";

  // Building this text also declares the icon array, through em.strings. The row itself is
  // returned and placed later, inside tables(), after all declarations.
  return "AppRow{" + Emitter::lit(d.str(app, "product_name")) + ", " + Emitter::lit(version) +
         ", " + Emitter::lit(d.str(app, "identifier")) + ", " + Emitter::lit(dev_url) + ", " +
         Emitter::lit(frontend_dist) + ", " + b(d.boolean(appsec, "with_global_script_interface")) +
         ", " + em.strings(icons) + ", " + Emitter::lit(d.str(pkg, "authors")) + ", " +
         Emitter::lit(d.str(pkg, "description")) + ", " + Emitter::lit(d.str(pkg, "package_name")) +
         "}";
}

// The map serves lookups by name, while the list keeps the order of catalogue.json for the
// generated rows.
struct Catalogue {
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
};

// The permission catalogue: every group file listed once, every listed group present.
Catalogue load_catalogue(const Options& opt) {
  const fs::path perm_dir = opt.config / "permissions";
  const json cat = read_json(perm_dir / "catalogue.json");
  const auto order = Doc{(perm_dir / "catalogue.json").string()}.strings(cat, "groups");
  std::map<std::string, Group> groups;
  for (const auto& name : order) {
    if (groups.contains(name)) fail("catalogue.json", "group \"" + name + "\" listed twice");
    groups.emplace(name, load_group(perm_dir, name));
  }
  // The check in the other direction: a group file that the catalogue does not list would
  // otherwise be left out without notice.
  for (const auto& entry : fs::directory_iterator(perm_dir)) {
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".json" && stem != "catalogue" && !groups.contains(stem)) {
      fail(entry.path().string(), "group file not listed in catalogue.json");
    }
  }
  check_members(groups);
  return {order, std::move(groups)};
}

// Declares the group rows of the catalogue, in its order.
void emit_catalogue(const Catalogue& catalogue, Emitter& em) {
  const auto& [order, groups] = catalogue;

  std::ostringstream group_rows;
  for (const auto& name : order) {
    const Group& g = groups.at(name);
    // Rows are gathered in a stream of their own because em.strings and em.values write arrays to
    // em.decl meanwhile. Writing the rows there directly would put those declarations in the
    // middle of this one.
    std::ostringstream perms;
    for (const auto& [id, p] : g.perms) {
      perms << "PermissionRow{" << Emitter::lit(id) << ", " << em.strings(p.allow) << ", "
            << em.strings(p.deny) << ", " << b(p.has_scope_allow) << ", " << b(p.has_scope_deny)
            << ", " << em.values(p.scope_allow) << ", " << em.values(p.scope_deny) << "},\n";
    }
    std::string perms_ref = "{}";
    if (!g.perms.empty()) {
      const std::string pname = "kP" + std::to_string(em.counter++);
      em.decl << "constexpr PermissionRow " << pname << "[] = {\n" << perms.str() << "};\n";
      perms_ref = "std::span<const PermissionRow>(" + pname + ")";
    }
    std::string bundles_ref = "{}";
    if (!g.bundles.empty()) {
      std::ostringstream rows;
      for (const auto& [id, bu] : g.bundles) rows << em.bundle(bu) << ",\n";
      const std::string bname = "kU" + std::to_string(em.counter++);
      em.decl << "constexpr BundleRow " << bname << "[] = {\n" << rows.str() << "};\n";
      bundles_ref = "std::span<const BundleRow>(" + bname + ")";
    }
    // The flag tells a group without a default from one whose default is empty, since both rows
    // hold an empty bundle.
    group_rows << "GroupRow{" << Emitter::lit(name) << ", " << b(g.def.has_value()) << ", "
               << (g.def ? em.bundle(*g.def) : "BundleRow{}") << ", " << perms_ref << ", "
               << bundles_ref << "},\n";
  }
  em.decl << "constexpr GroupRow kGroups[] = {\n" << group_rows.str() << "};\n";
}

// Each field is the text of a C++ expression for the tables. It is "{}" when there are no rows,
// because then no array was declared.
struct Grants {
  std::string granted, refused;
  std::string command_scopes = "{}", group_scopes = "{}";
};

// The capability set of the window, resolved against the catalogue into grant and scope rows.
Grants emit_capabilities(const Options& opt, const std::map<std::string, Group>& groups,
                         Emitter& em) {
  const fs::path cap_file = opt.config / "capabilities" / "main.json";
  const json cap = read_json(cap_file);
  const Doc cd{cap_file.string()};
  Resolver r{groups, {}, {}};
  // All of this has to be set before the loop over the permissions, since resolve_perm copies the
  // base into each grant.
  r.base.local = cd.boolean(cap, "local");
  r.base.remote_urls = cd.strings(cap, "remote_urls");
  r.base.windows = cd.strings(cap, "windows");
  r.base.webviews = cd.strings(cap, "webviews");
  if (r.base.windows.empty() && r.base.webviews.empty())
    fail(cd.file, "no window or web view named");
  for (const auto& pattern : r.base.windows) {
    try {
      // Constructed only to see whether the pattern is valid, so that a bad one is reported at
      // build time with its text.
      GlobPattern{pattern};
    } catch (const std::exception& e) {
      fail(cd.file, "window pattern \"" + pattern + "\": " + e.what());
    }
  }
  for (const auto& ref : cd.at(cap, "permissions")) {
    std::string id;
    std::vector<ScopeVal> allow, deny;
    if (ref.is_string()) {
      id = ref.get<std::string>();
    } else {
      id = cd.str(ref, "identifier");
      if (ref.contains("allow")) allow = scope_values(cd, ref.at("allow"));
      if (ref.contains("deny")) deny = scope_values(cd, ref.at("deny"));
    }
    const auto colon = id.find(':');
    if (colon == std::string::npos) fail(cd.file, "permission \"" + id + "\" names no group");
    r.resolve(id.substr(0, colon), id.substr(colon + 1), allow, deny);
  }

  // A command granted by several permissions gets one row for each, with the key repeated. The map
  // keeps rows of the same command together, in the order they were resolved.
  auto grant_rows = [&](const std::map<std::string, std::vector<GrantEntry>>& m) {
    if (m.empty()) return std::string("{}");
    std::ostringstream rows;
    for (const auto& [key, entries] : m) {
      for (const auto& e : entries) {
        rows << "GrantRow{" << Emitter::lit(key) << ", " << b(e.local) << ", "
             << em.strings(e.remote_urls) << ", " << em.strings(e.windows) << ", "
             << em.strings(e.webviews) << ", " << e.scope << "},\n";
      }
    }
    const std::string name = "kG" + std::to_string(em.counter++);
    em.decl << "constexpr GrantRow " << name << "[] = {\n" << rows.str() << "};\n";
    return "std::span<const GrantRow>(" + name + ")";
  };
  Grants g;
  g.granted = grant_rows(r.out.granted);
  g.refused = grant_rows(r.out.refused);
  if (!r.out.command_scopes.empty()) {
    std::ostringstream rows;
    for (const auto& [id, s] : r.out.command_scopes) {
      rows << "CommandScopeRow{" << id << ", " << em.values(s.first) << ", " << em.values(s.second)
           << "},\n";
    }
    em.decl << "constexpr CommandScopeRow kCommandScopes[] = {\n" << rows.str() << "};\n";
    g.command_scopes = "std::span<const CommandScopeRow>(kCommandScopes)";
  }
  if (!r.out.group_scopes.empty()) {
    std::ostringstream rows;
    for (const auto& [g, s] : r.out.group_scopes) {
      rows << "GroupScopeRow{" << Emitter::lit(g) << ", " << em.values(s.first) << ", "
           << em.values(s.second) << "},\n";
    }
    em.decl << "constexpr GroupScopeRow kGroupScopes[] = {\n" << rows.str() << "};\n";
    g.group_scopes = "std::span<const GroupScopeRow>(kGroupScopes)";
  }

  return g;
}

// The count is kept apart from the text because generate must know when the displacement list is
// empty and needs a filler element.
struct AssetRows {
  std::string rows, displacements;
  std::size_t displacement_count = 0;
  std::uint64_t key = 0;
};

// Every file of the web folder, compressed into the perfect-hash table.
AssetRows emit_assets(const Options& opt, Emitter& em) {
  std::vector<vt::context::AssetSource> files;
  for (const auto& entry : fs::recursive_directory_iterator(opt.web)) {
    if (!entry.is_regular_file()) continue;
    // The key is the path below the web folder with a leading slash and forward slashes:
    // "js/app.js" becomes "/js/app.js".
    std::string rel = "/" + fs::relative(entry.path(), opt.web).generic_string();
    files.push_back({rel, read_bytes(entry.path())});
  }
  // Directory iteration has no defined order. Sorting gives the table builder the same input for
  // the same files on each build.
  std::sort(files.begin(), files.end(),
            [](const auto& x, const auto& y) { return x.path < y.path; });
  if (std::none_of(files.begin(), files.end(),
                   [](const auto& f) { return f.path == "/index.html"; })) {
    fail(opt.web.string(), "no index.html");
  }
  const vt::context::BuiltAssetTable assets = vt::context::build_asset_table(files);
  std::ostringstream asset_rows;
  // The rows keep the order returned by the builder, which need not be that of the sorted paths,
  // and must not be rearranged here.
  for (const auto& [path, data] : assets.entries) {
    asset_rows << "EmbeddedAsset{" << Emitter::lit(path) << ", " << em.bytes(data) << "},\n";
  }
  std::ostringstream disp;
  for (const auto& [d1, d2] : assets.displacements) disp << "{" << d1 << "u, " << d2 << "u}, ";

  return {asset_rows.str(), disp.str(), assets.displacements.size(), assets.hash_key};
}

// Every step checks its input and adds declarations to the one emitter, while the rows are held as
// text. The output is opened only after all steps have passed, so a defect in the input leaves an
// earlier generated file as it was.
void generate(const Options& opt) {
  Emitter em;
  const std::string app_row = emit_application(opt, em);
  const Catalogue catalogue = load_catalogue(opt);
  emit_catalogue(catalogue, em);
  const Grants grants = emit_capabilities(opt, catalogue.groups, em);

  // -- window icon
  const Image icon = decode_png(opt.icon);
  if (icon.width != 32 || icon.height != 32)
    fail(opt.icon.string(), "the window icon must be 32x32");
  const std::string icon_ref = em.bytes(icon.rgba);

  // -- global scripts, in the order given
  std::vector<std::string> scripts;
  // The scripts stay separate entries in the order given and are not joined.
  for (const auto& s : opt.scripts) {
    const auto bytes = read_bytes(s);
    scripts.emplace_back(bytes.begin(), bytes.end());
  }
  const std::string scripts_ref = em.strings(scripts);

  const AssetRows assets = emit_assets(opt, em);

  // Written under a temporary name in the same folder and renamed at the end, so the build does
  // not pick up a half-written file under the final name.
  std::ofstream out(opt.out.string() + ".tmp", std::ios::binary);
  // The values inside Tables are given by position and must follow the order of its fields. With
  // no displacements the array gets one filler pair, as it cannot be empty, while the span made
  // from it still has length 0.
  out << "// Generated by tools/vtgen from config/, web/, icons/ and the shell's scripts. Do not "
         "edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n#include <utility>\n\n"
      << "#include \"context/tables.hpp\"\n\n"
      << "namespace vt::context::gen {\nnamespace {\n"
      << em.decl.str() << "constexpr std::pair<std::uint32_t, std::uint32_t> kDisplacements[] = {"
      << (assets.displacement_count == 0 ? "{0u, 0u}" : assets.displacements) << "};\n"
      << "const EmbeddedAsset kAssets[] = {\n"
      << assets.rows << "};\n"
      << "}  // namespace\n\n"
      << "const Tables& tables() {\n  static const Tables t{\n    " << app_row << ",\n"
      << "    std::span<const WindowRow>(kWindows),\n    std::span<const GroupRow>(kGroups),\n"
      << "    " << grants.granted << ",\n    " << grants.refused << ",\n    "
      << grants.command_scopes << ",\n    " << grants.group_scopes << ",\n    false,\n    "
      << icon.width << ", " << icon.height << ",\n    " << icon_ref << ",\n    " << scripts_ref
      << "};\n  return t;\n}\n\n"
      << "}  // namespace vt::context::gen\n\n"
      << "namespace vt::context {\n\nEmbeddedAssetTable embedded_asset_table() {\n"
      << "  EmbeddedAssetTable table;\n"
      << "  table.displacements = std::span<const std::pair<std::uint32_t, std::uint32_t>>("
         "gen::kDisplacements, "
      << assets.displacement_count << ");\n"
      << "  table.entries = std::span<const EmbeddedAsset>(gen::kAssets);\n"
      << "  table.key = " << assets.key << "ULL;\n  return table;\n}\n\n"
      << "}  // namespace vt::context\n";
  out.close();
  // One test covers a failed open, a failed write and a failed flush on closing, because the
  // stream keeps its error state. It must come before the rename.
  if (!out) fail(opt.out.string(), "cannot be written");
  fs::rename(opt.out.string() + ".tmp", opt.out);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves i past it, so the loop does not read the value as an
    // option. Repeating an option replaces its value, except for --script, which adds one more.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("vtgen: " + a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--config")
        opt.config = next();
      else if (a == "--web")
        opt.web = next();
      else if (a == "--icon")
        opt.icon = next();
      else if (a == "--script")
        opt.scripts.push_back(next());
      else if (a == "--out")
        opt.out = next();
      else
        throw std::runtime_error("vtgen: unknown argument " + a);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      // A wrong command line returns 2, a defect found while generating returns 1, so a caller can
      // tell the two apart.
      return 2;
    }
  }
  try {
    generate(opt);
  } catch (const std::exception& e) {
    std::cerr << "vtgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
