#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "local_update_server.hpp"
#include "minisign_support.hpp"
#include "support.hpp"
#include "updater/updater.hpp"

namespace tessolin::updater {
namespace {

using Kind = ProgressEvent::Kind;

constexpr const char* invalid_release = "Could not fetch a valid release JSON from the remote";
constexpr const char* old_program = "#!/bin/sh\necho 1.1.4\n";
constexpr const char* new_program = "#!/bin/sh\necho 1.2.0\n";

// One server, one CA and the keys for the whole suite; a fresh installed
// program for every test.
class UpdateFlow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    server_ = new test::LocalUpdateServer(dir_->path());
    trusted_ = new test::MinisignKey(test::MinisignKey::generate(dir_->path(), "trusted"));
    other_ = new test::MinisignKey(test::MinisignKey::generate(dir_->path(), "other"));
    package_ = new std::string(make_package("good", "tessolin-installer", new_program));
    signature_ = new std::string(trusted_->sign(*package_, "timestamp:1 file:update.tar.gz"));
  }
  static void TearDownTestSuite() {
    delete signature_;
    delete package_;
    delete other_;
    delete trusted_;
    delete server_;
    delete dir_;
  }

  void SetUp() override {
    test::write_file(program_path(), old_program, 0755);
    server_->take_requests();
  }

  // Builds a .tar.gz holding one file, with the real tar.
  static std::string make_package(const std::string& name, const std::string& entry,
                                  const std::string& content) {
    const std::string staging = *dir_ / ("staging-" + name);
    test::write_file(staging + "/" + entry, content, 0755);
    const std::string package = *dir_ / (name + ".tar.gz");
    test::run_or_fail("tar", {"-czf", package, "-C", staging, entry});
    return package;
  }

  std::string program_path() const { return app_ / "tessolin-installer"; }

  UpdaterConfig config(const std::string& version = "1.1.4") const {
    UpdaterConfig config;
    config.endpoint = server_->origin() + "/updater/{{target}}-{{arch}}/{{current_version}}";
    config.public_key = trusted_->built_in();
    config.current_version = version;
    config.target = "linux";
    config.arch = "x86_64";
    config.bundle_type = "tar.gz";
    config.user_agent = "tessolin-installer-updater/" + version;
    config.ca_file = server_->ca_file();
    config.executable_path = program_path();
    config.max_package_bytes = 1024 * 1024;
    return config;
  }

  static Json release_json(const std::string& version, const std::string& url,
                           const std::string& signature) {
    return Json{{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }
  static Json ok(const Json& body) { return {{"status", 200}, {"body", body.dump()}}; }

  Release good_release() const {
    return {"1.2.0", "Fixes", "2026-12-01T10:00:00Z", server_->origin() + "/update.tar.gz",
            test::to_base64(*signature_)};
  }

  // The old program must be byte-identical, still runnable, and alone.
  void expect_old_program_intact() const {
    EXPECT_EQ(test::read_file(program_path()), old_program);
    auto run = run_captured(program_path(), {});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdout_bytes, "1.1.4\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"tessolin-installer"});
  }

  static test::TempDir* dir_;
  static test::LocalUpdateServer* server_;
  static test::MinisignKey* trusted_;
  static test::MinisignKey* other_;
  static std::string* package_;
  static std::string* signature_;
  test::TempDir app_;
};

test::TempDir* UpdateFlow::dir_ = nullptr;
test::LocalUpdateServer* UpdateFlow::server_ = nullptr;
test::MinisignKey* UpdateFlow::trusted_ = nullptr;
test::MinisignKey* UpdateFlow::other_ = nullptr;
std::string* UpdateFlow::package_ = nullptr;
std::string* UpdateFlow::signature_ = nullptr;

TEST_F(UpdateFlow, CheckSendsOneGetWithTheUserAgent) {
  server_->set_routes({{"/updater/linux-x86_64/1.1.4", {{"status", 204}}}});
  auto result = check_for_update(config());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(*result);
  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/updater/linux-x86_64/1.1.4");
  EXPECT_EQ(requests[0]["user_agent"], "tessolin-installer-updater/1.1.4");
}

TEST_F(UpdateFlow, CheckOffersOnlyNewerReleases) {
  const std::string url = server_->origin() + "/update.tar.gz";
  struct Case {
    const char* offered;
    bool available;
  };
  for (const Case& c : {Case{"1.2.0", true}, Case{"v1.1.10", true}, Case{"1.1.4", false},
                        Case{"1.1.3", false}, Case{"1.1.4-rc.1", false}, Case{"1.1.5-beta", true}}) {
    server_->set_routes({{"/updater/linux-x86_64/1.1.4", ok(release_json(c.offered, url, "c2ln"))}});
    auto result = check_for_update(config());
    ASSERT_TRUE(result) << c.offered << ": " << result.error();
    ASSERT_EQ(result->has_value(), c.available) << c.offered;
    if (c.available) {
      EXPECT_EQ((*result)->version, c.offered);
      EXPECT_EQ((*result)->url, url);
      EXPECT_EQ((*result)->signature, "c2ln");
    }
  }
}

TEST_F(UpdateFlow, CheckFollowsHttpsRedirects) {
  const Json release = release_json("1.2.0", "https://x.invalid/p", "c2ln");
  server_->set_routes({{"/updater/linux-x86_64/1.1.4",
                        {{"status", 302}, {"headers", {{"location", "/moved"}}}}},
                       {"/moved", ok(release)}});
  auto result = check_for_update(config());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->version, "1.2.0");
}

TEST_F(UpdateFlow, CheckRefusals) {
  const std::string path = "/updater/linux-x86_64/1.1.4";
  const std::string url = server_->origin() + "/update.tar.gz";
  Json no_url = release_json("1.2.0", url, "c2ln");
  no_url["platforms"]["linux-x86_64"].erase("url");
  Json no_signature = release_json("1.2.0", url, "c2ln");
  no_signature["platforms"]["linux-x86_64"].erase("signature");
  Json bad_date = release_json("1.2.0", url, "c2ln");
  bad_date["pub_date"] = "2026-13-01T10:00:00Z";
  struct Case {
    const char* name;
    Json route;
    std::function<void(UpdaterConfig&)> adjust;
    std::string error;
  };
  const std::vector<Case> cases{
      {"server error", {{"status", 500}, {"body", "oops"}}, nullptr, invalid_release},
      {"not found", {{"status", 404}}, nullptr, invalid_release},
      {"not a release", ok(Json{{"hello", "world"}}), nullptr, invalid_release},
      {"html", {{"status", 200}, {"body", "<html></html>"}}, nullptr, invalid_release},
      {"missing url", ok(no_url), nullptr, "the `url` field was not set on the updater response"},
      {"missing signature", ok(no_signature), nullptr,
       "the `signature` field was not set on the updater response"},
      {"malformed date", ok(bad_date), nullptr, "invalid value for `pub_date`: 2026-13-01T10:00:00Z"},
      {"http endpoint", ok(release_json("1.2.0", url, "c2ln")),
       [](UpdaterConfig& c) { c.endpoint = "http://127.0.0.1:9/updater/{{target}}-{{arch}}/{{current_version}}"; },
       "Refusing to fetch http://127.0.0.1:9/updater/linux-x86_64/1.1.4: updates travel only over HTTPS."},
      {"redirect to http", {{"status", 302}, {"headers", {{"location", "http://127.0.0.1:9/plain"}}}},
       nullptr, "Refusing to fetch http://127.0.0.1:9/plain: updates travel only over HTTPS."},
      {"oversized answer", {{"status", 200}, {"body", std::string(2 * 1024 * 1024, ' ')}}, nullptr,
       "The update server sent more than the allowed size."},
  };
  for (const Case& c : cases) {
    server_->set_routes({{path, c.route}});
    UpdaterConfig adjusted = config();
    if (c.adjust) c.adjust(adjusted);
    auto result = check_for_update(adjusted);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(UpdateFlow, CheckRefusesAServerItsCaDoesNotVouchFor) {
  server_->set_routes({{"/updater/linux-x86_64/1.1.4", {{"status", 204}}}});
  UpdaterConfig untrusting = config();
  untrusting.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  auto result = check_for_update(untrusting);
  ASSERT_FALSE(result);
  // The server is reached and then refused for its certificate; a refused
  // connection or any other failure would be a different message.
  EXPECT_THAT(result.error(),
              testing::StartsWith("Could not download " + server_->origin() +
                                  "/updater/linux-x86_64/1.1.4: SSL certificate problem: "));
}

TEST_F(UpdateFlow, InstallReplacesTheProgramAndReportsEventsInOrder) {
  server_->set_routes({{"/update.tar.gz", {{"status", 200}, {"body_file", *package_}}},
                       {"/updater/linux-x86_64/1.2.0", {{"status", 204}}}});
  std::vector<ProgressEvent> events;
  auto installed = download_and_install(config(), good_release(),
                                        [&](const ProgressEvent& event) { events.push_back(event); });
  ASSERT_TRUE(installed) << installed.error();

  const auto package_size = std::filesystem::file_size(*package_);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, Kind::Started);
  EXPECT_EQ(events.front().content_length, package_size);
  EXPECT_EQ(events.back().kind, Kind::Finished);
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Kind::Progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, package_size);

  EXPECT_EQ(test::read_file(program_path()), new_program);
  struct stat info {};
  ASSERT_EQ(::stat(program_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  auto run = run_captured(program_path(), {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "1.2.0\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_.path()),
                          std::filesystem::directory_iterator()),
            1);

  auto again = check_for_update(config("1.2.0"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
}

TEST_F(UpdateFlow, LegacySignatureInstalls) {
  const std::string legacy = trusted_->sign(make_package("legacy", "tessolin-installer", new_program),
                                            "legacy", true);
  server_->set_routes({{"/legacy.tar.gz", {{"status", 200}, {"body_file", *dir_ / "legacy.tar.gz"}}}});
  Release release = good_release();
  release.url = server_->origin() + "/legacy.tar.gz";
  release.signature = test::to_base64(legacy);
  auto installed = download_and_install(config(), release, nullptr);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program_path()), new_program);
}

TEST_F(UpdateFlow, InstallRefusalsLeaveTheOldProgram) {
  std::string flipped = test::read_file(*package_);
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  test::write_file(*dir_ / "flipped.tar.gz", flipped);
  const std::string other_signature = other_->sign(*package_, "other");
  const std::string wrong_entry = make_package("wrong-entry", "something-else", new_program);
  const std::string wrong_entry_signature = trusted_->sign(wrong_entry, "wrong entry");
  test::write_file(*dir_ / "not-an-archive", "plain text, signed but not a package");
  const std::string not_archive_signature = trusted_->sign(*dir_ / "not-an-archive", "plain");
  const auto package_size = std::filesystem::file_size(*package_);
  const std::string origin = server_->origin();

  const Json routes{
      {"/update.tar.gz", {{"status", 200}, {"body_file", *package_}}},
      {"/flipped.tar.gz", {{"status", 200}, {"body_file", *dir_ / "flipped.tar.gz"}}},
      {"/missing.tar.gz", {{"status", 500}, {"body", "broken"}}},
      {"/gone.tar.gz", {{"status", 404}}},
      {"/truncated.tar.gz", {{"status", 200}, {"body_file", *package_}, {"truncate", package_size / 2}}},
      {"/to-http.tar.gz", {{"status", 301}, {"headers", {{"location", "http://127.0.0.1:9/p.tar.gz"}}}}},
      {"/wrong-entry.tar.gz", {{"status", 200}, {"body_file", wrong_entry}}},
      {"/not-an-archive", {{"status", 200}, {"body_file", *dir_ / "not-an-archive"}}},
  };
  server_->set_routes(routes);

  struct Case {
    const char* name;
    std::function<void(Release&, UpdaterConfig&)> adjust;
    std::string error;  // a prefix when it ends in "…"
  };
  const std::vector<Case> cases{
      {"flipped package byte", [&](Release& r, UpdaterConfig&) { r.url = origin + "/flipped.tar.gz"; },
       "The update package does not match its signature."},
      {"flipped signature byte",
       [&](Release& r, UpdaterConfig&) { r.signature = test::to_base64(test::with_flipped_signature_byte(*signature_)); },
       "The update package does not match its signature."},
      {"key with another id", [&](Release& r, UpdaterConfig&) { r.signature = test::to_base64(other_signature); },
       "The update was signed with key …"},
      {"right id, another key",
       [&](Release&, UpdaterConfig& c) { c.public_key = test::key_with_borrowed_id(*other_, *trusted_); },
       "The update package does not match its signature."},
      {"edited trusted comment",
       [&](Release& r, UpdaterConfig&) {
         r.signature = test::to_base64(test::with_trusted_comment(*signature_, "timestamp:9 file:update.tar.gz"));
       },
       "The trusted comment of the update signature does not verify."},
      {"status 500", [&](Release& r, UpdaterConfig&) { r.url = origin + "/missing.tar.gz"; },
       "Download request failed with status: 500"},
      {"status 404", [&](Release& r, UpdaterConfig&) { r.url = origin + "/gone.tar.gz"; },
       "Download request failed with status: 404"},
      {"truncated download", [&](Release& r, UpdaterConfig&) { r.url = origin + "/truncated.tar.gz"; },
       "Could not download " + origin + "/truncated.tar.gz: …"},
      {"http package address",
       [&](Release& r, UpdaterConfig&) { r.url = "http://127.0.0.1:9/p.tar.gz"; },
       "Refusing to fetch http://127.0.0.1:9/p.tar.gz: updates travel only over HTTPS."},
      {"redirect to http", [&](Release& r, UpdaterConfig&) { r.url = origin + "/to-http.tar.gz"; },
       "Refusing to fetch http://127.0.0.1:9/p.tar.gz: updates travel only over HTTPS."},
      {"larger than the bound", [&](Release&, UpdaterConfig& c) { c.max_package_bytes = package_size - 1; },
       "The update server sent more than the allowed size."},
      {"package without the program",
       [&](Release& r, UpdaterConfig&) {
         r.url = origin + "/wrong-entry.tar.gz";
         r.signature = test::to_base64(wrong_entry_signature);
       },
       "The update package does not hold the program tessolin-installer."},
      {"signed but not an archive",
       [&](Release& r, UpdaterConfig&) {
         r.url = origin + "/not-an-archive";
         r.signature = test::to_base64(not_archive_signature);
       },
       "The update package could not be unpacked: …"},
      {"no built-in key", [&](Release&, UpdaterConfig& c) { c.public_key = ""; },
       "This build has no key to verify updates with."},
      {"malformed signature", [&](Release& r, UpdaterConfig&) { r.signature = "c2ln"; },
       "The update signature is malformed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(program_path(), old_program, 0755);
    Release release = good_release();
    UpdaterConfig adjusted = config();
    c.adjust(release, adjusted);
    std::vector<Kind> kinds;
    auto installed =
        download_and_install(adjusted, release, [&](const ProgressEvent& e) { kinds.push_back(e.kind); });
    ASSERT_FALSE(installed);
    if (c.error.ends_with("…")) {
      const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(installed.error().starts_with(prefix)) << installed.error();
    } else {
      EXPECT_EQ(installed.error(), c.error);
    }
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::Finished), 0);
    expect_old_program_intact();
  }
}

TEST_F(UpdateFlow, RealProgramIsReplacedAndRelaunchedAsTheNewVersion) {
  const std::string probe = app_ / "update_probe";
  test::write_file(probe, test::read_file(UPDATE_PROBE_OLD), 0755);
  const std::string package = make_package("probe", "update_probe", test::read_file(UPDATE_PROBE_NEW));
  const std::string signature = trusted_->sign(package, "timestamp:3 file:probe.tar.gz");
  const std::string origin = server_->origin();
  server_->set_routes(
      {{"/updater/linux-x86_64/1.1.4", ok(release_json("1.2.0", origin + "/probe.tar.gz", test::to_base64(signature)))},
       {"/probe.tar.gz", {{"status", 200}, {"body_file", package}}},
       {"/updater/linux-x86_64/1.2.0", {{"status", 204}}}});
  const std::string report = app_ / "relaunched.txt";
  test::ScopedEnv endpoint("UPDATE_PROBE_ENDPOINT", origin + "/updater/{{target}}-{{arch}}/{{current_version}}");
  test::ScopedEnv ca("UPDATE_PROBE_CA", server_->ca_file());
  test::ScopedEnv key("UPDATE_PROBE_KEY", trusted_->built_in());
  test::ScopedEnv report_file("UPDATE_PROBE_REPORT", report);

  auto update = run_captured(probe, {"update"});
  ASSERT_TRUE(update);
  EXPECT_EQ(update->stdout_bytes, "available 1.2.0\nStarted\nProgress\nFinished\nrelaunched\n")
      << update->stderr_bytes;
  EXPECT_EQ(test::read_file(probe), test::read_file(UPDATE_PROBE_NEW));

  // The relaunched program runs on its own; give it ample time to report.
  for (int i = 0; i < 400 && !std::filesystem::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::read_file(report), "1.2.0\n");
  auto version = run_captured(probe, {"version"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->stdout_bytes, "1.2.0\n");

  auto second = run_captured(probe, {"update"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->stdout_bytes, "no update\n");
}

}  // namespace
}  // namespace tessolin::updater
