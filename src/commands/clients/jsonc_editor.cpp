#include <memory>
#include <optional>
#include <vector>

#include "commands/clients/file_editors.hpp"
#include "commands/clients/server_entry.hpp"
#include "commands/clients/text_edits.hpp"

namespace tessolin {
namespace {

// The layout of a JSON-with-comments text: where each value, member key and
// comma stands. The scanner only finds positions; the library's parser
// decides what the text means.
struct Node;

struct Member {
  std::string key;
  std::size_t key_begin = 0;
  std::unique_ptr<Node> value;
  std::size_t comma = std::string_view::npos;
};

struct Node {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte
  bool object = false;
  std::vector<Member> members;

  const Member* last_member(std::string_view key) const {
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (member->key == key) return &*member;
    }
    return nullptr;
  }
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::unique_ptr<Node> document() {
    skip();
    if (at_end()) return nullptr;
    auto root = value(0);
    if (root) skip();
    return root && at_end() ? std::move(root) : nullptr;
  }

  // Commas that close a list and that strict JSON would refuse.
  const std::vector<std::size_t>& trailing_commas() const { return trailing_commas_; }

 private:
  bool at_end() const { return i_ >= text_.size(); }

  void skip() {
    while (!at_end()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (text_.substr(i_, 2) == "//") {
        i_ = text_.find('\n', i_);
        if (i_ == std::string_view::npos) i_ = text_.size();
      } else if (text_.substr(i_, 2) == "/*") {
        const auto close = text_.find("*/", i_ + 2);
        i_ = close == std::string_view::npos ? text_.size() : close + 2;
      } else {
        return;
      }
    }
  }

  bool string() {
    for (++i_; !at_end(); ++i_) {
      if (text_[i_] == '\\') {
        ++i_;
      } else if (text_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }

  // A comma followed by the closing bracket is recorded as trailing.
  bool separator(char close, std::size_t& comma) {
    skip();
    if (at_end()) return false;
    if (text_[i_] != ',') return text_[i_] == close;
    comma = i_++;
    skip();
    if (!at_end() && text_[i_] == close) trailing_commas_.push_back(comma);
    return true;
  }

  std::unique_ptr<Node> value(std::size_t depth) {
    if (depth > 512 || at_end()) return nullptr;
    auto node = std::make_unique<Node>();
    node->begin = i_;
    const char c = text_[i_];
    if (c == '{' || c == '[') {
      node->object = c == '{';
      const char close = c == '{' ? '}' : ']';
      ++i_;
      for (;;) {
        skip();
        if (at_end()) return nullptr;
        if (text_[i_] == close) break;
        Member member;
        if (node->object) {
          if (text_[i_] != '"') return nullptr;
          member.key_begin = i_;
          if (!string()) return nullptr;
          auto key = parse_json(text_.substr(member.key_begin, i_ - member.key_begin));
          if (!key || !key->is_string()) return nullptr;
          member.key = key->get<std::string>();
          skip();
          if (at_end() || text_[i_] != ':') return nullptr;
          ++i_;
          skip();
        }
        member.value = value(depth + 1);
        if (!member.value) return nullptr;
        if (!separator(close, member.comma)) return nullptr;
        if (node->object) node->members.push_back(std::move(member));
        if (text_[i_] == close) break;
      }
      ++i_;
    } else if (c == '"') {
      if (!string()) return nullptr;
    } else {
      while (!at_end() && std::string_view(",]}/ \t\r\n").find(text_[i_]) == std::string_view::npos) ++i_;
      if (i_ == node->begin) return nullptr;
    }
    node->end = i_;
    return node;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::vector<std::size_t> trailing_commas_;
};

// The text with trailing commas blanked, which the library reads with comments.
std::string without_trailing_commas(std::string_view text, const std::vector<std::size_t>& commas) {
  std::string cleaned(text);
  for (const std::size_t comma : commas) cleaned[comma] = ' ';
  return cleaned;
}

std::string rendered(const Json& value, const std::string& unit) {
  return unit == "\t" ? value.dump(1, '\t') : value.dump(static_cast<int>(unit.size()));
}

// Whether the member is laid out on lines of its own: nothing but blanks
// before its key, and nothing but blanks or a line comment after it.
bool on_own_lines(std::string_view text, const Member& member) {
  if (!starts_its_line(text, member.key_begin)) return false;
  std::size_t after = member.comma != std::string_view::npos ? member.comma + 1 : member.value->end;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  return after == line_end(text, after) || text.substr(after, 2) == "//";
}

std::size_t end_of(const Member& member) {
  return member.comma != std::string_view::npos ? member.comma + 1 : member.value->end;
}

class Editor {
 public:
  explicit Editor(std::string_view text)
      : text_(text), eol_(line_ending(text)), unit_(indent_unit(text)) {}

  std::vector<TextEdit> insert(const Node& object, const std::string& key, const Json& value) const {
    const std::string key_text = Json(key).dump();
    if (object.members.empty()) {
      const std::string outer(indentation_at(text_, object.begin));
      const std::string inner = outer + unit_;
      const std::string member = key_text + ": " + place_lines(rendered(value, unit_), inner, eol_);
      const std::string_view inside = text_.substr(object.begin + 1, object.end - 2 - object.begin);
      if (inside.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return {{object.begin + 1, object.end - 1, std::string(eol_) + inner + member + std::string(eol_) + outer}};
      }
      // Only comments inside: the member goes on a line of its own after the brace.
      return {{line_end(text_, object.begin), line_end(text_, object.begin), std::string(eol_) + inner + member}};
    }
    const Member& last = object.members.back();
    const bool has_comma = last.comma != std::string_view::npos;
    if (on_own_lines(text_, last) && line_end(text_, end_of(last)) < object.end - 1) {
      const std::string indent(indentation_at(text_, last.key_begin));
      const std::size_t at = line_end(text_, end_of(last));
      std::vector<TextEdit> edits;
      if (!has_comma) edits.push_back({last.value->end, last.value->end, ","});
      edits.push_back({at, at,
                       std::string(eol_) + indent + key_text + ": " +
                           place_lines(rendered(value, unit_), indent, eol_) + (has_comma ? "," : "")});
      return edits;
    }
    const std::string member = key_text + ": " + value.dump();
    if (has_comma) return {{last.comma + 1, last.comma + 1, " " + member + ","}};
    return {{last.value->end, last.value->end, ", " + member}};
  }

  std::vector<TextEdit> remove(const Node& object, const Member& member) const {
    std::size_t index = 0;
    while (&object.members[index] != &member) ++index;
    const Member* previous = index > 0 ? &object.members[index - 1] : nullptr;
    const bool has_comma = member.comma != std::string_view::npos;
    if (object.members.size() == 1) {
      const std::string_view before = text_.substr(object.begin + 1, member.key_begin - object.begin - 1);
      const std::string_view after = text_.substr(end_of(member), object.end - 1 - end_of(member));
      if (before.find_first_not_of(" \t\r\n") == std::string_view::npos &&
          after.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return {{object.begin + 1, object.end - 1, ""}};
      }
    }
    if (on_own_lines(text_, member)) {
      std::vector<TextEdit> edits{{line_start(text_, member.key_begin), next_line(text_, end_of(member)), ""}};
      if (!has_comma && previous != nullptr && previous->comma != std::string_view::npos) {
        edits.push_back({previous->comma, previous->comma + 1, ""});
      }
      return edits;
    }
    if (has_comma) {
      std::size_t after = member.comma + 1;
      while (after < text_.size() && text_[after] == ' ') ++after;
      return {{member.key_begin, after, ""}};
    }
    if (previous != nullptr) return {{previous->value->end, member.value->end, ""}};
    return {{member.key_begin, member.value->end, ""}};
  }

  std::vector<TextEdit> replace(const Member& member, const Json& value) const {
    const std::string indent(indentation_at(text_, member.key_begin));
    const std::string text = on_own_lines(text_, member)
                                 ? place_lines(rendered(value, unit_), indent, eol_)
                                 : value.dump();
    return {{member.value->begin, member.value->end, text}};
  }

 private:
  std::string_view text_;
  std::string_view eol_;
  std::string unit_;
};

}  // namespace

std::expected<Json, std::string> parse_jsonc(std::string_view text) {
  Scanner scanner(text);
  const auto root = scanner.document();
  return parse_json_with_comments(root ? without_trailing_commas(text, scanner.trailing_commas())
                                       : std::string(text));
}

EditResult edit_jsonc(std::string_view text, const ServerContainer& container, const Json* entry) {
  if (container.kind != ContainerKind::keyed) {
    return invalid_text("lists of servers are not edited in JSON with comments");
  }
  Scanner scanner(text);
  const auto root = scanner.document();
  if (!root || !root->object) return invalid_text("the file's layout could not be followed");
  const Editor editor(text);
  const Node* node = root.get();
  for (std::size_t level = 0; level < container.path.size(); ++level) {
    const std::string key(container.path[level]);
    const Member* member = node->last_member(key);
    if (member == nullptr) {
      if (entry == nullptr) return std::string(text);
      Json value{{std::string(SERVER_KEY), *entry}};
      for (std::size_t inner = container.path.size() - 1; inner > level; --inner) {
        value = Json{{std::string(container.path[inner]), std::move(value)}};
      }
      return apply_edits(text, editor.insert(*node, key, value));
    }
    if (!member->value->object) return invalid_text("the file's layout could not be followed");
    node = member->value.get();
  }
  const Member* owned = node->last_member(SERVER_KEY);
  if (entry == nullptr) return owned ? apply_edits(text, editor.remove(*node, *owned)) : std::string(text);
  return apply_edits(text, owned ? editor.replace(*owned, *entry)
                                 : editor.insert(*node, std::string(SERVER_KEY), *entry));
}

}  // namespace tessolin
