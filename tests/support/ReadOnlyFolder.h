// Test helper: a folder in which nothing can be created, for the superuser as well, until it is released.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vexal::testing {

/// Makes an existing folder refuse new entries: by its permissions for an ordinary user, by the immutable
/// flag for the superuser (whom permissions do not bind), where the file system has that flag. `active`
/// tells whether a probe file is refused now; the folder is writable again after `release` or with the
/// object's end.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() == 0) {
      immutable_ = setImmutable(true);
    } else {
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    }
    active_ = !canCreateProbe();
  }
  ~ReadOnlyFolder() { release(); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool active() const { return active_; }

  void release() {
    if (immutable_) {
      setImmutable(false);
      immutable_ = false;
    } else if (::geteuid() != 0) {
      std::error_code ignored;
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                   ignored);
    }
    active_ = false;
  }

 private:
  bool setImmutable(bool on) const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  bool canCreateProbe() const {
    const std::string probe = (folder_ / "probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  }

  std::filesystem::path folder_;
  bool immutable_ = false;
  bool active_ = false;
};

}  // namespace vexal::testing
