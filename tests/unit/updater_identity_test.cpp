#include <gtest/gtest.h>

#include <string>

#include "shell/icon.hpp"
#include "support.hpp"
#include "updater/install_kind.hpp"
#include "updater/release_identity.hpp"

namespace tessolin::updater {
namespace {

UpdaterConfig config_for(InstallKind kind) {
  UpdaterConfig config;
  config.target = "linux";
  config.arch = "x86_64";
  config.current_version = "1.1.4";
  config.install_kind = kind;
  config.program_name = "tessolin-installer";
  return config;
}

TEST(SignedRelease, OnlyTheCommentNamingThisExactReleaseIsAccepted) {
  struct Case {
    const char* name;
    InstallKind kind;
    const char* comment;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"tar.gz copy", InstallKind::TarGz, "tessolin-installer 1.2.0 linux-x86_64-tar.gz 1765000000", nullptr},
      {"deb copy", InstallKind::Deb, "tessolin-installer 1.2.0 linux-x86_64-deb 1765000000", nullptr},
      {"another program", InstallKind::TarGz, "tessolin-server 1.2.0 linux-x86_64-tar.gz 1765000000",
       "The update package is signed for another program (tessolin-server), not for tessolin-installer."},
      {"an older release offered as this one", InstallKind::TarGz,
       "tessolin-installer 1.1.3 linux-x86_64-tar.gz 1765000000",
       "The update package is signed as version 1.1.3, not as the offered version 1.2.0."},
      {"the version written another way", InstallKind::TarGz, "tessolin-installer v1.2.0 linux-x86_64-tar.gz 1",
       "The update package is signed as version v1.2.0, not as the offered version 1.2.0."},
      {"another platform", InstallKind::TarGz, "tessolin-installer 1.2.0 linux-aarch64-tar.gz 1765000000",
       "The update package is signed for linux-aarch64, not for this linux-x86_64 system."},
      {"another system", InstallKind::Deb, "tessolin-installer 1.2.0 darwin-x86_64-deb 1765000000",
       "The update package is signed for darwin-x86_64, not for this linux-x86_64 system."},
      {"the .deb offered to a tar.gz copy", InstallKind::TarGz,
       "tessolin-installer 1.2.0 linux-x86_64-deb 1765000000",
       "The update package is for copies installed from the .deb package, but this copy was installed "
       "from the .tar.gz archive."},
      {"the tar.gz offered to a .deb copy", InstallKind::Deb,
       "tessolin-installer 1.2.0 linux-x86_64-tar.gz 1765000000",
       "The update package is for copies installed from the .tar.gz archive, but this copy was installed "
       "from the .deb package."},
      {"a comment naming no install kind", InstallKind::Deb, "tessolin-installer 1.2.0 linux-x86_64 1765000000",
       "The update package is for copies installed from another kind of package, but this copy was "
       "installed from the .deb package."},
      {"a free-form comment", InstallKind::TarGz, "timestamp:1 file:update.tar.gz",
       "The signature of the update does not say which release it belongs to."},
      {"an extra word", InstallKind::TarGz, "tessolin-installer 1.2.0 linux-x86_64-tar.gz 1 extra",
       "The signature of the update does not say which release it belongs to."},
      {"no time", InstallKind::TarGz, "tessolin-installer 1.2.0 linux-x86_64-tar.gz now",
       "The signature of the update does not say which release it belongs to."},
  };
  for (const Case& c : cases) {
    auto checked = check_signed_release(c.comment, config_for(c.kind), "1.2.0");
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }
}

TEST(SignedRelease, OnlyNewerVersionsAreInstalled) {
  const UpdaterConfig config = config_for(InstallKind::TarGz);
  EXPECT_TRUE(check_newer(config, "1.2.0"));
  EXPECT_TRUE(check_newer(config, "1.1.10"));
  for (const char* offered : {"1.1.4", "1.1.3", "1.1.4-rc.1", "0.9.0", "latest"}) {
    auto checked = check_newer(config, offered);
    ASSERT_FALSE(checked) << offered;
    EXPECT_EQ(checked.error(), "The update server offered version " + std::string(offered) +
                                   ", which is not newer than this version, 1.1.4.");
  }
}

TEST(SignedRelease, PlatformKeyNamesTheInstallKind) {
  EXPECT_EQ(platform_key(config_for(InstallKind::Deb)), "linux-x86_64-deb");
  EXPECT_EQ(platform_key(config_for(InstallKind::TarGz)), "linux-x86_64-tar.gz");
  EXPECT_EQ(platform_key(config_for(InstallKind::System)), "linux-x86_64-system");
}

TEST(InstallKindDetection, DpkgListsDecideBeforeTheFolder) {
  test::TempDir dir;
  const std::string info = dir / "info";
  const std::string program = dir / "bin/tessolin-installer";
  test::write_file(program, "#!/bin/sh\n", 0755);
  test::write_file(info + "/other.list", "/.\n/usr\n/usr/bin\n/usr/bin/other\n");
  test::write_file(info + "/other.md5sums", program + "\n");
  EXPECT_EQ(detect_install_kind(program, info), InstallKind::TarGz);

  // The same name in another package's md5sums or as a prefix does not count.
  test::write_file(info + "/prefix.list", program + ".old\n");
  EXPECT_EQ(detect_install_kind(program, info), InstallKind::TarGz);

  test::write_file(info + "/tessolin-installer:amd64.list", "/.\n" + program + "\n/usr/share/doc\n");
  EXPECT_EQ(detect_install_kind(program, info), InstallKind::Deb);
  EXPECT_EQ(bundle_type_name(detect_install_kind(program, info)), "deb");
}

TEST(InstallKindDetection, MergedUsrNamesAreTheSameFile) {
  test::TempDir dir;
  test::write_file(dir / "first.list", "/bin/tessolin-installer\n");
  test::write_file(dir / "second.list", "/usr/sbin/tessolin-helper\n");
  EXPECT_TRUE(dpkg_owns("/usr/bin/tessolin-installer", dir.path()));
  EXPECT_TRUE(dpkg_owns("/sbin/tessolin-helper", dir.path()));
  EXPECT_FALSE(dpkg_owns("/usr/bin/tessolin-helper", dir.path()));
  EXPECT_FALSE(dpkg_owns("/usr/bin/tessolin-installer", dir / "missing"));
}

TEST(WindowIcon, IsThe32PixelRgbaRendering) {
  const std::string_view png = shell::window_icon_png();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), shell::ICON_SIZE);
  EXPECT_EQ(be32(20), shell::ICON_SIZE);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

}  // namespace
}  // namespace tessolin::updater
