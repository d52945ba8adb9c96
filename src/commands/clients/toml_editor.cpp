#include <toml++/toml.h>

#include <optional>
#include <sstream>
#include <vector>

#include "commands/clients/file_editors.hpp"
#include "commands/clients/server_entry.hpp"
#include "commands/clients/text_edits.hpp"

namespace tessolin {
namespace {

Json to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json object = Json::object();
    for (const auto& [key, value] : *table) object[std::string(key.str())] = to_json(value);
    return object;
  }
  if (const auto* array = node.as_array()) {
    Json list = Json::array();
    for (const auto& value : *array) list.push_back(to_json(value));
    return list;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* boolean = node.as_boolean()) return boolean->get();
  if (const auto* number = node.as_floating_point()) {
    const double value = number->get();
    if (value == value && value - value == 0) return value;
  }
  // Dates, times and the non-finite numbers, which JSON cannot hold, are
  // compared by their TOML text.
  std::ostringstream text;
  if (const auto* date = node.as_date()) text << date->get();
  if (const auto* time = node.as_time()) text << time->get();
  if (const auto* date_time = node.as_date_time()) text << date_time->get();
  if (const auto* number = node.as_floating_point()) text << number->get();
  return Json{{"toml", text.str()}};
}

// One line of a TOML text as far as the editor cares: table headers, key
// lines, and what neither starts nor ends a table.
struct Line {
  enum Kind { blank, comment, table, content } kind = blank;
  std::size_t begin = 0;
  std::size_t end = 0;  // before the line ending
  std::vector<std::string> header;  // the dotted key of a [table] header
  bool array_header = false;
};

// A header's dotted key: bare or quoted parts between dots.
std::optional<std::vector<std::string>> header_key(std::string_view text, std::size_t& i) {
  std::vector<std::string> parts;
  for (;;) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) return std::nullopt;
    std::string part;
    if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i++];
      for (; i < text.size() && text[i] != quote; ++i) {
        if (quote == '"' && text[i] == '\\') {
          if (++i >= text.size()) return std::nullopt;
          // Escapes other than these never appear in the keys the editor looks for.
          if (text[i] != '"' && text[i] != '\\') part += '\\';
        }
        part += text[i];
      }
      if (i++ >= text.size()) return std::nullopt;
    } else {
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '-')) {
        part += text[i++];
      }
      if (part.empty()) return std::nullopt;
    }
    parts.push_back(std::move(part));
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '.') return parts;
    ++i;
  }
}

// Splits the text into lines, following multi-line strings and arrays so
// that a `[` inside them is not taken for a header.
std::vector<Line> scan_lines(std::string_view text) {
  std::vector<Line> lines;
  std::string_view open_string;  // """ or ''' while inside one
  int depth = 0;
  for (std::size_t start = 0; start < text.size(); start = next_line(text, start)) {
    Line line{Line::blank, start, line_end(text, start), {}, false};
    std::size_t i = start + indentation_at(text, start).size();
    const bool inside = !open_string.empty() || depth > 0;
    if (!inside) {
      if (i == line.end) {
        lines.push_back(line);
        continue;
      }
      if (text[i] == '#') {
        line.kind = Line::comment;
        lines.push_back(line);
        continue;
      }
      if (text[i] == '[') {
        line.kind = Line::table;
        line.array_header = text.substr(i, 2) == "[[";
        std::size_t key = i + (line.array_header ? 2 : 1);
        if (auto parts = header_key(text, key)) line.header = std::move(*parts);
        lines.push_back(line);
        continue;
      }
    }
    line.kind = Line::content;
    for (; i < line.end; ++i) {
      if (!open_string.empty()) {
        if (open_string == "\"\"\"" && text[i] == '\\') {
          ++i;
        } else if (text.substr(i, 3) == open_string) {
          open_string = {};
          i += 2;
        }
        continue;
      }
      const char c = text[i];
      if (c == '#') break;
      if (text.substr(i, 3) == "\"\"\"" || text.substr(i, 3) == "'''") {
        open_string = text.substr(i, 3);
        i += 2;
      } else if (c == '"' || c == '\'') {
        for (++i; i < line.end && text[i] != c; ++i) {
          if (c == '"' && text[i] == '\\') ++i;
        }
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

bool starts_with(const std::vector<std::string>& key, const std::vector<std::string>& prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

std::string key_text(std::string_view key) {
  const bool bare = !key.empty() && key.find_first_not_of(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
                                        std::string_view::npos;
  return bare ? std::string(key) : Json(std::string(key)).dump();
}

// JSON strings, numbers and booleans are written the same in TOML; objects
// become inline tables.
std::string value_text(const Json& value) {
  if (value.is_object()) {
    if (value.empty()) return "{}";
    std::string text = "{ ";
    for (const auto& [key, member] : value.items()) {
      if (text.size() > 2) text += ", ";
      text += key_text(key) + " = " + value_text(member);
    }
    return text + " }";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (const Json& item : value) text += (text.size() > 1 ? ", " : "") + value_text(item);
    return text + "]";
  }
  return value.dump();
}

}  // namespace

std::expected<Json, std::string> parse_toml(std::string_view text) {
  try {
    return to_json(toml::parse(text));
  } catch (const toml::parse_error& error) {
    return std::unexpected("parse error at line " + std::to_string(error.source().begin.line) + ", column " +
                           std::to_string(error.source().begin.column) + ": " +
                           std::string(error.description()));
  }
}

EditResult edit_toml(std::string_view text, const ServerContainer& container, const Json* entry) {
  if (container.kind != ContainerKind::keyed) return invalid_text("lists of servers are not edited in TOML");
  std::vector<std::string> owned(container.path.begin(), container.path.end());
  const std::vector<std::string> parent = owned;
  owned.emplace_back(SERVER_KEY);

  const std::vector<Line> lines = scan_lines(text);
  // The last line that holds something before `index`, or none.
  auto last_filled = [&](std::size_t index) -> const Line* {
    while (index-- > 0) {
      if (lines[index].kind != Line::blank) return &lines[index];
    }
    return nullptr;
  };
  // Where a table ends: after its last key line, before the next header.
  auto block_end = [&](std::size_t header) {
    std::size_t end = lines[header].end;
    for (std::size_t i = header + 1; i < lines.size() && lines[i].kind != Line::table; ++i) {
      if (lines[i].kind == Line::content) end = lines[i].end;
    }
    return end;
  };

  std::optional<std::size_t> own_header;
  std::optional<std::size_t> last_parent_header;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::table) continue;
    if (lines[i].header == owned && !lines[i].array_header) own_header = i;
    if (starts_with(lines[i].header, parent)) last_parent_header = i;
  }

  std::string block;
  const std::string_view eol = line_ending(text);
  if (entry != nullptr) {
    block = "[";
    for (std::size_t i = 0; i < owned.size(); ++i) block += (i ? "." : "") + key_text(owned[i]);
    block += "]";
    for (const auto& [key, value] : entry->items()) block += std::string(eol) + key_text(key) + " = " + value_text(value);
  }

  if (own_header) {
    // The table and the sub-tables that follow it directly are ours.
    std::size_t last = *own_header;
    for (std::size_t i = *own_header + 1; i < lines.size(); ++i) {
      if (lines[i].kind == Line::table) {
        if (!starts_with(lines[i].header, owned)) break;
        last = i;
      }
    }
    const std::size_t end = block_end(last);
    if (entry != nullptr) return apply_edits(text, {{lines[*own_header].begin, end, block}});
    if (const Line* before = last_filled(*own_header)) return apply_edits(text, {{before->end, end, ""}});
    std::size_t after = next_line(text, end);
    for (const Line& line : lines) {
      if (line.begin >= after && line.kind == Line::blank) after = next_line(text, line.begin);
      if (line.begin >= after) break;
    }
    return apply_edits(text, {{lines[*own_header].begin, after, ""}});
  }
  if (entry == nullptr) return std::string(text);

  // A new table goes after the last table of its container, or at the end.
  const std::size_t at = last_parent_header ? block_end(*last_parent_header)
                                            : (last_filled(lines.size()) ? last_filled(lines.size())->end : 0);
  if (at == 0 && !last_parent_header && !last_filled(lines.size())) {
    return block + std::string(eol) + std::string(text);
  }
  return apply_edits(text, {{at, at, std::string(eol) + std::string(eol) + block}});
}

}  // namespace tessolin
