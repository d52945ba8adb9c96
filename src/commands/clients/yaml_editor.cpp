#include <yaml-cpp/yaml.h>

#include <optional>
#include <vector>

#include "commands/clients/file_editors.hpp"
#include "commands/clients/server_entry.hpp"
#include "commands/clients/text_edits.hpp"

namespace tessolin {
namespace {

Json to_json(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& member : node) {
        const std::string key = member.first.IsScalar() ? member.first.Scalar() : YAML::Dump(member.first);
        object[key] = to_json(member.second);
      }
      return object;
    }
    case YAML::NodeType::Sequence: {
      Json list = Json::array();
      for (const auto& item : node) list.push_back(to_json(item));
      return list;
    }
    case YAML::NodeType::Scalar:
      return node.Scalar();
    default:
      return nullptr;
  }
}

std::string error_text(const YAML::Exception& error) {
  return "parse error at line " + std::to_string(error.mark.line + 1) + ", column " +
         std::to_string(error.mark.column + 1) + ": " + error.msg;
}

std::expected<std::vector<YAML::Node>, std::string> load(std::string_view text) {
  try {
    auto documents = YAML::LoadAll(std::string(text));
    if (documents.size() > 1) {
      return std::unexpected("the file holds " + std::to_string(documents.size()) +
                             " documents, and a configuration is one");
    }
    return documents;
  } catch (const YAML::Exception& error) {
    return std::unexpected(error_text(error));
  }
}

bool is_reserved(std::string_view word) {
  std::string lower;
  for (const char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* reserved : {"true", "false", "yes", "no", "on", "off", "y", "n", "null", "~"}) {
    if (lower == reserved) return true;
  }
  return false;
}

// Strings that YAML reads back as the same string are written plain, the
// rest double-quoted (JSON's escapes are YAML's).
std::string scalar_text(const Json& value) {
  if (!value.is_string()) return value.dump();
  const std::string& text = value.get_ref<const std::string&>();
  const bool plain = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
                     text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_-./:@+") == std::string::npos &&
                     text.back() != ':' && !is_reserved(text);
  return plain ? text : value.dump();
}

class Renderer {
 public:
  Renderer(std::string_view eol, std::string unit) : eol_(eol), unit_(std::move(unit)) {}

  // `key: value` at the indentation, nested objects as blocks below it.
  std::string member(const std::string& key, const Json& value, const std::string& indent) const {
    std::string text = indent + scalar_text(Json(key)) + ":";
    if (value.is_object() && !value.empty()) {
      for (const auto& [inner, item] : value.items()) text += std::string(eol_) + member(inner, item, indent + unit_);
      return text;
    }
    if (value.is_array() && !value.empty()) {
      for (const Json& item : value) text += std::string(eol_) + list_item(item, indent + unit_);
      return text;
    }
    return text + " " + (value.is_object() ? "{}" : value.is_array() ? "[]" : scalar_text(value));
  }

  // `- ` then the item; an object's "name" comes first, on the dash's line.
  std::string list_item(const Json& value, const std::string& indent) const {
    if (!value.is_object() || value.empty()) return indent + "- " + (value.is_object() ? "{}" : scalar_text(value));
    std::string text;
    const std::string inner = indent + "  ";
    auto add = [&](const std::string& key, const Json& item) {
      text += text.empty() ? indent + "- " + member(key, item, inner).substr(inner.size())
                           : std::string(eol_) + member(key, item, inner);
    };
    if (value.contains("name")) add("name", value["name"]);
    for (const auto& [key, item] : value.items()) {
      if (key != "name") add(key, item);
    }
    return text;
  }

 private:
  std::string_view eol_;
  std::string unit_;
};

class Editor {
 public:
  explicit Editor(std::string_view text)
      : text_(text), eol_(line_ending(text)), renderer_(eol_, unit()) {
    for (std::size_t start = 0; start < text.size(); start = next_line(text, start)) line_starts_.push_back(start);
  }

  EditResult edit(const YAML::Node& root, const ServerContainer& container,
                                               const Json* entry) {
    std::vector<TextEdit> edits;
    YAML::Node node = root;
    std::optional<std::size_t> key_at;  // where the key of `node` stands; none for the root
    for (std::size_t level = 0; level < container.path.size(); ++level) {
      if (node.IsNull() && !key_at) node = YAML::Node(YAML::NodeType::Map);
      if (!node.IsMap() || node.Style() == YAML::EmitterStyle::Flow) return unfollowed();
      std::optional<YAML::Node> key;
      YAML::Node value;
      for (const auto& member : node) {
        if (member.first.IsScalar() && member.first.Scalar() == container.path[level]) {
          key = member.first;
          value = member.second;
        }
      }
      if (!key) {
        if (entry == nullptr) return std::string(text_);
        Json nested = container.kind == ContainerKind::keyed ? Json{{std::string(SERVER_KEY), *entry}}
                                                              : Json::array({*entry});
        for (std::size_t inner = container.path.size() - 1; inner > level; --inner) {
          nested = Json{{std::string(container.path[inner]), std::move(nested)}};
        }
        auto added = add_member(node, key_at, std::string(container.path[level]), nested);
        if (!added) return std::unexpected(added.error());
        edits.push_back(*added);
        return apply_edits(text_, edits);
      }
      const auto at = position(key->Mark());
      if (!at) return unfollowed();
      key_at = *at;
      node = value;
    }
    const std::size_t container_key = *key_at;
    const std::size_t key_column = column_of(container_key);

    if (node.Style() == YAML::EmitterStyle::Flow) {
      if (node.size() != 0) return unfollowed();
      if (entry == nullptr) return std::string(text_);
      // An empty `{}` or `[]` gives way to the block that holds the entry.
      const auto open = position(node.Mark());
      if (!open) return unfollowed();
      const std::size_t close = text_.find_first_of("}]", *open);
      std::size_t from = *open;
      while (from > 0 && text_[from - 1] == ' ') --from;
      const std::string indent(key_column + unit().size(), ' ');
      const std::string child = container.kind == ContainerKind::keyed
                                    ? renderer_.member(std::string(SERVER_KEY), *entry, indent)
                                    : renderer_.list_item(*entry, indent);
      const std::size_t end = line_end(text_, close);
      return apply_edits(text_, {{from, close + 1, ""}, {end, end, std::string(eol_) + child}});
    }

    struct Child {
      std::size_t begin;  // the key, or the dash of an item
      bool owned;
    };
    std::vector<Child> children;
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (container.kind == ContainerKind::keyed) {
        const auto at = position(it->first.Mark());
        if (!at) return unfollowed();
        children.push_back({*at, it->first.IsScalar() && it->first.Scalar() == SERVER_KEY});
      } else {
        const auto at = position(it->Mark());
        if (!at) return unfollowed();
        const std::size_t start = line_start(text_, *at);
        const std::size_t dash = start + indentation_at(text_, *at).size();
        if (text_[dash] != '-' || dash > *at) return unfollowed();
        const YAML::Node name = it->IsMap() ? (*it)["name"] : YAML::Node();
        children.push_back({dash, name.IsScalar() && name.Scalar() == SERVER_KEY});
      }
    }
    if (children.empty()) return unfollowed();
    const std::size_t child_column = column_of(children.front().begin);
    if (child_column <= key_column && container.kind == ContainerKind::keyed) return unfollowed();

    // A keyed member is replaced where it stands; list items named ours go,
    // and the new one ends the list.
    const bool keyed = container.kind == ContainerKind::keyed;
    std::optional<std::size_t> replaced;
    std::size_t removed = 0;
    for (std::size_t i = children.size(); i-- > 0;) {
      if (!children[i].owned) continue;
      if (keyed && entry != nullptr && !replaced) {
        replaced = i;
        edits.push_back({line_start(text_, children[i].begin), region_end(children[i].begin),
                         renderer_.member(std::string(SERVER_KEY), *entry, std::string(child_column, ' '))});
        continue;
      }
      ++removed;
      edits.push_back({end_of_filled_line_before(children[i].begin), region_end(children[i].begin), ""});
    }
    if (entry != nullptr && !replaced) {
      const std::size_t end = region_end(container_key, !keyed);
      const std::string indent(child_column, ' ');
      edits.push_back({end, end,
                       std::string(eol_) + (keyed ? renderer_.member(std::string(SERVER_KEY), *entry, indent)
                                                  : renderer_.list_item(*entry, indent))});
    }
    if (entry == nullptr && removed == children.size()) {
      const auto colon = colon_after(container_key);
      if (!colon) return unfollowed();
      // Before the deletions that start at the same place.
      edits.insert(edits.begin(), {*colon + 1, *colon + 1, keyed ? " {}" : " []"});
    }
    return apply_edits(text_, edits);
  }

 private:
  static std::unexpected<EditError> unfollowed() {
    return invalid_text("the layout around the servers could not be followed");
  }

  std::string unit() const {
    const std::string unit = indent_unit(text_);
    return unit == "\t" ? std::string("  ") : unit;
  }

  std::optional<std::size_t> position(const YAML::Mark& mark) const {
    if (mark.is_null() || mark.line < 0 || static_cast<std::size_t>(mark.line) >= line_starts_.size()) {
      return std::nullopt;
    }
    const std::size_t at = line_starts_[static_cast<std::size_t>(mark.line)] + static_cast<std::size_t>(mark.column);
    return at < text_.size() ? std::optional(at) : std::nullopt;
  }

  std::size_t column_of(std::size_t at) const { return at - line_start(text_, at); }

  bool is_content_line(std::size_t start) const {
    const std::size_t first = start + indentation_at(text_, start).size();
    return first < line_end(text_, start) && text_[first] != '#';
  }

  // The end of the last content line of the node that starts at `begin`:
  // the lines that follow it and are indented deeper, or, for a list that
  // shares its key's column, items at that column too.
  std::size_t region_end(std::size_t begin, bool list_at_key_column = false) const {
    const std::size_t column = column_of(begin);
    std::size_t end = line_end(text_, begin);
    for (std::size_t start = next_line(text_, begin); start < text_.size(); start = next_line(text_, start)) {
      if (!is_content_line(start)) continue;
      const std::size_t indent = indentation_at(text_, start).size();
      const bool item = text_.substr(start + indent, 2) == "- " || text_.substr(start + indent, 2) == "-\n";
      if (indent < column || (indent == column && !(list_at_key_column && item))) break;
      end = line_end(text_, start);
    }
    return end;
  }

  std::size_t end_of_filled_line_before(std::size_t at) const {
    std::size_t start = line_start(text_, at);
    while (start > 0) {
      start = line_start(text_, start - 1);
      if (line_end(text_, start) > start + indentation_at(text_, start).size()) return line_end(text_, start);
    }
    return line_start(text_, at);
  }

  // The colon that ends a key standing at `at`.
  std::optional<std::size_t> colon_after(std::size_t at) const {
    std::size_t i = at;
    if (text_[i] == '"' || text_[i] == '\'') {
      const char quote = text_[i];
      for (++i; i < text_.size() && text_[i] != quote; ++i) {
        if (quote == '"' && text_[i] == '\\') ++i;
      }
      ++i;
    }
    const std::size_t colon = text_.find(':', i);
    return colon < line_end(text_, at) ? std::optional(colon) : std::nullopt;
  }

  // Adds `key: value` as the last member of a block mapping (the root when
  // `key_at` is none), after its last filled line.
  std::expected<TextEdit, EditError> add_member(const YAML::Node& mapping, std::optional<std::size_t> key_at,
                                                  const std::string& key, const Json& value) const {
    std::size_t column = 0;
    std::size_t end = 0;
    if (key_at) {
      if (mapping.size() == 0) return unfollowed();
      const auto first = position(mapping.begin()->first.Mark());
      if (!first) return unfollowed();
      column = column_of(*first);
      end = region_end(*key_at);
    } else {
      if (mapping.size() != 0) {
        const auto first = position(mapping.begin()->first.Mark());
        if (!first) return unfollowed();
        column = column_of(*first);
      }
      end = end_of_document();
    }
    const std::string text = renderer_.member(key, value, std::string(column, ' '));
    if (end == 0 && !key_at) return TextEdit{0, 0, text + std::string(eol_)};
    return TextEdit{end, end, std::string(eol_) + text};
  }

  // After the last filled line of the document, before a closing `...`.
  std::size_t end_of_document() const {
    std::size_t end = 0;
    for (const std::size_t start : line_starts_) {
      const std::size_t content = start + indentation_at(text_, start).size();
      if (text_.substr(start, 3) == "..." && line_end(text_, start) - start == 3) break;
      if (content < line_end(text_, start)) end = line_end(text_, start);
    }
    return end;
  }

  std::string_view text_;
  std::string_view eol_;
  Renderer renderer_;
  std::vector<std::size_t> line_starts_;
};

}  // namespace

std::expected<Json, std::string> parse_yaml(std::string_view text) {
  auto documents = load(text);
  if (!documents) return std::unexpected(documents.error());
  return documents->empty() ? Json(nullptr) : to_json(documents->front());
}

EditResult edit_yaml(std::string_view text, const ServerContainer& container, const Json* entry) {
  auto documents = load(text);
  if (!documents) return invalid_text(documents.error());
  const YAML::Node root = documents->empty() ? YAML::Node() : documents->front();
  try {
    return Editor(text).edit(root, container, entry);
  } catch (const YAML::Exception& error) {
    return invalid_text(error_text(error));
  }
}

}  // namespace tessolin
