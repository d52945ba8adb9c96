#include "commands/clients/config_merge.hpp"

#include <sys/stat.h>

#include "commands/clients/file_editors.hpp"
#include "core/file_io.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tessolin {
namespace {

using Parse = std::expected<Json, std::string> (*)(std::string_view);
using Edit = EditResult (*)(std::string_view, const ServerContainer&, const Json*);

// What the messages call each language and its two kinds of container, and
// its editor (none for strict JSON, which is rewritten whole).
struct Language {
  std::string_view name;
  std::string_view object;
  std::string_view list;
  Parse parse;
  Edit edit;
};

const Language& language_of(FileLanguage language) {
  static const Language json{"JSON", "JSON object", "JSON array", parse_json, nullptr};
  static const Language jsonc{"JSON", "JSON object", "JSON array", parse_jsonc, edit_jsonc};
  static const Language toml{"TOML", "TOML table", "TOML array", parse_toml, edit_toml};
  static const Language yaml{"YAML", "YAML mapping", "YAML list", parse_yaml, edit_yaml};
  switch (language) {
    case FileLanguage::json: return json;
    case FileLanguage::jsonc: return jsonc;
    case FileLanguage::toml: return toml;
    case FileLanguage::yaml: return yaml;
  }
  return json;
}

std::string invalid_message(const Language& language, const std::string& path, const std::string& error) {
  const std::string name(language.name);
  return "File '" + lossy_text(path) + "' contains invalid " + name + ": " + error + ". Please fix the " +
         name + " manually or back up and delete the file, then retry.";
}

std::string refusal_message(const Language& language, const std::string& path, const EditError& error) {
  if (error.kind == EditError::Kind::invalid) return invalid_message(language, path, error.text);
  return "File '" + lossy_text(path) + "' keeps its servers in " + error.text +
         " that the installer does not edit: write the '" + std::string(SERVER_KEY) +
         "' entry there by hand, or lay the servers out one per line, then retry.";
}

// A file as read for one client: its text (none when absent), the document
// its client's parser makes of it, and whether it is handled as strict JSON.
struct Loaded {
  std::optional<std::string> text;
  Json document;
  bool strict = false;
};

// The file's text, or none when it is absent (or cannot be reached).
std::expected<std::optional<std::string>, std::string> read_config_text(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>();
  auto text = read_text_file(path);
  if (!text) {
    return std::unexpected("Failed to read '" + lossy_text(path) + "': " + text.error() + ". Check file permissions.");
  }
  return std::optional<std::string>(std::move(*text));
}

std::expected<Json, std::string> parse_strict(const std::optional<std::string>& text) {
  const std::string_view trimmed = text ? trim_unicode_space(*text) : std::string_view();
  return trimmed.empty() ? Json::object() : parse_json(trimmed);
}

std::expected<Loaded, std::string> load(const ConfigFile& file, const std::string& path) {
  const Language& language = language_of(file.language);
  auto text = read_config_text(path);
  if (!text) return std::unexpected(text.error());
  Loaded loaded{std::move(*text), Json(), false};
  if (file.language == FileLanguage::json || file.language == FileLanguage::jsonc) {
    // Whatever strict JSON reads is handled exactly as it always was.
    auto strict = parse_strict(loaded.text);
    if (strict || file.language == FileLanguage::json) {
      if (!strict) return std::unexpected(invalid_message(language, path, strict.error()));
      loaded.document = std::move(*strict);
      loaded.strict = true;
    }
  }
  if (!loaded.strict) {
    if (!loaded.text) loaded.text = std::string(file.new_file);
    auto document = language.parse(*loaded.text);
    if (!document) return std::unexpected(invalid_message(language, path, document.error()));
    loaded.document = document->is_null() && file.language == FileLanguage::yaml ? Json::object() : std::move(*document);
  }
  if (!loaded.document.is_object()) {
    return std::unexpected("Config file root is not a " + std::string(language.object) + ".");
  }
  return loaded;
}

// The container of the servers in the document, or null when a level is
// absent; a level of the wrong kind is refused, never replaced.
std::expected<Json*, std::string> find_container(Json& document, const ConfigFile& file,
                                                  std::string_view client_name) {
  const Language& language = language_of(file.language);
  const auto& path = file.container.path;
  Json* current = &document;
  std::string dotted;
  for (std::size_t level = 0; level < path.size(); ++level) {
    dotted += (level ? "." : "") + std::string(path[level]);
    const auto found = current->find(std::string(path[level]));
    if (found == current->end()) return nullptr;
    if (level + 1 == path.size() && file.container.kind == ContainerKind::named_list) {
      if (!found->is_array()) {
        return std::unexpected(dotted + " is not a " + std::string(language.list) + " in " +
                               std::string(client_name) + " config.");
      }
    } else if (!found->is_object()) {
      return std::unexpected(dotted + " is not a " + std::string(language.object) + ".");
    }
    current = &*found;
  }
  return current;
}

Json& make_container(Json& document, const ConfigFile& file) {
  Json* current = &document;
  for (std::size_t level = 0; level < file.container.path.size(); ++level) {
    const std::string key(file.container.path[level]);
    const bool list = level + 1 == file.container.path.size() && file.container.kind == ContainerKind::named_list;
    if (!current->contains(key)) (*current)[key] = list ? Json::array() : Json::object();
    current = &(*current)[key];
  }
  return *current;
}

bool is_named_entry(const Json& element) {
  if (!element.is_object()) return false;
  const auto name = element.find("name");
  return name != element.end() && name->is_string() && name->get_ref<const std::string&>() == SERVER_KEY;
}

// Takes our entries out of the container; answers how many there were.
std::size_t erase_entries(Json& container, ContainerKind kind) {
  if (kind == ContainerKind::keyed) return container.erase(std::string(SERVER_KEY));
  Json kept = Json::array();
  for (Json& element : container) {
    if (!is_named_entry(element)) kept.push_back(std::move(element));
  }
  const std::size_t removed = container.size() - kept.size();
  container = std::move(kept);
  return removed;
}

void put_entry(Json& container, ContainerKind kind, Json entry) {
  if (kind == ContainerKind::keyed) {
    container[std::string(SERVER_KEY)] = std::move(entry);
    return;
  }
  erase_entries(container, kind);
  container.push_back(std::move(entry));
}

const Json* live_entry(const Json& container, ContainerKind kind) {
  if (kind == ContainerKind::keyed) {
    const auto found = container.find(std::string(SERVER_KEY));
    return found == container.end() ? nullptr : &*found;
  }
  // The entry is appended last, so the last one named is the live one.
  for (auto element = container.rbegin(); element != container.rend(); ++element) {
    if (is_named_entry(*element)) return &*element;
  }
  return nullptr;
}

std::expected<void, std::string> write_text(const std::string& path, std::string_view text) {
  if (const std::string directory = parent_directory(path); !directory.empty()) {
    if (auto made = create_directories(directory); !made) {
      return std::unexpected("Failed to create directory '" + lossy_text(directory) + "': " +
                             system_error_text(made.error()) + ". Check permissions.");
    }
  }
  if (auto written = replace_file_atomically(path, text); !written) {
    return std::unexpected("Failed to write '" + lossy_text(path) + "': " + system_error_text(written.error()) +
                           ". Check file permissions and disk space.");
  }
  return {};
}

// In TOML a table that only held our entry is gone with it, where JSON and
// YAML keep an empty container; either is a faithful removal.
void forget_emptied_container(Json& expected, const Json& after, const ServerContainer& container) {
  Json* parent = &expected;
  const Json* read_back = &after;
  for (std::size_t level = 0; level + 1 < container.path.size(); ++level) {
    const std::string key(container.path[level]);
    if (!parent->contains(key) || !read_back->contains(key)) return;
    parent = &(*parent)[key];
    read_back = &read_back->at(key);
  }
  const std::string last(container.path.back());
  if (parent->contains(last) && (*parent)[last].empty() && !read_back->contains(last)) parent->erase(last);
}

// The file edited in place, kept only when the file's own parser reads back
// exactly `expected`.
std::expected<std::string, std::string> edit_in_place(const ConfigFile& file, const std::string& path,
                                                      const Loaded& loaded, const Json* entry, Json expected) {
  const Language& language = language_of(file.language);
  auto edited = language.edit(loaded.text.value_or(""), file.container, entry);
  if (!edited) return std::unexpected(refusal_message(language, path, edited.error()));
  auto after = language.parse(*edited);
  if (after && after->is_null() && file.language == FileLanguage::yaml) after = Json::object();
  if (after && entry == nullptr) forget_emptied_container(expected, *after, file.container);
  if (!after || *after != expected) {
    return std::unexpected(invalid_message(
        language, path,
        "the installer could not change its '" + std::string(SERVER_KEY) +
            "' entry here without touching other settings, so the file is left as it was"));
  }
  return std::move(*edited);
}

std::expected<PlannedFile, std::string> rewritten(const Loaded& loaded, const Json& document) {
  auto text = pretty_json(document);
  if (!text) return std::unexpected("Failed to serialize JSON: " + text.error() + ". This is a bug.");
  const bool changes = !loaded.text || *loaded.text != *text;
  return PlannedFile{loaded.text, std::move(*text), changes};
}

PlannedFile unchanged(const Loaded& loaded) { return PlannedFile{loaded.text, loaded.text.value_or(""), false}; }

std::expected<void, std::string> write_planned(const std::string& path,
                                               const std::expected<PlannedFile, std::string>& plan) {
  if (!plan) return std::unexpected(plan.error());
  if (!plan->changes) return {};
  return write_text(path, plan->after);
}

}  // namespace

Json written_server_entry(const ConfigFile& file, const std::string& launch_command) {
  Json entry = server_entry(file.entry, launch_command);
  if (file.language == FileLanguage::json || file.language == FileLanguage::jsonc) return entry;
  // Read back through the language itself, as the entry in a file would be.
  const Language& language = language_of(file.language);
  const auto text = language.edit("", file.container, &entry);
  auto document = text ? language.parse(*text) : std::unexpected(text.error().text);
  if (!document) return entry;
  const Json* container = &*document;
  for (const std::string_view key : file.container.path) container = &(*container)[std::string(key)];
  const Json* live = live_entry(*container, file.container.kind);
  return live ? *live : entry;
}

std::expected<PlannedFile, std::string> plan_server_entry(const ConfigFile& file, const std::string& path,
                                                         std::string_view client_name,
                                                         const std::string& launch_command) {
  auto loaded = load(file, path);
  if (!loaded) return std::unexpected(loaded.error());
  auto container = find_container(loaded->document, file, client_name);
  if (!container) return std::unexpected(container.error());

  if (loaded->strict) {
    put_entry(make_container(loaded->document, file), file.container.kind, server_entry(file.entry, launch_command));
    // A rewritten file is written on every configure, even when its text
    // comes out the same, as it always was.
    auto plan = rewritten(*loaded, loaded->document);
    if (plan) plan->changes = true;
    return plan;
  }
  const Json wanted = written_server_entry(file, launch_command);
  if (*container != nullptr) {
    const Json* live = live_entry(**container, file.container.kind);
    const bool alone = file.container.kind == ContainerKind::keyed ||
                       (live == &(*container)->back() &&
                        std::count_if((*container)->begin(), (*container)->end(), is_named_entry) == 1);
    if (live != nullptr && *live == wanted && alone) return unchanged(*loaded);
  }
  Json expected = loaded->document;
  put_entry(make_container(expected, file), file.container.kind, wanted);
  const Json entry = server_entry(file.entry, launch_command);
  auto edited = edit_in_place(file, path, *loaded, &entry, expected);
  if (!edited) return std::unexpected(edited.error());
  return PlannedFile{loaded->text, std::move(*edited), true};
}

std::expected<void, std::string> write_server_entry(const ConfigFile& file, const std::string& path,
                                                    std::string_view client_name,
                                                    const std::string& launch_command) {
  return write_planned(path, plan_server_entry(file, path, client_name, launch_command));
}

std::expected<std::optional<Json>, std::string> read_server_entry(const ConfigFile& file,
                                                                  const std::string& path,
                                                                  std::string_view client_name) {
  auto loaded = load(file, path);
  if (!loaded) return std::unexpected(loaded.error());
  auto container = find_container(loaded->document, file, client_name);
  if (!container) return std::unexpected(container.error());
  if (*container == nullptr) return std::optional<Json>();
  const Json* live = live_entry(**container, file.container.kind);
  return live ? std::optional<Json>(*live) : std::optional<Json>();
}

std::expected<PlannedFile, std::string> plan_server_entry_removal(const ConfigFile& file, const std::string& path,
                                                                 std::string_view client_name) {
  auto loaded = load(file, path);
  if (!loaded) return std::unexpected(loaded.error());
  Json expected = loaded->document;
  auto container = find_container(expected, file, client_name);
  if (!container) return std::unexpected(container.error());
  if (*container == nullptr || erase_entries(**container, file.container.kind) == 0) return unchanged(*loaded);
  if (loaded->strict) {
    auto plan = rewritten(*loaded, expected);
    if (plan) plan->changes = true;
    return plan;
  }
  auto edited = edit_in_place(file, path, *loaded, nullptr, expected);
  if (!edited) return std::unexpected(edited.error());
  return PlannedFile{loaded->text, std::move(*edited), true};
}

std::expected<bool, std::string> remove_server_entry(const ConfigFile& file, const std::string& path,
                                                     std::string_view client_name) {
  auto plan = plan_server_entry_removal(file, path, client_name);
  if (auto written = write_planned(path, plan); !written) return std::unexpected(written.error());
  return plan->changes;
}

std::expected<Json, std::string> read_config_document(const std::string& path) {
  auto text = read_config_text(path);
  if (!text) return std::unexpected(text.error());
  auto document = parse_strict(*text);
  if (!document) return std::unexpected(invalid_message(language_of(FileLanguage::json), path, document.error()));
  return document;
}

std::expected<void, std::string> write_config_document(const std::string& path, const Json& document) {
  auto text = pretty_json(document);
  if (!text) return std::unexpected("Failed to serialize JSON: " + text.error() + ". This is a bug.");
  return write_text(path, *text);
}

}  // namespace tessolin
