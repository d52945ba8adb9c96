#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace tessolin {

// How long a second caller waits for the installer lock before it gives up.
inline constexpr std::chrono::milliseconds installer_lock_wait{2000};

// One installer at a time: the window and the command line must never deploy
// the server or write the same client file at once. The lock is an advisory
// flock on one file per user, so the kernel releases it when the holder dies,
// however it dies. Within one process the thread that holds it may take it
// again (the command line holds it across the whole Install step, whose
// commands take it too); another thread of the same process waits like
// another process does. A lock is released on the thread that took it.
class InstallerLock {
 public:
  InstallerLock() = default;
  InstallerLock(InstallerLock&& other) noexcept : held_(other.held_) { other.held_ = false; }
  InstallerLock& operator=(InstallerLock&&) = delete;
  InstallerLock(const InstallerLock&) = delete;
  InstallerLock& operator=(const InstallerLock&) = delete;
  ~InstallerLock();

 private:
  friend std::expected<InstallerLock, std::string> take_installer_lock(std::chrono::milliseconds);
  explicit InstallerLock(bool held) : held_(held) {}
  bool held_ = false;
};

// Where the lock lives for the user `uid`: in that user's runtime folder
// `runtime_root/UID` when it is a folder (not a link to one) that the user
// owns, else in the settings folder below `account_home`; nothing when
// neither is had.
[[nodiscard]] std::optional<std::string> installer_lock_path_for(uid_t uid,
                                                                 const std::optional<std::string>& runtime_root,
                                                                 const std::optional<std::string>& account_home);

// The lock file of this process's real user: /run/user/UID/tessolin-installer.lock,
// else ~/.tessolin/installer.lock in the home folder the user database gives
// that user. Nothing in the environment moves it, so every process of the
// user finds the same file, from a desktop session, after su or sudo -u, or
// from cron. (Builds with tests take the home folder by the usual rule and
// the runtime folders' root from TESSOLIN_TEST_RUNTIME_ROOT, so that each
// test has a lock of its own.)
[[nodiscard]] std::optional<std::string> installer_lock_path();

// Waits up to `wait` for the lock. The error is the message for the user:
// the busy message naming the process that holds it, or, when no lock can
// be had at all (a link, a folder or a file that cannot be opened at the
// lock's path, a folder that cannot be written, a file system without
// locks), what is wrong and what to do. A caller without the lock changes
// nothing.
[[nodiscard]] std::expected<InstallerLock, std::string> take_installer_lock(
    std::chrono::milliseconds wait = installer_lock_wait);

}  // namespace tessolin
