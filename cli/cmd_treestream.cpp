// `bpn treestream`: tree streams (the content of TREE.TREE) as JSON.
//
//   {"version":2,"nodes":[{"text_id":5,"image":18,"color":16777215,"title":"A",
//     "states":129,"height":17,"align":50,"check_state":0,"check_type":0,
//     "children":[...]}]}
//
// Titles are UTF-8 in the JSON and system code page text in the stream.
// Encoding always writes version 2; "version" is not read. A field left out
// of a node takes the value a new node has (states 0x81, plus 0x40 with
// children); "states" is written as given, whether or not it agrees with the
// node's children. Trees of any depth are
// handled without recursion. Exit codes: 0 success, 1 failure, 2 misuse.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command.h"
#include "notes/byte_stream.h"
#include "notes/node_tree.h"
#include "notes/tree_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp::cli {
namespace {

using nlohmann::json;

constexpr const char* kUsage =
    "  treestream decode [FILE]   print the tree stream in FILE (- or none: stdin) as JSON\n"
    "  treestream encode [JSON]   write the tree stream for the JSON tree to stdout\n";

int Misuse() {
  std::cerr << "Usage:\n" << kUsage;
  return 2;
}

std::vector<std::uint8_t> ReadInput(const std::vector<std::string>& args) {
  const std::string path = args.size() > 1 ? args[1] : "-";
  std::vector<std::uint8_t> bytes;
  if (path != "-") {
    if (!ReadWholeFile(path, bytes)) throw Exception("cannot read \"" + path + "\"");
    return bytes;
  }
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

// ---- stream to JSON ----------------------------------------------------

// A string as a JSON literal; the title is valid UTF-8 after conversion.
std::string Quote(const std::string& utf8) {
  return json(utf8).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Everything of a node up to the opening bracket of its children.
void WriteNodeHead(std::string& out, const TTreeNode& n) {
  out += "{\"text_id\":" + std::to_string(n.Data.TextID);
  out += ",\"image\":" + std::to_string(n.Data.ImageIndex);
  out += ",\"color\":" + std::to_string(n.Data.Color);
  out += ",\"title\":" + Quote(CodePageToUtf8(n.Data.Title));
  out += ",\"states\":" + std::to_string(n.States);
  out += ",\"height\":" + std::to_string(n.NodeHeight);
  out += ",\"align\":" + std::to_string(n.Align);
  out += ",\"check_state\":" + std::to_string(n.CheckState);
  out += ",\"check_type\":" + std::to_string(n.CheckType);
  out += ",\"children\":[";
}

// The text is built by hand, walking the tree in order, because a JSON
// value as deep as the tree could not be printed without deep recursion.
std::string TreeToJson(const TNodeTree& tree, int version) {
  std::string out = "{\"version\":" + std::to_string(version) + ",\"nodes\":[";
  const TTreeNode* n = tree.GetFirst();
  while (n) {
    if (n->Index() > 0) out += ",";
    WriteNodeHead(out, *n);
    if (n->FirstChild()) {
      n = n->FirstChild();
      continue;
    }
    // Close this node and every ancestor it is the last child of.
    out += "]}";
    while (!n->NextSibling() && n->Parent() != tree.Root()) {
      n = n->Parent();
      out += "]}";
    }
    n = n->NextSibling();
  }
  out += "]}\n";
  return out;
}

int Decode(const std::vector<std::string>& args) {
  if (args.size() > 2) return Misuse();
  ByteStream stream(ReadInput(args));
  TNodeTree tree;
  const int version = LoadTreeFromStream(tree, stream);
  const std::string text = TreeToJson(tree, version);
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  return std::cout.flush() ? 0 : Fail("cannot write standard output");
}

// ---- JSON to stream ----------------------------------------------------

[[noreturn]] void Bad(const std::string& what) { throw Exception("Invalid tree JSON: " + what); }

template <typename T>
T Field(const json& node, const char* key, T fallback) {
  auto it = node.find(key);
  if (it == node.end()) return fallback;
  if (!it->is_number_integer()) Bad(std::string("\"") + key + "\" must be an integer");
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      Bad(std::string("\"") + key + "\" out of range");
    return static_cast<T>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    Bad(std::string("\"") + key + "\" out of range");
  return static_cast<T>(v);
}

const json& ChildList(const json& node) {
  static const json kNone = json::array();
  auto it = node.find("children");
  if (it == node.end()) return kNone;
  if (!it->is_array()) Bad("\"children\" must be an array");
  return *it;
}

// Fills a node from its JSON object, all but the states (see below).
void FillNode(TTreeNode& n, const json& j) {
  if (!j.is_object()) Bad("a node must be an object");
  const TTreeNode fresh;
  n.Data.TextID = Field<std::int32_t>(j, "text_id", fresh.Data.TextID);
  n.Data.ImageIndex = Field<std::int32_t>(j, "image", fresh.Data.ImageIndex);
  n.Data.Color = Field<std::int32_t>(j, "color", fresh.Data.Color);
  if (auto it = j.find("title"); it != j.end()) {
    if (!it->is_string()) Bad("\"title\" must be a string");
    n.Data.Title = Utf8ToCodePage(it->get_ref<const std::string&>());
  }
  n.NodeHeight = Field<std::uint16_t>(j, "height", fresh.NodeHeight);
  n.Align = Field<std::uint8_t>(j, "align", fresh.Align);
  n.CheckState = Field<std::uint8_t>(j, "check_state", fresh.CheckState);
  n.CheckType = Field<std::uint8_t>(j, "check_type", fresh.CheckType);
}

void JsonToTree(const json& doc, TNodeTree& tree) {
  if (!doc.is_object()) Bad("the document must be an object");
  auto nodes = doc.find("nodes");
  if (nodes == doc.end() || !nodes->is_array()) Bad("\"nodes\" must be an array");

  struct Frame {
    const json* list;  // the children being added
    std::size_t next;
    TTreeNode* parent;
    const json* parent_json;
  };
  std::vector<Frame> stack{{&*nodes, 0, nullptr, nullptr}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.list->size()) {
      const json& j = (*f.list)[f.next++];
      TTreeNode* n = tree.AddChild(f.parent);
      FillNode(*n, j);
      stack.push_back({&ChildList(j), 0, n, &j});  // may move `f`
      continue;
    }
    // The states are set once the children are in, so that they are stored
    // exactly as given.
    if (f.parent) {
      const std::uint16_t fallback = f.parent->States;  // new-node states, children noted
      f.parent->States = Field<std::uint16_t>(*f.parent_json, "states", fallback);
    }
    stack.pop_back();
  }
}

int Encode(const std::vector<std::string>& args) {
  if (args.size() > 2) return Misuse();
  const std::vector<std::uint8_t> input = ReadInput(args);
  json doc;
  try {
    doc = json::parse(input.begin(), input.end());
  } catch (const json::exception& e) {
    Bad(e.what());
  }
  TNodeTree tree;
  JsonToTree(doc, tree);
  ByteStream stream;
  SaveTreeToStream(tree, stream);
  const std::vector<std::uint8_t>& bytes = stream.Bytes();
  std::cout.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
  return std::cout.flush() ? 0 : Fail("cannot write standard output");
}

int RunTreeStream(const std::vector<std::string>& args) {
  if (args.empty()) return Misuse();
  if (args[0] == "decode") return Decode(args);
  if (args[0] == "encode") return Encode(args);
  return Misuse();
}

BPN_COMMAND("treestream", "tree streams (TREE.TREE) to and from JSON", kUsage, RunTreeStream);

}  // namespace
}  // namespace bp::cli
