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

#include "cli/cli_io.h"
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

int Decode(const std::string& path) {
  ByteStream stream(ReadInput(path));
  TNodeTree tree;
  const int version = LoadTreeFromStream(tree, stream);
  WriteOutput("-", TreeToJson(tree, version));
  return kExitOk;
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

int Encode(const std::string& path) {
  const std::vector<std::uint8_t> input = ReadInput(path);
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
  WriteOutput("-", stream.Bytes());
  return kExitOk;
}

int RunTreeStream(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("treestream needs a subcommand; see 'bpn treestream --help'");
  const ParsedArgs p = ParseArgs(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] != "decode" && args[0] != "encode")
    throw UsageError("unknown treestream subcommand \"" + args[0] + "\"");
  NeedPositional(p, 0, 1, "treestream " + args[0]);
  const std::string path = p.positional.empty() ? "-" : p.positional[0];
  return args[0] == "decode" ? Decode(path) : Encode(path);
}

}  // namespace

Command TreeStreamCommand() {
  return {"treestream", "tree streams (TREE.TREE) to and from JSON", kUsage, RunTreeStream};
}

}  // namespace bp::cli
