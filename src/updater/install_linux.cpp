#include "updater/install_linux.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "core/file_io.hpp"
#include "core/text.hpp"

namespace tessolin::updater {
namespace {

struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string base_name(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string archive_problem(archive* reader) {
  const char* text = archive_error_string(reader);
  return "The update package could not be unpacked: " +
         std::string(text ? text : "unknown archive error");
}

}  // namespace

std::expected<std::string, std::string> program_from_package(std::string_view package,
                                                             std::string_view program_name,
                                                             std::uint64_t max_bytes) {
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("The archive library could not start."));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return std::unexpected(archive_problem(reader.get()));
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return std::unexpected(archive_problem(reader.get()));
    const char* path = archive_entry_pathname(entry);
    if (archive_entry_filetype(entry) != AE_IFREG || !path || base_name(path) != program_name) {
      continue;
    }
    std::string content;
    char buffer[64 * 1024];
    while (true) {
      const la_ssize_t read = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (read < 0) return std::unexpected(archive_problem(reader.get()));
      if (read == 0) break;
      // The package is signed, but a bound keeps a mistaken one from filling memory.
      if (content.size() + static_cast<std::size_t>(read) > max_bytes) {
        return std::unexpected(std::string("The program in the update package is too large."));
      }
      content.append(buffer, static_cast<std::size_t>(read));
    }
    if (content.empty()) {
      return std::unexpected(std::string("The program in the update package is empty."));
    }
    return content;
  }
  return std::unexpected("The update package does not hold the program " + std::string(program_name) + ".");
}

std::expected<void, std::string> install_linux_package(std::string_view package,
                                                       const std::string& executable_path,
                                                       std::uint64_t max_bytes) {
  auto program = program_from_package(package, base_name(executable_path), max_bytes);
  if (!program) return std::unexpected(program.error());
  // Same folder and a rename, so the swap is atomic and keeps the mode that
  // makes the file runnable; the running process keeps its old, open image.
  if (auto replaced = replace_file_atomically(executable_path, *program); !replaced) {
    return std::unexpected("Failed to move the new program into place: " +
                           system_error_text(replaced.error()));
  }
  return {};
}

}  // namespace tessolin::updater
