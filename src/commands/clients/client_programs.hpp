#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "commands/clients/catalogue.hpp"
#include "core/records.hpp"

namespace tessolin {

// The connection check proves that the server answers through the entry in
// the file the installer wrote, but not that the client reads that file.
// Where a client's own command-line program is installed, it is asked,
// read-only, whether it lists the entry.

// What the client's program said about the entry.
struct ProgramAnswer {
  enum class Kind {
    not_installed,  // no program of this client here: nothing to ask
    lists,          // it lists the entry
    hidden,         // it lists the entry but its own rules keep it from using it
    lists_none,     // it ran and lists no such server
    unanswered,     // it could not run, timed out, or answered in a way not understood
  };
  Kind kind = Kind::not_installed;
  // One or more sentences for the check's message, naming the command asked;
  // empty when there was nothing to ask.
  std::string text;
};

// Asks the client's own program, when it is installed, in a fresh private
// folder, with no terminal, and for at most `limit`. `config_path` is the file
// the entry was written to, named in the advice when the program does not
// list it.
[[nodiscard]] ProgramAnswer ask_client_program(const ClientEntry& client, const std::string& config_path,
                                               std::chrono::milliseconds limit);

// The check of the server (`check_server`, run meanwhile on this thread)
// completed by the client's program's answer: a program that lists no entry
// makes the check fail; any other answer is a sentence added to its message.
[[nodiscard]] ConnectionCheck with_client_program(const ClientEntry& client, const std::string& config_path,
                                                  std::chrono::milliseconds limit,
                                                  const std::function<ConnectionCheck()>& check_server);

}  // namespace tessolin
