// A small tmpfs mounted on a folder for one scope (needs the right to mount,
// as root has), for tests of a file system that fills up. Mounted and
// unmounted through the system calls, so the folder's name needs no quoting,
// and unmounted even when the test ends early on a failed assertion.
#pragma once

#include <sys/mount.h>

#include <fstream>
#include <string>

namespace test_support {

class tmpfs_mount {
 public:
  tmpfs_mount(const std::string& folder, const std::string& size)
      : m_folder(folder), m_mounted(::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {}
  ~tmpfs_mount() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  tmpfs_mount(const tmpfs_mount&) = delete;
  tmpfs_mount& operator=(const tmpfs_mount&) = delete;

  bool mounted() const { return m_mounted; }
  // Gives the mounted file system a new size (its files stay); false when
  // the system refuses.
  bool resize(const std::string& size) {
    return m_mounted && ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }

  // Takes every free page of the file system with the file `name` in the
  // folder, as a disk that filled up; removing the file gives the room back.
  void fill(const std::string& name) const {
    std::ofstream filler(m_folder + "/" + name, std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

 private:
  const std::string m_folder;
  const bool m_mounted;
};

}  // namespace test_support
