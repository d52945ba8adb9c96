#pragma once

// A scripted `docker` alone on PATH that records every argument vector, so
// tests can check exact command lines and feed exact failure texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace tessolin::test {

using Argv = std::vector<std::string>;

class FakeDocker : public testing::Test {
 protected:
  // `body` is shell code run after the call was recorded; "$*" holds the
  // arguments and $STATE names a scratch directory for counters.
  void script(const std::string& body) { script_named("docker", body); }

  // The same under another name (`podman`), or with `preamble` first, such
  // as the notice podman-docker's `docker` prints.
  void script_named(const std::string& name, const std::string& body, const std::string& preamble = "") {
    write_program(bin_.path(), name,
                  preamble + "{ for a do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> '" + log_path() +
                      "'\nSTATE='" + state_.path() + "'\n" + body);
  }

  // Shell code that counts its own runs in $STATE/NAME and leaves the running
  // number in $n; only shell built-ins, because PATH holds nothing else.
  static std::string counter(const std::string& name) {
    const std::string file = "\"$STATE/" + name + "\"";
    return "n=0; [ -f " + file + " ] && read n < " + file + "; n=$((n + 1)); echo $n > " + file;
  }

  [[nodiscard]] std::vector<Argv> calls() const { return recorded_calls(read_file(log_path())); }

  [[nodiscard]] std::string log_path() const { return state_ / "calls.log"; }

  TempDir bin_;
  TempDir state_;
  TempDir home_;
  ScopedEnv path_{"PATH", bin_.path()};
  ScopedEnv home_env_{"HOME", home_.path()};
};

}  // namespace tessolin::test
